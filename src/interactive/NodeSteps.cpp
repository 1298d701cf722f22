/*
 * Runs the engine's steps for one grid node on the fields of ProgramState. Gathering fills the
 * neighbour list and its count, and measuring and ranking then work in place on the span
 * NeighboursOf gives. Gathering therefore comes first, and measuring comes before ranking, which
 * orders by the distances.
 */
#include "interactive/NodeSteps.h"

#include <string>

#include "base/Failure.h"
#include "grid/Distances.h"
#include "grid/NeighbourGathering.h"
#include "interactive/ProgramState.h"
#include "methods/idw/DistanceRanking.h"

namespace dtm {

void GatherNeighbours(ProgramState& state) {
  state.CandidateCells = CandidateCells(state.Row, state.Column, state.Nr, state.Nc);
  if (state.Database) {
    GatherNeighbours(*state.Database, state.Row, state.Column, state.Nr, state.Nc, state.NeighbourList);
  } else {
    // Without an open database no points of an earlier node may remain; the count below then
    // becomes 0.
    state.NeighbourList.clear();
  }
  state.NeighbourCount = static_cast<int32_t>(state.NeighbourList.size());
}

std::span<Neighbour> NeighboursOf(ProgramState& state) {
  // A count below the list's size is accepted: with 12 points and a count of 5, the span covers
  // the first 5.
  if (state.NeighbourCount < 0 ||
      static_cast<std::size_t>(state.NeighbourCount) > state.NeighbourList.size()) {
    throw Failure("The neighbour count " + std::to_string(state.NeighbourCount) +
                  " does not match the " + std::to_string(state.NeighbourList.size()) +
                  " points gathered around the node.");
  }
  return std::span<Neighbour>(state.NeighbourList.data(),
                              static_cast<std::size_t>(state.NeighbourCount));
}

void MeasureDistances(ProgramState& state) {
  MeasureDistances(NeighboursOf(state), state.NodeX, state.NodeY);
}

void RankNeighbours(ProgramState& state) { RankNeighbours(NeighboursOf(state)); }

}  // namespace dtm
