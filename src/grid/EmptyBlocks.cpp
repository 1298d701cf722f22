#include "grid/EmptyBlocks.h"

#include <algorithm>
#include <utility>
#include <vector>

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

namespace {

using Span = std::pair<int64_t, int64_t>;  // first and last node column, from 1

// The node columns whose blocks reach an occupied cell of cell row `row`,
// as merged spans west to east: cell column C lies in the blocks of nodes
// C - half + 1 .. C + half.
void SpansOfCellRow(const CellIndex& index, int64_t row, int32_t nc, int32_t half, std::vector<Span>& spans) {
  spans.clear();
  const int64_t base = (int64_t{nc} - 1) * (row - 1);
  for (const CellRun& run : index.Range(static_cast<int32_t>(base + 1), static_cast<int32_t>(base + nc - 1))) {
    const int64_t column = run.cell - base;
    const Span span{std::max<int64_t>(1, column - half + 1), std::min<int64_t>(nc, column + half)};
    if (!spans.empty() && span.first <= spans.back().second + 1) spans.back().second = span.second;
    else spans.push_back(span);
  }
}

}  // namespace

int64_t CountEmptyNodes(const PointDatabase& db, int32_t nr, int32_t nc, int32_t block) {
  RequireBlockSize(block);
  const int32_t half = block / 2;
  // The spans of the cell rows a node row's blocks reach, kept in a ring
  // of `block` rows, so each cell row is looked up once.
  std::vector<std::vector<Span>> ring(static_cast<size_t>(block));
  std::vector<Span> merged;
  int64_t covered = 0;
  int64_t ready = 0;  // the cell rows in the ring go up to this one
  for (int64_t r = 1; r <= nr; ++r) {
    // Node row r reaches cell rows r - half .. r + half - 1.
    const int64_t first = std::max<int64_t>(1, r - half), last = std::min<int64_t>(int64_t{nr} - 1, r + half - 1);
    for (; ready < last; ++ready)
      SpansOfCellRow(db.Index(), ready + 1, nc, half, ring[static_cast<size_t>((ready + 1) % block)]);
    merged.clear();
    for (int64_t R = first; R <= last; ++R) {
      const std::vector<Span>& spans = ring[static_cast<size_t>(R % block)];
      merged.insert(merged.end(), spans.begin(), spans.end());
    }
    std::sort(merged.begin(), merged.end());
    int64_t end = 0;  // the last column counted so far
    for (const Span& span : merged) {
      if (span.second <= end) continue;
      covered += span.second - std::max(end, span.first - 1);
      end = span.second;
    }
  }
  return int64_t{nr} * nc - covered;
}

}  // namespace dtm
