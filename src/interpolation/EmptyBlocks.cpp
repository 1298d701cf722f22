#include "interpolation/EmptyBlocks.h"

#include "database/PointDatabase.h"

namespace dtm {

bool BlockIsEmpty(const PointDatabase& db, int32_t row, int32_t column, int32_t nr, int32_t nc, int32_t block) {
  // The index keeps runs of cells with records only, so any run is a point.
  bool empty = true;
  ForEachBlockRun(db.Index(), row, column, nr, nc, block, [&](const CellRun&) { empty = false; });
  return empty;
}

void EmptyBlocksOfRow(const PointDatabase& db, int32_t row, int32_t nr, int32_t nc, std::span<uint8_t> flags,
                      int32_t block) {
  for (int32_t column = 1; column <= nc; ++column)
    flags[static_cast<size_t>(column - 1)] = BlockIsEmpty(db, row, column, nr, nc, block) ? 1 : 0;
}

}  // namespace dtm
