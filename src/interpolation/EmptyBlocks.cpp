#include "interpolation/EmptyBlocks.h"

#include "database/PointDatabase.h"
#include "interpolation/NeighbourGathering.h"

namespace dtm {

bool BlockIsEmpty(const PointDatabase& db, int32_t row, int32_t column, int32_t nr, int32_t nc) {
  const CellIndex& index = db.Index();
  for (int32_t cell : CandidateCells(row, column, nr, nc))
    if (cell != 0 && index.Find(cell).count > 0) return false;  // 0: outside the grid
  return true;
}

void EmptyBlocksOfRow(const PointDatabase& db, int32_t row, int32_t nr, int32_t nc, std::span<uint8_t> flags) {
  for (int32_t column = 1; column <= nc; ++column)
    flags[static_cast<size_t>(column - 1)] = BlockIsEmpty(db, row, column, nr, nc) ? 1 : 0;
}

}  // namespace dtm
