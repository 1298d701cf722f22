#pragma once
// How well each node of a grid is backed by the survey: the number of
// points in its block of cells (exactly the points the grid run weighs for
// it, 4 x 4 cells unless the run chose another block) and the distance from the node to the nearest of them.
// A second pass over an open database, apart from the grid run, so the
// run and its outputs stay as they are.
#include <cstdint>
#include <functional>
#include <span>

#include "grid/GridSink.h"

namespace dtm {

class PointDatabase;

struct QualityRequest {
  const PointDatabase& database;
  GridShape grid;
  int threads = 0;  // 0: all cores
  int32_t block = 4;  // the search block's cells on a side (NeighbourGathering.h)
};

// One row of the map, north row 1: for each node from the west, the points
// in its block, and the distance (not its square: the square root that
// MeasureDistances takes) from the node to the nearest of them, NaN when
// the block is empty. The spans are valid only during the call.
using QualityRowSink =
    std::function<void(int32_t row, std::span<const int64_t> counts, std::span<const double> nearest)>;

// Hears, on the calling thread, how many rows are done; false stops the
// work, which then throws Cancelled.
using QualityProgress = std::function<bool(uint64_t done, uint64_t total)>;

// The counts and distances of one node (row, column) of `grid`.
struct NodeQuality {
  int64_t count = 0;
  double nearest = 0;  // NaN when count is 0
};
NodeQuality MeasureNode(const PointDatabase& db, const GridShape& grid, int32_t row, int32_t column,
                        int32_t block = 4);

// Every row of the grid measured, rows side by side on `threads` threads,
// and handed to `sink` in row order from the calling thread; only a few
// rows a thread are held at a time. The values do not depend on the thread
// count. Throws NodeFailure for a node whose distances cannot be computed
// (the lowest such node), Cancelled when `progress` stops it, or whatever
// `sink` throws.
void MeasureBlocks(const QualityRequest& request, const QualityRowSink& sink, const QualityProgress& progress = {});

}  // namespace dtm
