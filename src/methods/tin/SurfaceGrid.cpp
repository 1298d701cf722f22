/*
 * Fills a grid with elevations looked up on one surface built from the whole survey, and
 * cross-validates methods on such a surface. RunWholeSurvey checks its sinks and method, builds
 * the surface and hands it to RunSurfaceGrid, where worker threads fill one batch of rows at a
 * time and the calling thread passes it on. The sinks get Begin, then the batches in node order,
 * then Commit; an exception on the way leaves before Commit. CrossValidateSurface builds a surface
 * of its own and uses no sinks. Both turn the method into a rule through RuleOf, which refuses
 * idw.
 */
#include "methods/tin/SurfaceGrid.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/Cores.h"
#include "base/Failure.h"
#include "grid/GridNode.h"
#include "grid/RowSweep.h"
#include "database/PointDatabase.h"
#include "grid/CrossValidation.h"
#include "methods/Methods.h"
#include "methods/tin/DelaunaySurface.h"

namespace dtm {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// An empty result means the surface has no elevation at that place, and RunSurfaceGrid then marks
// the node as empty.
std::optional<double> Query(SurfaceCursor& cursor, SurfaceRule rule, double x, double y) {
  switch (rule) {
    case SurfaceRule::Linear:
      return cursor.Linear(x, y);
    case SurfaceRule::Natural:
      return cursor.Natural(x, y);
    case SurfaceRule::Nearest:
      return cursor.Nearest(x, y);
  }
  return std::nullopt;
}

// One stretch of nodes, computed by the workers and delivered in order.
struct Stretch {
  std::vector<double> values;
  std::vector<uint8_t> empty;
};

}  // namespace

