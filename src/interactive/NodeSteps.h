#pragma once
// One node of a grid run the way the interpolation window follows it: the
// steps on ProgramState's current node (Row, Column, NodeX, NodeY and its
// neighbour list), each the engine's own step on those fields.
#include <span>

#include "grid/Neighbour.h"

namespace dtm {

struct ProgramState;

// Reads Row, Column, Nr, Nc and the open database; sets CandidateCells,
// NeighbourList and NeighbourCount (the 4 x 4 block).
void GatherNeighbours(ProgramState& state);

// The neighbour list (NeighbourList, NeighbourCount) as a span; throws
// Failure when the count does not fit the list.
std::span<Neighbour> NeighboursOf(ProgramState& state);

// MeasureDistances from NodeX, NodeY to every point of the list.
void MeasureDistances(ProgramState& state);

// RankNeighbours on the list.
void RankNeighbours(ProgramState& state);

}  // namespace dtm
