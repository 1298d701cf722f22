#pragma once
#include <cstdint>
#include <span>

#include "state/Failure.h"

namespace dtm {

struct ProgramState;
struct Neighbour;
class Platform;

struct DtmValueRange;

struct GridOptions {
  int threads = 0;  // 0: all cores
  // Where a successful run tells what its values span (none: not asked).
  DtmValueRange* written = nullptr;
  // The grid size guard (database/GridSizeGuard.h); none by default.
  int64_t maxNodes = -1;
};

// The weighted elevation of a node from its ranked points: Zmin when there
// are none; the mean of the points on the node when some lie on it and the
// exponent is above 0; otherwise the inverse-distance weighted mean, summed
// in rank order, rescaled when the literal powers overflow or underflow.
// Throws Failure when no finite value results.
double EstimateElevation(std::span<const Neighbour> ranked, int16_t exponent, double zmin);

// "Create Grid": writes the DTM file at DtmPath for the open database.
// Shows the grid size and every node through the platform while the step
// prompt is on; once it is stopped (or when the platform has no node view)
// the remaining nodes are computed on all cores and written in node order.
// A failed or cancelled run leaves the previous DTM file as it was.
Outcome CreateGrid(ProgramState& state, Platform& platform, const GridOptions& options = {});

}  // namespace dtm
