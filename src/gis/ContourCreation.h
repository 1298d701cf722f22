#pragma once
// The creation options of a contour file (`contours --co NAME=VALUE`), each
// handed to GDAL as what its driver takes it for: a layer creation option
// (GeoJSON's RFC7946, GeoPackage's SPATIAL_INDEX) or a dataset creation
// option (DXF's HEADER). An option the driver takes as neither, or a value
// it does not know, is refused: GDAL would only warn and write the file
// without it.
#include <cpl_string.h>

#include <string>
#include <vector>

namespace dtm {

struct ContourCreation {
  CPLStringList dataset, layer;
};

// Throws Failure naming `path` and the option.
ContourCreation ContourCreationOptions(const std::string& driver, const std::vector<std::string>& given,
                                       const std::string& path);

}  // namespace dtm
