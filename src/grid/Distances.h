#pragma once
// The distances of a node's points, as every method measures them: the
// square root of the sum of the squares, each square the general power
// function's (ExactSquare), so that they are the same bits whichever
// loop computes them.
#include <span>

namespace dtm {

struct Neighbour;

// Distance of every entry from the node. Throws Failure, naming the point,
// for a distance that cannot be computed.
void MeasureDistances(std::span<Neighbour> list, double nodeX, double nodeY);

}  // namespace dtm
