/*
 * Finds the points that can influence a node: those in the 4 x 4 block of grid cells around it.
 * Cells are numbered from 1 along each row, nc - 1 to a row, and the database index maps these
 * numbers to runs of records. The ProgramState form records the cell numbers and the points for
 * one node, replacing those of the last.
 */
#include "interpolation/NeighbourGathering.h"

#include "database/PointDatabase.h"
#include "state/ProgramState.h"

namespace dtm {

std::array<int32_t, 16> CandidateCells(int32_t row, int32_t column, int32_t nr, int32_t nc) {
  std::array<int32_t, 16> cells{};
  int k = 0;
  for (int r = -2; r <= 1; ++r) {
    for (int c = -2; c <= 1; ++c, ++k) {
      int64_t R = int64_t{row} + r, C = int64_t{column} + c;
      // For node (1, 1) with nr and nc 5, the cells that exist are 1, 2, 5 and 6, at positions 10,
      // 11, 14 and 15; the others stay 0.
      if (C >= 1 && C <= int64_t{nc} - 1 && R >= 1 && R <= int64_t{nr} - 1)
        cells[k] = static_cast<int32_t>(C + (int64_t{nc} - 1) * (R - 1));
    }
  }
  return cells;
}

void GatherNeighbours(const PointDatabase& db, int32_t row, int32_t column, int32_t nr, int32_t nc,
                      std::vector<Neighbour>& list) {
  list.clear();
  std::span<const PointRecord> body = db.Body();
  const CellIndex& index = db.Index();
  // The four cells of one block row have consecutive numbers, so one look-up
  // per block row finds all of their runs.
  for (int r = -2; r <= 1; ++r) {
    int64_t R = int64_t{row} + r;
    if (R < 1 || R > int64_t{nr} - 1) continue;
    int64_t firstC = std::max<int64_t>(1, int64_t{column} - 2);
    int64_t lastC = std::min<int64_t>(int64_t{nc} - 1, int64_t{column} + 1);
    if (firstC > lastC) continue;
    int64_t base = (int64_t{nc} - 1) * (R - 1);
    for (const CellRun& run : index.Range(static_cast<int32_t>(base + firstC), static_cast<int32_t>(base + lastC))) {
      for (int32_t i = run.first; i < run.first + run.count; ++i) {
        const PointRecord& p = body[static_cast<size_t>(i)];
        // The last field is the distance, left at 0 because gathering measures nothing.
        list.push_back({p.X, p.Y, p.Z, p.Id, 0.0});
      }
    }
  }
}

void GatherNeighbours(ProgramState& state) {
  state.CandidateCells = CandidateCells(state.Row, state.Column, state.Nr, state.Nc);
  if (state.Database) {
    GatherNeighbours(*state.Database, state.Row, state.Column, state.Nr, state.Nc, state.NeighbourList);
  } else {
    // Without a database the last node's points must not remain, and the count below becomes 0.
    state.NeighbourList.clear();
  }
  state.NeighbourCount = static_cast<int32_t>(state.NeighbourList.size());
}

}  // namespace dtm
