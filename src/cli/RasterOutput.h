#pragma once
// The raster options of the commands that run a grid (grid, dtm) and the
// options the GIS commands share: the coordinate system (also build's), and
// decimal numbers.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "gis/RasterWriter.h"
#include "formats/DtmTextReader.h"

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

// A decimal number option read as coordinate fields are (ParseDecimal);
// anything else, an infinity, or with `positive` a number not above 0, is
// a usage error.
CLI::Option* AddDecimalOption(CLI::App& app, const std::string& name, double& value, bool positive,
                              const std::string& help);
// The same, where 0 is allowed and a number below it is a usage error.
CLI::Option* AddNonNegativeDecimalOption(CLI::App& app, const std::string& name, double& value,
                                         const std::string& help);


// --db DB with `help`, and --block N beside it: the search block the DTM
// was computed with, for the nodes whose block holds no point.
// Returns the --block option, whose count says whether it was given.
CLI::Option* AddDatabaseOptions(CLI::App& app, std::string& db, int32_t& block, const std::string& help);
// The --block given, or nullopt.
std::optional<int32_t> GivenBlock(const CLI::Option* option, int32_t block);

// The summary line of a command that read a DTM text without --db: its
// nodes whose block held no point hold the lowest elevation, so they are
// drawn, exported or contoured as ground (pits at the edges and in gaps).
// Ends with a line break.
std::string EmptyNodesUnknownLine();

// The summary line of an output whose format has no place for a
// coordinate system, which went into `file` beside it: which readers take
// it from there. Ends with a line break.
std::string CrsBesideLine(const std::string& file, const std::string& format);
// "coordinates ..." and that line for a raster written in such a format
// (XYZ, Surfer), nothing for the others.
void PrintRasterCrsBeside(std::ostream& out, const RasterWriter& raster);

// --crs TEXT into `crs`.
CLI::Option* AddCrsOption(CLI::App& app, std::string& crs, const std::string& help);

}  // namespace dtm
