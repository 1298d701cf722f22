#include "grid/CrossValidation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "base/Cores.h"
#include "database/PointDatabase.h"
#include "grid/Distances.h"
#include "methods/idw/DistanceRanking.h"
#include "methods/idw/IdwEstimator.h"
#include "grid/ExponentList.h"
#include "grid/NeighbourGathering.h"
#include "grid/RowSweep.h"
#include "base/Failure.h"
#include "base/Parallel.h"
#include "grid/Neighbour.h"

namespace dtm {

namespace {

// The node index (from 1) on one axis whose coordinate lies nearest to
// `value`; `at(k)` is node k's coordinate, `t` the fractional index from
// node 1. The quotient only suggests where to look: the comparison is made
// with the node coordinates themselves, the lower index winning a tie.
template <typename At>
int32_t NearestOnAxis(double value, double t, int32_t count, At at) {
  int64_t guess = 1;
  if (std::isfinite(t)) {
    const double clamped = std::clamp(std::floor(t), -1.0, static_cast<double>(count));
    guess = static_cast<int64_t>(clamped) + 1;
  } else if (t > 0) {
    guess = count;
  }
  int64_t best = 0;
  double bestDistance = 0;
  for (int64_t k = guess - 1; k <= guess + 1; ++k) {
    if (k < 1 || k > count) continue;
    const double distance = std::fabs(value - at(static_cast<int32_t>(k)));
    if (best == 0 || distance < bestDistance) {
      best = k;
      bestDistance = distance;
    }
  }
  if (best == 0) best = guess < 1 ? 1 : count;
  return static_cast<int32_t>(best);
}

SweepGrid SweepOf(const GridShape& g) { return {g.Nr, g.Nc, g.Xmin, g.Ymax, g.Dx, g.Dy}; }

std::string PointName(const PointRecord& p) { return "point " + std::to_string(p.Id); }

// What a thread keeps from one point to the next: the list of the point's
// block, and where in the cell index the rows of the last blocks began. The
// points come in body order, which is cell order, so a point's block is
// nearly always that of the point before or next to it, and its runs lie a
// few steps from the last ones: found by walking there instead of by a
// search of the whole index for each row, which took a tenth of the time.
struct PointScratch {
  std::vector<Neighbour> list;
  // Cell row R's first run as last found, in slot R mod (block + 1): the
  // rows of the blocks of both nodes a cell row's points are nearest to.
  struct RowStart {
    int64_t row = -1;
    std::size_t run = 0;
  };
  std::vector<RowStart> rowStart;
};

// The first run of `runs` whose cell is `cell` or beyond (as Range finds
// it), looked for from `from`; from beyond the runs, searched for.
std::size_t FirstRunFrom(std::span<const CellRun> runs, std::size_t from, int32_t cell) {
  constexpr int kSteps = 64;
  std::size_t at = from;
  for (int step = 0; step < kSteps && at <= runs.size(); ++step) {
    if (at > 0 && runs[at - 1].cell >= cell) {
      --at;
    } else if (at < runs.size() && runs[at].cell < cell) {
      ++at;
    } else {
      return at;
    }
  }
  return static_cast<std::size_t>(
      std::lower_bound(runs.begin(), runs.end(), cell, [](const CellRun& r, int32_t c) { return r.cell < c; }) -
      runs.begin());
}

// GatherBlockWithout's list, the same runs in the same order
// (ForEachBlockRun), each block row's found near the last point's.
void GatherNear(const PointDatabase& db, GridNode node, int32_t nr, int32_t nc, int32_t block, std::size_t leaveOut,
                PointScratch& scratch) {
  std::vector<Neighbour>& list = scratch.list;
  list.clear();
  const std::span<const CellRun> runs = db.Index().Runs();
  const std::span<const PointRecord> body = db.Body();
  const int32_t half = block / 2;
  const int64_t firstC = std::max<int64_t>(1, int64_t{node.Column} - half);
  const int64_t lastC = std::min<int64_t>(int64_t{nc} - 1, int64_t{node.Column} + half - 1);
  if (firstC > lastC) return;
  const std::size_t slots = static_cast<std::size_t>(block) + 1;
  scratch.rowStart.resize(slots);
  for (int32_t r = -half; r < half; ++r) {
    const int64_t R = int64_t{node.Row} + r;
    if (R < 1 || R > int64_t{nr} - 1) continue;
    const int64_t base = (int64_t{nc} - 1) * (R - 1);
    const int32_t first = static_cast<int32_t>(base + firstC), last = static_cast<int32_t>(base + lastC);
    PointScratch::RowStart& slot = scratch.rowStart[static_cast<std::size_t>(R) % slots];
    // Another row's start is no guide: the search finds this one's.
    const std::size_t start = FirstRunFrom(runs, slot.row == R ? slot.run : runs.size() + 1, first);
    slot = {R, start};
    for (std::size_t k = start; k < runs.size() && runs[k].cell <= last; ++k) {
      for (int32_t i = runs[k].first; i < runs[k].first + runs[k].count; ++i) {
        if (static_cast<std::size_t>(i) == leaveOut) continue;
        const PointRecord& p = body[static_cast<std::size_t>(i)];
        list.push_back({p.X, p.Y, p.Z, p.Id, 0.0});
      }
    }
  }
}

// One point's estimates for every exponent; false when its block holds no
// other point.
bool EstimatePoint(const PointDatabase& db, const GridShape& grid, int32_t block, std::size_t index,
                   std::span<const double> exponents, PointScratch& scratch, double* out) {
  const PointRecord& p = db.Body()[index];
  GatherNear(db, NearestNode(grid, p.X, p.Y), grid.Nr, grid.Nc, block, index, scratch);
  std::vector<Neighbour>& list = scratch.list;
  if (list.empty()) return false;
  MeasureDistances(list, p.X, p.Y);
  // The distances do not depend on the exponent, nor does the order.
  RankNeighbours(list);
  for (std::size_t e = 0; e < exponents.size(); ++e) {
    try {
      out[e] = EstimateElevation(list, exponents[e], grid.Zmin);
    } catch (const Cancelled&) {
      throw;
    } catch (const Failure& f) {
      throw Failure(PointName(p) + " with the exponent " + ExponentText(exponents[e]) + ": " + f.what());
    }
  }
  return true;
}

}  // namespace

GridNode NearestNode(const GridShape& grid, double x, double y) {
  const SweepGrid g = SweepOf(grid);
  const int32_t column =
      NearestOnAxis(x, (x - grid.Xmin) / grid.Dx, grid.Nc, [&](int32_t c) { return NodeX(g, c); });
  const int32_t row = NearestOnAxis(y, (grid.Ymax - y) / grid.Dy, grid.Nr, [&](int32_t r) { return NodeY(g, r); });
  return {row, column};
}

void GatherBlockWithout(const PointDatabase& db, GridNode node, int32_t nr, int32_t nc, std::size_t leaveOut,
                        std::vector<Neighbour>& list, int32_t block) {
  list.clear();
  std::span<const PointRecord> body = db.Body();
  ForEachBlockRun(db.Index(), node.Row, node.Column, nr, nc, block, [&](const CellRun& run) {
    for (int32_t i = run.first; i < run.first + run.count; ++i) {
      if (static_cast<std::size_t>(i) == leaveOut) continue;
      const PointRecord& p = body[static_cast<std::size_t>(i)];
      list.push_back({p.X, p.Y, p.Z, p.Id, 0.0});
    }
  });
}

double EstimateAtPosition(const PointDatabase& db, const GridShape& grid, double x, double y, double exponent,
                          std::size_t leaveOut, int32_t block) {
  std::vector<Neighbour> list;
  GatherBlockWithout(db, NearestNode(grid, x, y), grid.Nr, grid.Nc, leaveOut, list, block);
  MeasureDistances(list, x, y);
  RankNeighbours(list);
  return EstimateElevation(list, exponent, grid.Zmin);
}

ValidationFigures FiguresOf(std::span<const double> estimates, std::size_t stride, std::size_t column,
                            std::span<const uint8_t> estimated, const PointDatabase& db, double exponent) {
  std::span<const PointRecord> body = db.Body();
  ValidationFigures f;
  f.exponent = exponent;
  double sum = 0, sumAbs = 0, sumSquares = 0, sumZ = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (!estimated[i]) {
      ++f.notEstimated;
      continue;
    }
    const double residual = estimates[i * stride + column] - body[i].Z;
    const double absolute = std::fabs(residual);
    if (f.estimated == 0 || absolute > f.largestError) {
      f.largestError = absolute;
      f.largestAt = i;
      f.largestPoint = body[i].Id;
    }
    ++f.estimated;
    sum += residual;
    sumAbs += absolute;
    sumSquares += residual * residual;
    sumZ += body[i].Z;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (f.estimated == 0) {
    f.meanError = f.meanAbsoluteError = f.rmse = f.largestError = f.rSquared = nan;
    return f;
  }
  const double n = static_cast<double>(f.estimated);
  f.meanError = sum / n;
  f.meanAbsoluteError = sumAbs / n;
  f.rmse = std::sqrt(sumSquares / n);
  // The spread about the mean elevation, taken from the deviations rather
  // than from the sum of squares: elevations far from 0 with a small spread
  // would lose it to cancellation.
  const double meanZ = sumZ / n;
  double total = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (!estimated[i]) continue;
    const double d = body[i].Z - meanZ;
    total += d * d;
  }
  f.rSquared = total > 0 ? 1 - sumSquares / total : nan;
  return f;
}

