#pragma once
// Where a raster's pixels go so that GMT reads every node inside the grid.
//
// GMT checks every grid it reads: a limit within 1e-4 (but more than 1e-12)
// of half a spacing off a multiple of half the spacing is moved onto that
// multiple. Our grids start on a multiple of the cell size, but the spacing
// of the nodes is (last - first) / (count - 1), which differs from the cell
// size in its last digits, so GMT moves the limits by some 1e-8 and drops
// the outer row or column of nodes when it samples the grid at its nodes
// (`gmt grdtrack` skips a point outside the limits it keeps).
//
// Each pixel stays centred on its node: the spacing and the origin here are
// the nodes' own, or the nearest values, at most kPlacementTolerance of the
// coordinates away at any node, for which the limits GMT keeps hold every
// node. Where no such values exist (GMT's multiples of the spacing cannot
// reach both outer nodes), the nodes' own values are kept and GMT drops
// that row or column as before.
#include <cstdint>

#include "grid/GridSink.h"

namespace dtm {

// How far (relative to the largest coordinate of the axis) a pixel centre
// may sit from its node: 5 nm at 500 km, far below a survey's precision and
// below the 15 digits of a DTM text's header.
inline constexpr double kPlacementTolerance = 1e-14;

// The nodes along one axis, lowest coordinate first.
struct NodeAxis {
  double low = 0, high = 0;  // the outer nodes as the DTM defines them (first +
                             // (count-1) * spacing)
  int32_t count = 0;         // at least 2
  double spacing = 0;        // > 0
};

// A GDAL geotransform's terms for one axis: `edge` is the outer edge of the
// first pixel (west for columns, north for rows), `size` the pixel size
// (positive; rows go south).
struct PixelAxis {
  double edge = 0, size = 0;
};

// For a raster GMT reads through GDAL (GeoTIFF, COG). Columns: the nodes run
// east from `edge`; rows: south from `edge`.
PixelAxis PlaceColumns(const NodeAxis& x);
PixelAxis PlaceRows(const NodeAxis& y);

// A Surfer 7 grid's header for one axis (xLL and xSize, or yLL and ySize).
// GMT reads Surfer and ESRI ASCII grids itself.
struct SurferAxis {
  double low = 0, size = 0;
};
SurferAxis PlaceSurferAxis(const NodeAxis& axis);

// An ESRI ASCII grid's header: the south-west node and one cell size for
// both axes. Where no cell keeps both axes' nodes inside GMT's limits, the
// one that keeps more.
struct AsciiGridPlace {
  double west = 0, south = 0, cell = 0;
};
AsciiGridPlace PlaceAsciiGrid(const NodeAxis& x, const NodeAxis& y);

// The nodes of `rows` rows of `grid` from row `firstRow` (0: the north row)
// as the DTM text's header gives them (Xmin, Ymax, Dx and Dy to 15
// digits): the coordinates a client samples a raster at, the same for a
// raster of a grid run and one exported from its DTM text.
struct GridNodes {
  NodeAxis columns, rows;
};
GridNodes NodesOfDtmText(const GridShape& grid, int64_t firstRow, int32_t rows);

// The limits GMT keeps for an axis of a grid given by its lowest and highest
// node and spacing, after its check; for tests and for the writers' own
// checks.
struct GmtLimits {
  double low = 0, high = 0;
};
GmtLimits GmtKeptLimits(double low, double high, double spacing);

}  // namespace dtm