GridFigures RunSurfaceGrid(const DelaunaySurface& surface, SurfaceRule rule, const GridShape& grid, int64_t first,
                           int64_t last, int threads, SinkSet& set, const GridProgress& progress) {
  for (GridSink* sink : set.Sinks())
    if (!sink) throw Failure("a grid run was given no output where it expected one");
  GridFigures figures;
  figures.block = 0;
  figures.outsideHull = true;
  // Nodes count from 1, so 1 to 100 is the whole of a grid of 100 nodes. The check stands before
  // Begin, so a bad range starts no output, and the row arithmetic below can rely on first <=
  // last.
  if (first < 1 || last > grid.NodeCount || first > last)
    throw Failure("nodes " + std::to_string(first) + " to " + std::to_string(last) + " are not nodes of the grid");
  const SweepGrid at{grid.Nr, grid.Nc, grid.Xmin, grid.Ymax, grid.Dx, grid.Dy};
  const Clock::time_point started = Clock::now();
  set.Begin(grid, first, last);
  const uint64_t total = static_cast<uint64_t>(last - first + 1);
  // Runs on the calling thread while no worker is active, so Cancelled can leave from here without
  // destroying a thread that is still joinable, which would end the program.
  auto report = [&](uint64_t done) {
    if (progress.progress && !progress.progress(done, total)) throw Cancelled();
  };
  report(0);

  // The run goes in batches of whole rows: the workers share a batch's
  // rows, each row walked west to east from a cursor of its own start, and
  // this thread delivers the batch in node order before the next begins.
  const int32_t firstRow = NodeAt(first, grid.Nc).Row, lastRow = NodeAt(last, grid.Nc).Row;
  // A batch holds about a million nodes, which bounds the memory whatever the grid's height: 1000
  // columns give 1048 rows. A row longer than that gives 0 by the division, hence the least of 1.
  const int64_t rowsPerBatch = std::max<int64_t>(1, (int64_t{1} << 20) / grid.Nc);
  const int usable = threads > 0 ? threads : ThreadBudget();
  // A row is the smallest piece of work, so threads beyond the number of rows would find nothing
  // to do.
  const int workers = static_cast<int>(std::clamp<int64_t>(usable, 1, lastRow - firstRow + 1));
  figures.threads = workers;
  std::vector<double> values;
  // One byte a node, not vector<bool>: the workers write neighbouring flags at once, and packed
  // bits would share a byte and race.
  std::vector<uint8_t> empty;
  // The counter has 64 bits because the step past the last row may not fit in 32.
  for (int64_t batchRow = firstRow; batchRow <= lastRow; batchRow += rowsPerBatch) {
    const int32_t batchEnd = static_cast<int32_t>(std::min<int64_t>(lastRow, batchRow + rowsPerBatch - 1));
    // The first and last rows may be asked for only in part. With 10 columns, nodes 4 to 27 touch
    // three rows, walked as 4 to 10, 11 to 20 and 21 to 27.
    const int64_t batchFirst = std::max(first, FirstNodeOfRow(static_cast<int32_t>(batchRow), grid.Nc));
    const int64_t batchLast = std::min(last, FirstNodeOfRow(batchEnd, grid.Nc) + grid.Nc - 1);
    // Every node starts at Zmin, so one outside the surface only needs its flag set.
    values.assign(static_cast<size_t>(batchLast - batchFirst + 1), grid.Zmin);
    empty.assign(values.size(), 0);
    // The workers draw their rows from this counter in rising order, so a slow row holds up one
    // worker and not the rest. It runs past batchEnd at the end, as each worker draws once more to
    // learn that nothing is left.
    std::atomic<int32_t> nextRow{static_cast<int32_t>(batchRow)};
    std::mutex failing;
    std::exception_ptr error;
    int64_t errorNode = 0;
    auto work = [&] {
      for (int32_t row = nextRow++; row <= batchEnd; row = nextRow++) {
        // A cursor a row: where a row starts does not depend on the row
        // before it, so neither do its values.
        SurfaceCursor cursor(surface);
        const int64_t rowFirst = std::max(batchFirst, FirstNodeOfRow(row, grid.Nc));
        const int64_t rowLast = std::min(batchLast, FirstNodeOfRow(row, grid.Nc) + grid.Nc - 1);
        int64_t node = rowFirst;
        try {
          const double y = NodeY(at, row);
          for (; node <= rowLast; ++node) {
            const size_t i = static_cast<size_t>(node - batchFirst);
            const std::optional<double> z = Query(cursor, rule, NodeX(at, NodeAt(node, grid.Nc).Column), y);
            if (!z) {
              empty[i] = 1;
              continue;
            }
            // Thrown inside the try, so that the handler below records the node it happened at.
            if (!std::isfinite(*z)) throw Failure("the surface has no finite elevation there");
            values[i] = *z;
          }
        } catch (...) {
          std::lock_guard lock(failing);
          // The lowest failing node wins, whichever thread fails first. Rows are drawn in rising
          // order and a worker stops only on a failure, so every row before a failed one has been
          // drawn and is finished or fails itself; the node reported is therefore the same for any
          // number of threads.
          if (!error || node < errorNode) {
            error = std::current_exception();
            errorNode = node;
          }
          return;
        }
      }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is a worker too. It can finish the batch alone if no
    // thread starts.
    for (int i = 1; i < workers; ++i) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // the run goes on with the threads it has
      }
    }
    work();
    for (auto& t : pool) t.join();
    // Read without the lock, since the joins above have ended every other writer. A Failure gains
    // the node's place; any other exception passes on as it was.
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const Failure& f) {
        throw NodeFailure(errorNode, grid.Nc, f.what());
      }
    }
    set.Values(batchFirst, values, empty);
    // A node count of 0 marks the first batch, so the extremes start from a real value. The count
    // must be raised only after this test.
    if (figures.nodes == 0) figures.lowest = figures.highest = values.front();
    for (double v : values) {
      figures.lowest = std::min(figures.lowest, v);
      figures.highest = std::max(figures.highest, v);
    }
    for (uint8_t e : empty) figures.emptyBlocks += e;
    figures.nodes += static_cast<int64_t>(values.size());
    // The last batch reports the full total, and a refusal even then stops the run before Commit.
    report(static_cast<uint64_t>(batchLast - first + 1));
  }
  figures.computeSeconds = SecondsSince(started);
  const Clock::time_point committing = Clock::now();
  set.Commit();
  figures.commitSeconds = SecondsSince(committing);
  return figures;
}

