/*
 * Checks a request against its grid, turns its rows into a range of node numbers and sends that
 * range down one of two paths: a run over one surface of every point, or a parallel run over the
 * block around each node. Both feed the same sinks. The guard over the sinks is set up before the
 * grid is checked and lasts until Commit, unless HandOver passes that duty to the whole-survey
 * run.
 */
#include "grid/GridRun.h"

#include <cmath>
#include <string>

#include "base/Failure.h"
#include "grid/GridNode.h"
#include "grid/ParallelRun.h"
#include "methods/tin/SurfaceGrid.h"

namespace dtm {

namespace {

// The report of a run without a window, throttled as ProgressGate is.
class CallbackReport : public RunReport {
 public:
  CallbackReport(const GridProgress& progress, int64_t firstNode, int64_t lastNode)
      : progress_(progress), before_(firstNode - 1), total_(static_cast<uint64_t>(lastNode - firstNode + 1)) {
    Report(0);
  }
  void Step(int64_t lastNodeDelivered) override {
    // Progress counts from the run's own first node: for a band starting at node 201, before_ is
    // 200, so delivery up to node 300 is 100 done.
    const uint64_t done = static_cast<uint64_t>(lastNodeDelivered - before_);
    if (done - last_ >= kStride) Report(done);
  }
  void Notice(const std::string& text) override {
    if (progress_.notice) progress_.notice(text);
  }
  // Reports the total even when the last step fell short of a stride. It can still throw
  // Cancelled, so it must come before the sinks are committed.
  void Finish() { Report(total_); }

 private:
  static constexpr uint64_t kStride = 4096;
  void Report(uint64_t done) {
    last_ = done;
    if (progress_.progress && !progress_.progress(done, total_)) throw Cancelled();
  }
  const GridProgress& progress_;
  int64_t before_;
  uint64_t total_, last_ = 0;
};

}  // namespace

GridFigures RunGrid(const GridRequest& request, std::span<GridSink* const> sinks, const GridProgress& progress) {
  // Null pointers are refused before Outputs takes the span, because abandoning sinks calls
  // through their pointers.
  for (GridSink* sink : sinks)
    if (!sink) throw Failure("a grid run was given no output where it expected one");
  GridFigures figures;
  // From here on every sink is abandoned unless the run gets through, a
  // request that is refused included.
  Outputs outputs(sinks, figures);
  const GridShape& grid = request.grid;
  if (grid.Nr < 2 || grid.Nc < 2) throw Failure("the grid needs at least 2 rows and 2 columns");
  if (grid.NodeCount != int64_t{grid.Nr} * grid.Nc)
    throw Failure("the grid's node count " + std::to_string(grid.NodeCount) + " is not its rows times its columns");
  // The finiteness test is needed beside the zero test, since NaN compares unequal to 0.
  if (!std::isfinite(grid.Dx) || !std::isfinite(grid.Dy) || grid.Dx == 0 || grid.Dy == 0)
    throw Failure("the grid has no width or no height");
  const int32_t lastRow = request.lastRow == 0 ? grid.Nr : request.lastRow;
  if (request.firstRow < 1 || request.firstRow > lastRow || lastRow > grid.Nr)
    throw Failure("rows " + std::to_string(request.firstRow) + " to " + std::to_string(lastRow) +
                  " are not rows of a grid of " + std::to_string(grid.Nr) + " rows");
  const int64_t first = FirstNodeOfRow(request.firstRow, grid.Nc);
  // With 100 columns, rows 3 to 4 give nodes 201 to 301 + 99 = 400.
  const int64_t last = FirstNodeOfRow(lastRow, grid.Nc) + grid.Nc - 1;
  if (NeighbourhoodOf(request.method).wholeSurvey) {
    // One surface of every point, not a block around each node: its own
    // run, over the same sinks (methods/tin/SurfaceGrid.h).
    outputs.HandOver();
    return RunWholeSurvey({request.database, grid, request.method, request.breaklines, request.crossingTolerance,
                           request.threads},
                          first, last, sinks, progress);
  }
  RequireBreaklinesFit(request.method, !request.breaklines.empty());
  const NodeRules g = RulesOf(grid, request.method);
  figures.block = g.block;

  const Clock::time_point started = Clock::now();
  // The constructor already reports 0 done, so a caller can cancel here before any sink has begun.
  CallbackReport report(progress, first, last);
  outputs.Begin(grid, first, last);
  figures.threads = RunParallel(request.database, g, first, last, ThreadsFor(request.threads), outputs, report);
  report.Finish();
  figures.computeSeconds = SecondsSince(started);
  const Clock::time_point committing = Clock::now();
  outputs.Commit();
  figures.commitSeconds = SecondsSince(committing);
  return figures;
}

}  // namespace dtm
