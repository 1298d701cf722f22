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

// --format, --type, --nodata and --co of a raster output; each one needs
// the option `needs` when that is given. A format or type GDAL cannot
// write is a usage error.
void AddRasterFormatOptions(CLI::App& app, RasterOptions& raster, CLI::Option* needs = nullptr);

// --raster OUT with the options above and --fill-empty, for the commands
// that run a grid. Returns the --raster option.
CLI::Option* AddRasterOptions(CLI::App& app, RasterOptions& raster);

// --crs TEXT into `crs`.
CLI::Option* AddCrsOption(CLI::App& app, std::string& crs, const std::string& help);

}  // namespace dtm
