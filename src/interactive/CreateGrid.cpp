#include "interactive/CreateGrid.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/Guarded.h"
#include "base/ProgressGate.h"
#include "base/SafeFile.h"
#include "database/GridSizeGuard.h"
#include "database/PointDatabase.h"
#include "formats/DtmFile.h"
#include "grid/GridNode.h"
#include "grid/NeighbourGathering.h"
#include "grid/ParallelRun.h"
#include "grid/RowSweep.h"
#include "interactive/Messages.h"
#include "interactive/NodeSteps.h"
#include "interactive/NodeView.h"
#include "interactive/Platform.h"
#include "interactive/ProgramState.h"
#include "methods/idw/IdwEstimator.h"
#include "methods/tin/SurfaceGrid.h"

namespace dtm {

CellGrid CellGridOf(const ProgramState& state) {
  return {state.Xmin, state.Ymax, state.Dx, state.Dy, state.Nr, state.Nc, state.CellCount};
}

GridShape GridShapeOf(const ProgramState& state) {
  if (state.Nr < 2 || state.Nc < 2) throw Failure("the grid needs at least 2 rows and 2 columns");
  GridShape shape;
  shape.Nr = state.Nr;
  shape.Nc = state.Nc;
  shape.Xmin = state.Xmin;
  shape.Ymax = state.Ymax;
  shape.Dx = CheckedDiv(state.Xmax - state.Xmin, state.Nc - 1, "the column spacing");
  shape.Dy = CheckedDiv(state.Ymax - state.Ymin, state.Nr - 1, "the row spacing");
  if (shape.Dx == 0 || shape.Dy == 0) throw Failure("the grid has no width or no height");
  shape.Zmin = state.Zmin;
  shape.NodeCount = state.NodeCount;
  return shape;
}

Outcome CreateGrid(ProgramState& state, Platform& platform, const GridOptions& options) {
  if (!state.Database || !state.Flags.DbLoaded()) {
    platform.ShowMessage(text::kFirstLoadDatabase);
    return Outcome::Shown(text::kFirstLoadDatabase);
  }
  if (options.writeText && state.DtmPath.empty()) {
    platform.ShowMessage(text::kFirstChooseDtm);
    return Outcome::Shown(text::kFirstChooseDtm);
  }
  try {
    // The DTM text must never take the place of the database it comes from.
    if (options.writeText && SameFile(state.DtmPath, state.Database->Path()))
      throw Failure("the DTM file " + state.DtmPath + " is the open database; choose another DTM file");
    int16_t stepAnswer = 0;
    // A grid nobody can mean is refused before its file is made.
    if (state.Nr >= 2 && state.Nc >= 2) CheckGridSize(state.Nr, state.Nc, state.PointCount, options.maxNodes);
    std::unique_ptr<DtmWriter> dtm;
    if (options.writeText) dtm = std::make_unique<DtmWriter>(state.DtmPath);
    // The DTM text last: it is committed after every other output, so a
    // run that fails at any commit leaves the DTM file as it was.
    std::vector<GridSink*> sinks(options.moreSinks.begin(), options.moreSinks.end());
    if (dtm) sinks.push_back(dtm.get());
    if (sinks.empty()) throw Failure("a grid run was given no output to write");
    for (GridSink* sink : sinks)
      if (!sink) throw Failure("a grid run was given no output where it expected one");
    GridFigures figures;
    // From here on every sink is abandoned unless the run gets through.
    Outputs outputs(sinks, figures);
    ShowGridSize(state, platform);
    const GridShape shape = GridShapeOf(state);
    state.Dx = shape.Dx;
    state.Dy = shape.Dy;
    const double scaleX = CheckedDiv(state.ViewWidth, 6 * state.Dx, "the scale of the node view");
    const double scaleY = CheckedDiv(state.ViewHeight, 6 * state.Dy, "the scale of the node view");
    const Method method = options.method.value_or(IdwMethod(state.WeightExponent));
    if (NeighbourhoodOf(method).wholeSurvey) {
      // A surface of every point has no block to show at a node: the run
      // goes straight through, on all cores (methods/tin/SurfaceGrid.h).
      outputs.HandOver();
      ProgressGate gate(platform, "Computing the grid", static_cast<uint64_t>(shape.NodeCount), 4096);
      GridProgress reports;
      reports.progress = [&gate](uint64_t done, uint64_t) {
        gate.Report(done);
        return true;
      };
      reports.notice = [&platform](const std::string& text) { platform.Notice(text); };
      figures = RunWholeSurvey({*state.Database, shape, method, options.breaklines, options.crossingTolerance,
                                options.threads},
                               1, shape.NodeCount, sinks, reports);
      gate.Finish();
      if (options.figures) *options.figures = figures;
      return Outcome::Success();
    }
    RequireBreaklinesFit(method, !options.breaklines.empty());
    const Clock::time_point started = Clock::now();
    outputs.Begin(shape, 1, shape.NodeCount);
    state.NodeNumber = 0;

    const NodeRules g = RulesOf(shape, method);
    figures.block = g.block;
    DrawingPanel* panel = platform.NodePanel();
    std::unique_ptr<ProgressGate> progress;

    // One node the way the window follows it: through ProgramState, drawn,
    // and with the step prompt while it is on.
    auto visit = [&](int64_t k, bool draw) {
      const GridNode at = NodeAt(k, shape.Nc);
      state.NodeNumber = static_cast<int32_t>(k);
      state.Row = at.Row;
      state.Column = at.Column;
      try {
        GatherNeighbours(state);
        // The node view draws the 4 x 4 block; another block is gathered
        // the sweep's way.
        if (g.block != kStandardBlock) {
          GatherNeighbours(*state.Database, state.Row, state.Column, state.Nr, state.Nc, state.NeighbourList, g.block);
          state.NeighbourCount = static_cast<int32_t>(state.NeighbourList.size());
        }
        // The same node coordinates as the parallel sweep's.
        state.NodeX = NodeX(g.grid, state.Column);
        state.NodeY = NodeY(g.grid, state.Row);
        MeasureDistances(state);
        RankNeighbours(state);
      } catch (const Failure&) {
        RethrowAtNode(k, shape.Nc);
      }
      if (draw && panel) DrawNode(state, scaleX, scaleY, *panel);
      if (panel && stepAnswer != -1) stepAnswer = AskStep(platform);
      NodeResult r{};
      try {
        r = EstimateNode({state.NeighbourList.data(), static_cast<size_t>(state.NeighbourCount)}, g);
      } catch (const Failure&) {
        RethrowAtNode(k, shape.Nc);
      }
      const uint8_t empty = r.emptyBlock;
      outputs.Deliver(k, {&r.z, 1}, {&empty, 1}, r.pointOnNode);
    };

    int64_t k = 1;
    for (; panel && stepAnswer != -1 && k <= shape.NodeCount; ++k) visit(k, true);
    if (k <= shape.NodeCount) {
      // No more prompts: the view shows only the last node, so the nodes up
      // to it need not be drawn and can be computed side by side.
      progress = std::make_unique<ProgressGate>(platform, "Computing the grid", shape.NodeCount, 4096);
      progress->Report(static_cast<uint64_t>(k - 1));
      GateReport report(*progress, platform);
      figures.threads = RunParallel(*state.Database, g, k, shape.NodeCount - 1, ThreadsFor(options.threads),
                                    outputs, report);
      visit(shape.NodeCount, true);
      progress->Finish();
    }
    figures.computeSeconds = SecondsSince(started);
    const Clock::time_point committing = Clock::now();
    outputs.Commit();
    figures.commitSeconds = SecondsSince(committing);
    if (options.figures) *options.figures = figures;
    return Outcome::Success();
  } catch (const Cancelled& c) {
    return Outcome::Stopped(c);
  } catch (const Failure& f) {
    // A node's failure names the node (NodeFailure); the others need not.
    const std::string unchanged = options.writeText ? "the DTM file " + state.DtmPath + " is" : "the outputs are";
    return Outcome::Fail("the grid run stopped, " + unchanged + " unchanged: " + f.what());
  } catch (const std::bad_alloc&) {
    return Outcome::Fail("not enough memory for the grid run; " +
                         std::string(options.writeText ? "the DTM file " + state.DtmPath + " is" : "the outputs are") +
                         " unchanged");
  }
}

}  // namespace dtm