ValidationResult CrossValidate(const ValidationRequest& request, dtmgrid::Progress& progress, const std::string& phase) {
  return CrossValidate(request, [&](uint64_t done, uint64_t total) { return progress.Update(phase, done, total); });
}

ValidationResult CrossValidate(const ValidationRequest& request, const ValidationProgress& progress) {
  const PointDatabase& db = request.database;
  const std::size_t n = db.Body().size();
  const std::size_t ne = request.exponents.size();
  if (ne == 0) throw Failure("no exponent to validate");
  RequireBlockSize(request.method.block);
  // The estimates are IDW's for each exponent; figures of another method
  // under its name would be wrong ones.
  if (request.method.kind != MethodKind::Idw)
    throw Failure("cross-validation compares the exponents of idw; it cannot validate the method " +
                  std::string(MethodName(request.method.kind)));
  ValidationResult result;
  std::vector<double> estimates(n * ne, 0.0);
  std::vector<uint8_t> estimated(n, 0);

  constexpr std::size_t kChunk = 1024;
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  int threads = request.threads > 0 ? request.threads : ThreadBudget();
  threads = static_cast<int>(std::clamp<std::size_t>(static_cast<std::size_t>(threads), 1, std::max<std::size_t>(1, chunks)));

  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<bool> stop{false};
  // The failure of the first point in body order that fails, whatever the
  // timing: chunks behind it are not started, those before it still run.
  std::mutex mutex;
  std::exception_ptr error;
  std::atomic<std::size_t> errorAt{SIZE_MAX};

  if (progress && !progress(0, n)) throw Cancelled();
  RunParts(threads, [&](int part) {
    PointScratch scratch;
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) return;
      const std::size_t chunk = next.fetch_add(1);
      if (chunk >= chunks) return;
      const std::size_t first = chunk * kChunk, last = std::min(n, first + kChunk);
      if (first > errorAt.load()) return;
      for (std::size_t i = first; i < last; ++i) {
        try {
          estimated[i] = EstimatePoint(db, request.grid, request.method.block, i, request.exponents, scratch, &estimates[i * ne]) ? 1 : 0;
        } catch (...) {
          std::lock_guard lock(mutex);
          if (i < errorAt.load()) {
            errorAt = i;
            error = std::current_exception();
          }
          break;
        }
      }
      const std::size_t total = done.fetch_add(last - first) + (last - first);
      if (part == 0 && progress && !progress(total, n)) {
        stop = true;
        return;
      }
    }
  });
  if (error) std::rethrow_exception(error);
  if (stop) throw Cancelled();
  if (progress && !progress(n, n)) throw Cancelled();

  // Each exponent's figures are summed on a thread of their own, in body
  // order as ever.
  result.figures.resize(ne);
  RunParts(std::min(threads, static_cast<int>(ne)), [&](int part) {
    const int parts = std::min(threads, static_cast<int>(ne));
    for (std::size_t e = static_cast<std::size_t>(part); e < ne; e += static_cast<std::size_t>(parts))
      result.figures[e] = FiguresOf(estimates, ne, e, estimated, db, request.exponents[e]);
  });
  if (request.keepEstimates) {
    result.estimates = std::move(estimates);
    result.estimated = std::move(estimated);
  }
  return result;
}

}  // namespace dtm
