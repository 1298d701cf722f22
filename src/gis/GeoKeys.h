#pragma once
// A coordinate system given as GeoTIFF keys, as LAS 1.0 to 1.3 files keep
// it, turned into WKT by libgeotiff and GDAL.
#include <string>

#include "survey/PointSource.h"

namespace dtm {

// The WKT of the system the keys define (ProjectedCSTypeGeoKey 3072:
// EPSG:3072), or empty when they define none GDAL knows.
std::string GeoKeysWkt(const GeoTiffKeys& keys);

}  // namespace dtm
