#pragma once
// The header of an ESRI ASCII grid placed on its nodes.
//
// GDAL writes an ASCII grid with `xllcorner`/`yllcorner`, the outer corner
// of the south-west cell. GDAL reads that back as we mean it, but GMT takes
// a grid given by corners as pixel-registered and one given by centres as
// gridline-registered, and our values belong to nodes (the GeoTIFF and the
// Surfer grid are gridline in GMT). So the corners are turned into the
// south-west node itself, `xllcenter`/`yllcenter`, which GDAL, QGIS and GMT
// all read as the same nodes.
#include <string>

namespace dtm {

// Rewrites the header of the ASCII grid GDAL wrote at `path`: `xllcorner`
// and `yllcorner` become `xllcenter` (`west`, the south-west node's easting)
// and `yllcenter` (`south`, its northing), and `cellsize` is `cell`, each
// with the digits that give back the same double. The body is copied as it
// is. `shown` names the raster in messages. Throws Failure.
void CentreAsciiGridHeader(const std::string& path, double west, double south, double cell, const std::string& shown);

}  // namespace dtm
