#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace dtm {

struct ProgramState;
struct Neighbour;

// Distance of every entry from the node: the square root of the sum of the
// squares, each square the general power function's (ExactSquare).
void MeasureDistances(std::span<Neighbour> list, double nodeX, double nodeY);

// Orders the entries exactly as the exchange sort does (passes 1 .. n-1,
// exchange on greater-than-or-equal, no early stop), so points at equal
// distance end in the same order; without its quadratic cost.
void RankNeighbours(std::span<Neighbour> list);

// The same order without moving the entries where it can: on return, the
// k-th ranked entry is list[order[k]]. A short list of distinct distances
// (the usual node) only gets its order; any other list is ranked in place
// by RankNeighbours, and order is then 0, 1, 2, ...
void RankOrder(std::span<Neighbour> list, std::vector<std::uint32_t>& order);

// The exchange sort itself, step by step. Used for small lists, where it is
// fastest, and by the tests as the reference.
void RankNeighboursLiteral(std::span<Neighbour> list);

// The same on ProgramState (NodeX, NodeY, NeighbourList, NeighbourCount).
void MeasureDistances(ProgramState& state);
void RankNeighbours(ProgramState& state);

}  // namespace dtm