void RequireBreaklinesFit(const Method& method, bool anyBreaklines) {
  if (!anyBreaklines || method.kind == MethodKind::Tin) return;
  // Only idw has a reason of its own in the message; natural and nearest share the other.
  throw Failure("breaklines need --method tin: the method " + std::string(MethodName(method.kind)) +
                " cannot honour them (" +
                (method.kind == MethodKind::Idw ? "inverse-distance weighting averages across them"
                                                : "it weighs the points around a node whatever lies between") +
                ")");
}

namespace {

// Idw leaves the switch and reaches the throw, so callers get a rule only for a method that works
// on one surface.
SurfaceRule RuleOf(const Method& method) {
  switch (method.kind) {
    case MethodKind::Tin:
      return SurfaceRule::Linear;
    case MethodKind::Natural:
      return SurfaceRule::Natural;
    case MethodKind::Nearest:
      return SurfaceRule::Nearest;
    case MethodKind::Idw:
      break;
  }
  throw Failure("the method idw reads a block of cells around each node, not one surface");
}

}  // namespace

ValidationResult CrossValidateSurface(const PointDatabase& database, const Method& method,
                                      const std::function<bool(uint64_t done, uint64_t total)>& progress) {
  // Comes first so that idw is refused before the surface is built.
  const SurfaceRule rule = RuleOf(method);
  std::span<const PointRecord> body = database.Body();
  DelaunaySurface surface(body);
  ValidationResult result;
  // Estimates and flags run parallel to the body: entry i belongs to point i. The flag tells a
  // real estimate of 0 from a point that got none.
  result.estimates.assign(body.size(), 0.0);
  result.estimated.assign(body.size(), 0);
  const DelaunaySurface::Rule asked = rule == SurfaceRule::Linear    ? DelaunaySurface::Rule::Linear
                                      : rule == SurfaceRule::Natural ? DelaunaySurface::Rule::Natural
                                                                     : DelaunaySurface::Rule::Nearest;
  const uint64_t total = body.size();
  if (progress && !progress(0, total)) throw Cancelled();
  surface.LeaveOneOut(body, asked, result.estimates, result.estimated, [&](size_t done) {
    // Passes on only multiples of 4096 and the final count, to keep the callback cheap: of 10000
    // points it hears 4096, 8192 and 10000.
    if (progress && (done % 4096 == 0 || done == total) && !progress(done, total)) throw Cancelled();
  });
  result.figures.push_back(FiguresOf(result.estimates, 1, 0, result.estimated, database, 0));
  return result;
}

GridFigures RunWholeSurvey(const WholeSurveyRun& run, int64_t first, int64_t last, std::span<GridSink* const> sinks,
                           const GridProgress& progress) {
  for (GridSink* sink : sinks)
    if (!sink) throw Failure("a grid run was given no output where it expected one");
  // From here on every sink is abandoned unless the run gets through.
  SinkSet set(sinks);
  // The method is checked before the surface is built, so a wrong choice fails without that work.
  RequireBreaklinesFit(run.method, !run.breaklines.empty());
  const SurfaceRule rule = RuleOf(run.method);
  const DelaunaySurface surface(run.database.Body(), run.breaklines, run.crossingTolerance);
  if (!surface.HasArea())
    throw Failure("the points all lie on one line: a triangulation of them has no inside, so every node would be "
                  "empty; the method idw grids them");
  const SurfaceFigures& made = surface.Figures();
  if (made.duplicates > 0 && progress.notice)
    progress.notice(std::to_string(made.duplicates) + " of the points share their place with another; the " +
                    std::string(MethodName(run.method.kind)) + " surface takes the mean elevation of each place");
  // The set goes by reference and stays owned here, so it outlives the run and still covers the
  // sinks if an exception passes through.
  return RunSurfaceGrid(surface, rule, run.grid, first, last, run.threads, set, progress);
}

}  // namespace dtm
