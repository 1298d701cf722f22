#pragma once
// The grid run of the methods that read the whole survey (tin, natural,
// nearest): the nodes are not estimated from a block of cells around each,
// but looked up on one surface of every point, built once for the run. The
// nodes outside the surface's hull are empty, as a node with no point in
// its block is: Zmin in the DTM text, nodata in a raster.
#include <cstdint>
#include <functional>
#include <span>

#include "grid/GridSink.h"
#include "grid/GridRun.h"
#include "methods/Method.h"
#include "methods/tin/DelaunaySurface.h"

namespace dtm {

class PointDatabase;

enum class SurfaceRule : uint8_t {
  Linear,   // tin: the plane of the triangle around the node
  Natural,  // natural: Sibson's natural-neighbour coordinates
  Nearest,  // nearest: the nearest place's elevation
};

// Nodes `first` .. `last` of `grid` from `surface` by `rule`, on `threads`
// threads (0: all cores), delivered to the sinks of `set` in node order and
// committed, as RunGrid does (RunGrid.h): the same progress and figures,
// with emptyBlocks counting the nodes outside the hull. Every row is walked
// from its west node on its own, so the values are the same for any threads.
GridFigures RunSurfaceGrid(const DelaunaySurface& surface, SurfaceRule rule, const GridShape& grid, int64_t first,
                           int64_t last, int threads, SinkSet& set, const GridProgress& progress = {});

// Throws Failure when breaklines are given (`anyBreaklines`) to a method
// that cannot honour them: only tin can.
void RequireBreaklinesFit(const Method& method, bool anyBreaklines);

// What a grid run of a method that reads the whole survey needs beyond
// the grid: the method, the breaklines (tin only) and their tolerance.
struct WholeSurveyRun {
  const PointDatabase& database;
  const GridShape& grid;
  Method method;
  std::span<const Breakline> breaklines;
  double crossingTolerance = kDefaultCrossingTolerance;
  int threads = 0;
};

// The surface of every point of the database (and the breaklines), then
// nodes `first` .. `last` from it into `sinks`, every sink abandoned unless
// the whole run gets through. Throws Failure for points on one line (a
// surface without an inside) and for breaklines the method cannot honour;
// the notice hears how many points shared a place.
// Leave-one-out cross-validation of a method on one surface: every point
// of the database estimated at its place from the surface of the others
// (DelaunaySurface::LeaveOneOut), with the figures summed in body order
// (FiguresOf); the points outside the hull of the others are not
// estimated. `progress` hears the points done and may stop the work
// (Cancelled).
struct ValidationResult;
ValidationResult CrossValidateSurface(const PointDatabase& database, const Method& method,
                                      const std::function<bool(uint64_t done, uint64_t total)>& progress = {});

GridFigures RunWholeSurvey(const WholeSurveyRun& run, int64_t first, int64_t last, std::span<GridSink* const> sinks,
                           const GridProgress& progress = {});

}  // namespace dtm
