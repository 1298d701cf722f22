#pragma once
// The raster options of the commands that run a grid (grid, dtm) and the
// coordinate system option they share with build.
#include <memory>
#include <string>

#include "gis/RasterWriter.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace dtm {

// --raster OUT, --format, --type, --nodata, --fill-empty, --co; a format or
// type GDAL cannot write is a usage error. Returns the --raster option.
CLI::Option* AddRasterOptions(CLI::App& app, RasterOptions& raster);

// --crs TEXT into `crs`.
CLI::Option* AddCrsOption(CLI::App& app, std::string& crs, const std::string& help);

}  // namespace dtm
