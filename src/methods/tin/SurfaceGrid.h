#pragma once
// The grid run of the methods that read the whole survey (tin, natural,
// nearest): the nodes are not estimated from a block of cells around each,
// but looked up on one surface of every point, built once for the run. The
// nodes outside the surface's hull are empty, as a node with no point in
// its block is: Zmin in the DTM text, nodata in a raster.
#include <cstdint>
#include <span>

#include "grid/GridSink.h"
#include "grid/GridRun.h"

namespace dtm {

class DelaunaySurface;

enum class SurfaceRule : uint8_t {
  Linear,   // tin: the plane of the triangle around the node
  Natural,  // natural: Sibson's natural-neighbour coordinates
  Nearest,  // nearest: the nearest place's elevation
};

// Nodes `first` .. `last` of `grid` from `surface` by `rule`, on `threads`
// threads (0: all cores), delivered to `sinks` in node order and committed,
// as RunGrid does (RunGrid.h): the same sinks, progress and figures, with
// emptyBlocks counting the nodes outside the hull. Every row is walked from
// its west node on its own, so the values are the same for any threads.
GridFigures RunSurfaceGrid(const DelaunaySurface& surface, SurfaceRule rule, const GridShape& grid, int64_t first,
                           int64_t last, int threads, std::span<GridSink* const> sinks,
                           const GridProgress& progress = {});

}  // namespace dtm
