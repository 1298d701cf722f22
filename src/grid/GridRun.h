#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "grid/GridNode.h"
#include "grid/GridSink.h"
#include "base/Failure.h"

namespace dtm {

struct ProgramState;
struct Neighbour;
class Platform;

struct GridFigures;

struct GridOptions {
  int threads = 0;  // 0: all cores
  // The grid size guard (database/GridSizeGuard.h); none by default.
  int64_t maxNodes = -1;
  // Where a successful run tells what it did (RunGrid.h); none: not asked.
  GridFigures* figures = nullptr;
  // More outputs written in the same pass; owned by the caller, begun, fed,
  // committed or abandoned by the run (GridSink.h). They are committed
  // before the DTM text, in this order, so a failure at any commit leaves
  // the DTM file as it was (and the failing output and those after it).
  std::span<GridSink* const> moreSinks = {};
  // False: no DTM text, only moreSinks (a raster asked for alone); DtmPath
  // is then neither needed nor touched.
  bool writeText = true;
  // The command line's choices beyond the window's: an exponent that need
  // not be a whole number (instead of the state's WeightExponent) and the
  // search block's cells on a side (NeighbourGathering.h). A whole-number
  // exponent gives the same values either way.
  std::optional<double> exponent = std::nullopt;
  int32_t block = 4;
};

// The weighted elevation of a node from its ranked points: Zmin when there
// are none; the mean of the points on the node when some lie on it and the
// exponent is above 0; otherwise the inverse-distance weighted mean, summed
// in rank order, rescaled when the literal powers overflow or underflow.
// Throws Failure when no finite value results.
double EstimateElevation(std::span<const Neighbour> ranked, double exponent, double zmin);

// "Create Grid": writes the DTM file at DtmPath for the open database.
// Shows the grid size and every node through the platform while the step
// prompt is on; once it is stopped (or when the platform has no node view)
// the remaining nodes are computed on all cores and written in node order,
// by the same machinery as RunGrid (RunGrid.h). A failed or cancelled run
// leaves the previous DTM file, and the old files of moreSinks, as they were.
Outcome CreateGrid(ProgramState& state, Platform& platform, const GridOptions& options = {});

}  // namespace dtm
