#pragma once
// The grid run: the nodes of a grid (or of a band of its rows) computed
// from an open database and written to any number of sinks in one pass.
// The window's "Create Grid" runs on the same machinery, so both give the
// same values.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>

#include "dtmgrid/Progress.h"
#include "grid/GridSink.h"
#include "methods/Method.h"
#include "methods/tin/DelaunaySurface.h"

namespace dtm {

class PointDatabase;

struct GridRequest {
  const PointDatabase& database;
  GridShape grid;
  Method method{};  // how the nodes are estimated, and from which block of cells (Method.h)
  int threads = 0;  // 0: all cores
  // The rows to compute, north row 1; lastRow 0 means through Nr. The
  // sinks hear the node numbers of the whole grid.
  int32_t firstRow = 1, lastRow = 0;
  // Hard breaklines of the surface (tin only; DelaunaySurface.h), owned by
  // the caller, and how far two may disagree where they cross.
  std::span<const Breakline> breaklines = {};
  double crossingTolerance = kDefaultCrossingTolerance;
};

// What a run did. The value range is that of the full-precision estimates;
// their DTM texts are ElevationText of them.
struct GridFigures {
  int64_t nodes = 0;            // nodes computed and delivered
  double lowest = 0, highest = 0;  // meaningful when nodes > 0
  int64_t emptyBlocks = 0;      // nodes without a point in their block: they took Zmin
  int64_t pointsOnNode = 0;     // nodes with at least one point exactly on them
  int threads = 0;              // threads that computed nodes side by side (0: none were needed)
  int32_t block = 4;            // the search block's cells on a side (0: a method on one surface)
  // The method read one surface of every point (tin, natural, nearest):
  // emptyBlocks are then the nodes outside the hull of the points.
  bool outsideHull = false;
  double computeSeconds = 0;    // computing the nodes and delivering them to the sinks
  double commitSeconds = 0;     // preparing and committing the sinks
};

// How a run reports while it goes. `progress` hears on the writing thread
// how many of the run's nodes are done, at the start, about every 4096
// nodes and at the end; returning false stops the run, which then throws
// Cancelled. `notice` hears remarks that are not errors (fewer threads could
// be started than asked for). Either may be left empty.
struct GridProgress {
  std::function<bool(uint64_t done, uint64_t total)> progress;
  std::function<void(const std::string& text)> notice;

  GridProgress() = default;
  GridProgress(std::function<bool(uint64_t done, uint64_t total)> onProgress,
               std::function<void(const std::string& text)> onNotice = {})
      : progress(std::move(onProgress)), notice(std::move(onNotice)) {}
  // The run as the phase `phase` of `to`, its remarks as notices of `to`.
  GridProgress(dtmgrid::Progress& to, std::string phase)
      : progress([&to, phase = std::move(phase)](uint64_t done, uint64_t total) {
          return to.Update(phase, done, total);
        }),
        notice([&to](const std::string& text) { to.Notice(text); }) {}
};

// Computes the requested nodes and delivers them to `sinks` in node order
// (GridSink.h), then commits every sink. Throws Failure for a request that
// does not fit its grid, NodeFailure for a node without a value, Cancelled
// when `progress` stops it, or whatever a sink throws; every sink is then
// abandoned.
GridFigures RunGrid(const GridRequest& request, std::span<GridSink* const> sinks, const GridProgress& progress = {});

}  // namespace dtm
