/*
 * Turns a node's place into the numbers of the cells around it, and copies the points of those
 * cells out of the database through its cell index.
 */
#include "grid/NeighbourGathering.h"

#include "database/PointDatabase.h"
#include "base/Failure.h"
#include "grid/Neighbour.h"

namespace dtm {

void RequireBlockSize(int64_t block) {
  if (!IsBlockSize(block))
    throw Failure("the search block must be an even number of cells from 2 to " + std::to_string(kLargestBlock) +
                  ", not " + std::to_string(block));
}

std::array<int32_t, 16> CandidateCells(int32_t row, int32_t column, int32_t nr, int32_t nc) {
  std::array<int32_t, 16> cells{};
  int k = 0;
  for (int r = -2; r <= 1; ++r) {
    // k advances for outside cells too, so each offset keeps its slot: node (1, 1) of a 5 x 5 grid
    // gets cells 1, 2, 5 and 6 in slots 10, 11, 14 and 15.
    for (int c = -2; c <= 1; ++c, ++k) {
      int64_t R = int64_t{row} + r, C = int64_t{column} + c;
      if (C >= 1 && C <= int64_t{nc} - 1 && R >= 1 && R <= int64_t{nr} - 1)
        cells[k] = static_cast<int32_t>(C + (int64_t{nc} - 1) * (R - 1));
    }
  }
  return cells;
}

void GatherNeighbours(const PointDatabase& db, int32_t row, int32_t column, int32_t nr, int32_t nc,
                      std::vector<Neighbour>& list, int32_t block) {
  list.clear();
  std::span<const PointRecord> body = db.Body();
  ForEachBlockRun(db.Index(), row, column, nr, nc, block, [&](const CellRun& run) {
    for (int32_t i = run.first; i < run.first + run.count; ++i) {
      const PointRecord& p = body[static_cast<size_t>(i)];
      // The distance stays 0 until MeasureDistances fills it in.
      list.push_back({p.X, p.Y, p.Z, p.Id, 0.0});
    }
  });
}

}  // namespace dtm
