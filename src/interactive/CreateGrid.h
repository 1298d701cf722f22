#pragma once
// "Create Grid" on ProgramState: the window's grid run, which shows the
// grid size and follows the first nodes one at a time in the node view
// with the step prompt, then computes the rest on all cores by the engine's
// machinery (grid/ParallelRun.h), so that it gives the same values as
// RunGrid (grid/GridRun.h).
#include <cstdint>
#include <optional>
#include <span>

#include "interactive/Outcome.h"
#include "database/CellOrder.h"
#include "grid/GridRun.h"
#include "grid/GridSink.h"
#include "methods/Method.h"
#include "methods/tin/DelaunaySurface.h"

namespace dtm {

struct ProgramState;
class Platform;

struct GridOptions {
  int threads = 0;  // 0: all cores
  // The grid size guard (database/GridSizeGuard.h); none by default.
  int64_t maxNodes = -1;
  // Where a successful run tells what it did (grid/GridRun.h); none: not asked.
  GridFigures* figures = nullptr;
  // More outputs written in the same pass; owned by the caller, begun, fed,
  // committed or abandoned by the run (GridSink.h). They are committed
  // before the DTM text, in this order, so a failure at any commit leaves
  // the DTM file as it was (and the failing output and those after it).
  std::span<GridSink* const> moreSinks = {};
  // False: no DTM text, only moreSinks (a raster asked for alone); DtmPath
  // is then neither needed nor touched.
  bool writeText = true;
  // The command line's choice of method (Method.h), beyond the window's:
  // an exponent that need not be a whole number, another search block.
  // None: IDW with the state's WeightExponent in the 4 x 4 block. A
  // whole-number exponent gives the same values either way.
  std::optional<Method> method = std::nullopt;
  // Hard breaklines for --method tin (GridRun.h), and their tolerance.
  std::span<const Breakline> breaklines = {};
  double crossingTolerance = kDefaultCrossingTolerance;
};

// The shape of the open database's grid, with the spacings every grid run
// uses: (Xmax - Xmin) / (Nc - 1) and (Ymax - Ymin) / (Nr - 1). Throws
// Failure for a grid of fewer than 2 rows or columns or without extent.
GridShape GridShapeOf(const ProgramState& state);

// The figures of the state's grid that cell assignment needs.
CellGrid CellGridOf(const ProgramState& state);

// Writes the DTM file at DtmPath for the open database. Shows the grid
// size and every node through the platform while the step prompt is on;
// once it is stopped (or when the platform has no node view) the remaining
// nodes are computed on all cores and written in node order, by the same
// machinery as RunGrid. A failed or cancelled run leaves the previous DTM
// file, and the old files of moreSinks, as they were.
Outcome CreateGrid(ProgramState& state, Platform& platform, const GridOptions& options = {});

}  // namespace dtm
