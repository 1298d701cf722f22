#include "grid/QualityMap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "base/Cores.h"
#include "database/PointDatabase.h"
#include "grid/Distances.h"
#include "grid/GridNode.h"
#include "grid/NeighbourGathering.h"
#include "grid/RowSweep.h"
#include "base/Failure.h"
#include "base/Parallel.h"
#include "grid/Neighbour.h"

namespace dtm {

namespace {

SweepGrid SweepOf(const GridShape& g) { return {g.Nr, g.Nc, g.Xmin, g.Ymax, g.Dx, g.Dy}; }

// `list` is scratch space, kept between nodes so a row allocates once.
NodeQuality Measure(const PointDatabase& db, const GridShape& grid, int32_t block, int32_t row, int32_t column,
                    std::vector<Neighbour>& list) {
  GatherNeighbours(db, row, column, grid.Nr, grid.Nc, list, block);
  NodeQuality quality;
  quality.count = static_cast<int64_t>(list.size());
  if (list.empty()) {
    quality.nearest = std::numeric_limits<double>::quiet_NaN();
    return quality;
  }
  const SweepGrid g = SweepOf(grid);
  try {
    MeasureDistances(list, NodeX(g, column), NodeY(g, row));
  } catch (const Cancelled&) {
    throw;
  } catch (const Failure& f) {
    throw NodeFailure(FirstNodeOfRow(row, grid.Nc) + (column - 1), grid.Nc, f.what());
  }
  double nearest = list.front().Distance;
  for (const Neighbour& n : list) nearest = std::min(nearest, n.Distance);
  quality.nearest = nearest;
  return quality;
}

}  // namespace

NodeQuality MeasureNode(const PointDatabase& db, const GridShape& grid, int32_t row, int32_t column,
                        int32_t block) {
  RequireBlockSize(block);
  std::vector<Neighbour> list;
  return Measure(db, grid, block, row, column, list);
}

void MeasureBlocks(const QualityRequest& request, const QualityRowSink& sink, const QualityProgress& progress) {
  const GridShape& grid = request.grid;
  if (grid.Nr < 1 || grid.Nc < 1) throw Failure("the grid has no nodes to measure");
  RequireBlockSize(request.block);
  const std::size_t columns = static_cast<std::size_t>(grid.Nc);
  int threads = request.threads > 0 ? request.threads
                                    : ThreadBudget();
  threads = std::clamp(threads, 1, grid.Nr);
  // A batch of rows is measured side by side and handed on before the next
  // is started: enough nodes a batch to keep the threads busy, few enough
  // that memory stays a few rows a thread.
  const std::size_t nodesWanted = std::size_t{1} << 16;
  const int32_t rowsPerThread =
      static_cast<int32_t>(std::clamp<std::size_t>(nodesWanted / (columns * static_cast<std::size_t>(threads)), 1, 8));
  const int32_t batchRows = std::min<int32_t>(grid.Nr, threads * rowsPerThread);
  std::vector<int64_t> counts(static_cast<std::size_t>(batchRows) * columns);
  std::vector<double> nearest(counts.size());

  const uint64_t total = static_cast<uint64_t>(grid.Nr);
  if (progress && !progress(0, total)) throw Cancelled();
  for (int32_t first = 1; first <= grid.Nr; first += batchRows) {
    const int32_t rows = std::min(batchRows, grid.Nr - first + 1);
    const int parts = std::min(threads, rows);
    // Each part takes a run of consecutive rows, so the failure RunParts
    // passes on (that of the lowest part) is the one of the lowest row.
    RunParts(parts, [&](int part) {
      std::vector<Neighbour> list;
      const std::size_t begin = PartBegin(static_cast<std::size_t>(rows), parts, part);
      const std::size_t end = PartBegin(static_cast<std::size_t>(rows), parts, part + 1);
      for (std::size_t r = begin; r < end; ++r) {
        const int32_t row = first + static_cast<int32_t>(r);
        for (int32_t column = 1; column <= grid.Nc; ++column) {
          const NodeQuality q = Measure(request.database, grid, request.block, row, column, list);
          const std::size_t at = r * columns + static_cast<std::size_t>(column - 1);
          counts[at] = q.count;
          nearest[at] = q.nearest;
        }
      }
    });
    for (int32_t r = 0; r < rows; ++r) {
      const std::size_t at = static_cast<std::size_t>(r) * columns;
      sink(first + r, std::span<const int64_t>(counts.data() + at, columns),
           std::span<const double>(nearest.data() + at, columns));
    }
    if (progress && !progress(static_cast<uint64_t>(first + rows - 1), total)) throw Cancelled();
  }
}

}  // namespace dtm
