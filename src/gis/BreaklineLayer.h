#pragma once
// Breaklines from a GIS layer, read through GDAL/OGR: the 3D lines of a
// GeoPackage, Shapefile, GeoJSON or DXF (polylines and 3D polylines), each
// line string (or each part of a multiline) one breakline, a polygon's
// rings closed lines. Every vertex needs its elevation: a layer of 2D lines
// is refused, as a breakline without heights would pin the surface to 0.
#include <string>
#include <vector>

#include "methods/tin/DelaunaySurface.h"

namespace dtm {

// The breaklines of `path`, every layer with line geometries (DXF keeps
// all its entities in one), named "feature FID of FILE" for messages.
// Throws Failure naming the file and the feature for a line without
// elevations or a file that holds no lines.
std::vector<Breakline> ReadBreaklines(const std::string& path);

}  // namespace dtm
