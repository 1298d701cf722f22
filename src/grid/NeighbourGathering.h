#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "database/PointDatabase.h"

namespace dtm {

struct Neighbour;

// The search block of a node: `block` cells on a side, an even number,
// centred on the node, so its row and column offsets run from -block/2 to
// block/2 - 1. The grid's own rule is the 4 x 4 block; a larger one is a
// choice of the command line for sparse surveys and fine grids.
constexpr int32_t kStandardBlock = 4;
constexpr int32_t kLargestBlock = 64;
inline bool IsBlockSize(int64_t block) { return block >= 2 && block <= kLargestBlock && block % 2 == 0; }
// Throws Failure unless IsBlockSize(block).
void RequireBlockSize(int64_t block);

// The 16 cells of the 4 x 4 block around node (row, column): row offsets
// -2..+1 outer, column offsets -2..+1 inner; 0 where the cell is outside
// the grid.
std::array<int32_t, 16> CandidateCells(int32_t row, int32_t column, int32_t nr, int32_t nc);

// Gathers the points of the block of node (row, column) into `list`, block
// row by block row from the north, cell order within a block row and record
// order within a cell: for the 4 x 4 block the same list as scanning the
// whole body for each candidate cell, through the index.
void GatherNeighbours(const PointDatabase& db, int32_t row, int32_t column, int32_t nr,
                      int32_t nc, std::vector<Neighbour>& list, int32_t block = kStandardBlock);

// Calls `run(CellRun)` for the runs of the block's cells in the order
// GatherNeighbours takes them.
template <typename Run>
void ForEachBlockRun(const CellIndex& index, int32_t row, int32_t column, int32_t nr, int32_t nc, int32_t block,
                     Run run);

}  // namespace dtm

namespace dtm {

template <typename Run>
void ForEachBlockRun(const CellIndex& index, int32_t row, int32_t column, int32_t nr, int32_t nc, int32_t block,
                     Run run) {
  // The cells of one block row have consecutive numbers, so one look-up per
  // block row finds all of their runs.
  const int32_t half = block / 2;
  const int64_t firstC = std::max<int64_t>(1, int64_t{column} - half);
  const int64_t lastC = std::min<int64_t>(int64_t{nc} - 1, int64_t{column} + half - 1);
  if (firstC > lastC) return;
  for (int32_t r = -half; r < half; ++r) {
    const int64_t R = int64_t{row} + r;
    if (R < 1 || R > int64_t{nr} - 1) continue;
    const int64_t base = (int64_t{nc} - 1) * (R - 1);
    for (const CellRun& cellRun : index.Range(static_cast<int32_t>(base + firstC), static_cast<int32_t>(base + lastC)))
      run(cellRun);
  }
}

}  // namespace dtm
