#include "grid/BandPlan.h"

#include <algorithm>
#include <numeric>

#include "database/PointDatabase.h"
#include "grid/NeighbourGathering.h"
#include "base/Failure.h"

namespace dtm {

std::vector<int64_t> RowWork(const CellIndex& index, int32_t nr, int32_t nc, int32_t block) {
  if (nr < 2 || nc < 2) throw Failure("the grid needs at least 2 rows and 2 columns");
  std::vector<int64_t> points(static_cast<size_t>(nr) - 1, 0);
  for (int32_t row = 1; row < nr; ++row) {
    const int64_t base = (int64_t{nc} - 1) * (row - 1);
    for (const CellRun& run : index.Range(static_cast<int32_t>(base + 1), static_cast<int32_t>(base + nc - 1)))
      points[static_cast<size_t>(row) - 1] += run.count;
  }
  return RowWork(points, nr, nc, block);
}

std::vector<int64_t> RowWork(std::span<const int64_t> cellRowPoints, int32_t nr, int32_t nc, int32_t block) {
  if (nr < 2 || nc < 2) throw Failure("the grid needs at least 2 rows and 2 columns");
  if (cellRowPoints.size() != static_cast<size_t>(nr) - 1) throw Failure("the point counts are not the grid's cell rows");
  RequireBlockSize(block);
  // Running sums of the points: sums[R] over cell rows 1 .. R.
  std::vector<int64_t> sums(static_cast<size_t>(nr), 0);
  for (int32_t row = 1; row < nr; ++row)
    sums[static_cast<size_t>(row)] = sums[static_cast<size_t>(row) - 1] + cellRowPoints[static_cast<size_t>(row) - 1];
  const int32_t half = block / 2;
  std::vector<int64_t> work(static_cast<size_t>(nr));
  for (int32_t row = 1; row <= nr; ++row) {
    const int32_t top = std::max(1, row - half), bottom = std::min(nr - 1, row + half - 1);
    const int64_t points = top <= bottom ? sums[static_cast<size_t>(bottom)] - sums[static_cast<size_t>(top) - 1] : 0;
    work[static_cast<size_t>(row) - 1] = nc + int64_t{block} * points;
  }
  return work;
}

std::vector<RowBand> PlanBands(std::span<const int64_t> rowWork, int64_t jobs) {
  if (jobs < 1) throw Failure("a plan needs at least one job");
  const int64_t rows = static_cast<int64_t>(rowWork.size());
  if (rows == 0) return {};
  const int64_t bands = std::min(jobs, rows);
  // The smallest largest band: the least capacity with which bands filled
  // from the north, each as far as it holds, need no more than `bands`.
  auto bandsNeeded = [&](int64_t capacity) {
    int64_t count = 1, load = 0;
    for (int64_t w : rowWork) {
      if (load + w > capacity) {
        ++count;
        load = 0;
      }
      load += w;
    }
    return count;
  };
  int64_t low = *std::max_element(rowWork.begin(), rowWork.end());
  int64_t high = std::accumulate(rowWork.begin(), rowWork.end(), int64_t{0});
  while (low < high) {
    const int64_t middle = low + (high - low) / 2;
    if (bandsNeeded(middle) <= bands) high = middle;
    else low = middle + 1;
  }
  // Filled the same way, but leaving each band still to come a row of its
  // own, so there are exactly `bands` of them; those short ones hold one
  // row each, which fits the capacity since every row does.
  std::vector<RowBand> plan;
  plan.reserve(static_cast<size_t>(bands));
  int64_t row = 0;
  for (int64_t band = 0; band < bands; ++band) {
    const int64_t first = row;
    int64_t load = 0;
    const int64_t after = bands - band - 1;  // bands that follow this one
    if (after == 0) {
      row = rows;
    } else {
      while (row < rows - after && (row == first || load + rowWork[static_cast<size_t>(row)] <= low)) {
        load += rowWork[static_cast<size_t>(row)];
        ++row;
      }
    }
    plan.push_back({static_cast<int32_t>(first + 1), static_cast<int32_t>(row)});
  }
  return plan;
}

}  // namespace dtm
