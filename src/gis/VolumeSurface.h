#pragma once
// A surface for volumes and control checks: the elevations of a DTM text or
// of band 1 of a raster, held as doubles on their nodes (a raster's pixel
// centres, where the raster writer puts a grid's nodes), NaN where the
// surface is empty: a raster's nodata, or a DTM text's node whose block held
// no point (known only from the database the text was made from).
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gis/Contours.h"  // NodataRows

namespace dtm {

class DtmTextReader;
class Platform;

struct NodeSurface {
  int32_t rows = 0, columns = 0;
  double west = 0, north = 0;  // the north-west node
  double dx = 0, dy = 0;       // node spacings, both positive
  std::vector<double> z;       // row by row from the north; NaN: empty
  std::string crsWkt;          // empty: none known
  std::string source;          // the file, for messages
  // False for a DTM text read without its database: its empty nodes hold
  // Zmin like any other and cannot be told apart.
  bool emptyKnown = true;
  int64_t emptyNodes = 0;

  double X(double column) const { return west + column * dx; }
  double Y(double row) const { return north - row * dy; }
  double At(int32_t row, int32_t column) const { return z[static_cast<size_t>(row) * columns + column]; }
  // Bilinear between the four nodes around (x, y); NaN outside the nodes'
  // extent or where a node that weighs in is empty. A point on a node or
  // on a line between two nodes needs only those.
  double Bilinear(double x, double y) const;
  // The outer edges of the nodes' cells (half a spacing beyond the nodes).
  double West() const { return west - dx / 2; }
  double East() const { return west + (columns - 0.5) * dx; }
  double North() const { return north + dy / 2; }
  double South() const { return north - (rows - 0.5) * dy; }
};

// The surface of the DTM text `reader` has opened (its header read);
// `nodata` (may be empty) flags the nodes with no point in their block.
// Throws Failure, Cancelled.
NodeSurface NodeSurfaceOfDtmText(DtmTextReader& reader, const NodataRows& nodata, Platform& platform);
// The surface of band 1 of a raster GDAL opens, its nodata respected, held
// to the size guard `maxNodes` (GridSizeGuard.h). Throws Failure, Cancelled.
NodeSurface NodeSurfaceOfRaster(const std::string& path, Platform& platform, int64_t maxNodes);

}  // namespace dtm
