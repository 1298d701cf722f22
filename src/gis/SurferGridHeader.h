#pragma once
// The placement in a Surfer 7 grid's header.
//
// GDAL writes a Surfer 7 grid's lowest node and spacing from the
// geotransform with arithmetic of its own ((right - left) / (columns - 1)),
// whose results lie too far apart in their last digits for GMT to keep
// every node inside the grid (see GmtPlacement.h). So the four numbers are
// written over GDAL's with the values chosen for GMT, which GDAL reads back
// as the same pixel centres. (A Surfer 6 grid holds its outer nodes and GMT
// divides the spacing from them itself: the spacings those two numbers can
// give lie as far apart, so that format keeps GDAL's header.)
#include <cstdint>
#include <string>

#include "gis/GmtPlacement.h"

namespace dtm {

// Writes `x` and `y` (xLL, xSize; yLL, ySize) into the header of the
// Surfer 7 grid GDAL wrote at `path`, after checking that the header is
// the one GDAL writes for `rows` x `columns` nodes. `shown` names the
// raster in messages. Throws Failure.
void PlaceSurfer7Header(const std::string& path, int32_t rows, int32_t columns, const SurferAxis& x,
                        const SurferAxis& y, const std::string& shown);

}  // namespace dtm
