/*
 * Registers command line options for rasters, decimal numbers, the search block and the coordinate
 * system, and words the summary lines that go with them. The functions bind options to variables
 * the caller owns, so those must outlive the parse. Values are checked while CLI11 parses, which
 * turns a bad one into a usage error before the command runs. Returned option pointers let a
 * caller add dependencies or ask whether an option was given.
 */
#include "cli/RasterOutput.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <optional>

#include "cli/CliCommon.h"
#include "database/GridSizeGuard.h"
#include "database/PointDatabase.h"
#include "gis/Contours.h"
#include "gis/Crs.h"
#include "grid/EmptyBlocks.h"
#include "interactive/CreateGrid.h"
#include "formats/RunRecord.h"
#include "base/Numbers.h"
#include "base/Printable.h"
#include "interactive/ProgramState.h"

namespace dtm {

void AddRasterFormatOptions(CLI::App& app, RasterOptions& raster, CLI::Option* needs) {
  std::string formats;
  // Built from the same list of names for the help and the error message. The validator below
  // copies the string, because it runs during the parse, after this function has returned.
  for (const std::string& name : RasterFormatNames()) formats += (formats.empty() ? "" : ", ") + name;
  // With a null `needs` the option stands alone; otherwise CLI11 refuses it unless `needs` is
  // given too.
  auto after = [needs](CLI::Option* option) { return needs ? option->needs(needs) : option; };
  after(app.add_option("--format", raster.format, "Raster format: " + formats + " (default: from the extension)"))
      ->type_name("F")
      ->check(CLI::Validator(
          [formats](std::string& text) -> std::string {
            if (text.empty()) return "needs a value, not an empty text";
            return RasterFormatOf("", text) ? std::string()
                                            : "unknown raster format " + text + "; the formats are " + formats;
          },
          ""));
  after(app.add_option_function<std::string>(
            "--type",
            [&raster](const std::string& text) {
              // CLI11 runs the check below before this callback, so the text is one of the two
              // names in some letter case. Lowering it makes "FLOAT64" select Float64, and what
              // remains can only be Float32.
              raster.type = CLI::detail::to_lower(text) == "float64" ? RasterType::Float64 : RasterType::Float32;
            },
            "Raster data type: Float32 (default) or Float64"))
      ->type_name("T")
      ->check(Unnamed(CLI::IsMember({"Float32", "Float64"}, CLI::ignore_case)));
  after(app.add_option("--nodata", raster.nodata, "Raster value of nodes with no point in their block (default -9999)"))
      ->type_name("V")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            std::optional<double> value = ParseDecimal(text);
            return value && std::isfinite(*value) ? std::string() : "must be a finite number, not " + text;
          },
          ""));
  after(AddCreationOptions(app, raster.creationOptions,
                           "GDAL creation option NAME=VALUE for the raster, over the defaults (GeoTIFF: TILED=YES "
                           "COMPRESS=DEFLATE PREDICTOR=3 BIGTIFF=IF_SAFER NUM_THREADS=ALL_CPUS); may be given "
                           "several times. An option or value the format does not take is refused"));
}

CLI::Option* AddRasterOptions(CLI::App& app, RasterOptions& raster) {
  // The format options and --fill-empty hang on this option, so giving one of them without
  // --raster is a usage error. It is returned so that a command can tie further options to it, as
  // merge does with --crs.
  CLI::Option* path =
      app.add_option("--raster", raster.path,
                     "Also write the full-precision estimates to this raster, in the format its extension says "
                     "(.tif or .tiff GeoTIFF, .asc, .xyz, .grd) or --format gives; pixels are centred on the nodes")
          ->type_name("OUT");
  AddRasterFormatOptions(app, raster, path);
  app.add_flag("--fill-empty", raster.fillEmpty,
               "Give nodes with no point in their block the survey's lowest elevation, as the DTM text does, "
               "instead of nodata")
      ->needs(path);
  return path;
}

namespace {

// The range check applied after a number is known to be finite: with kPositive 0 is refused, with
// kNonNegative 0 passes and -5 is refused, with kAny both pass.
enum class DecimalBound { kAny, kPositive, kNonNegative };

CLI::Option* DecimalOption(CLI::App& app, const std::string& name, double& value, DecimalBound bound,
                           const std::string& help) {
  // The callback dereferences the parse result without a test. That relies on the validator below
  // having accepted the same text through the same ParseDecimal, so the two must keep using one
  // parser.
  return app
      .add_option_function<std::string>(
          name, [&value](const std::string& text) { value = *ParseDecimal(text); }, help)
      ->check(CLI::Validator(
          [bound](std::string& text) -> std::string {
            std::optional<double> number = ParseDecimal(text);
            // This comes first because the lines below dereference `number`, and so that an
            // infinity, which is above 0, cannot pass as a positive value.
            if (!number || !std::isfinite(*number)) return "must be a finite number, not " + text;
            if (bound == DecimalBound::kPositive && !(*number > 0)) return "must be greater than 0, not " + text;
            if (bound == DecimalBound::kNonNegative && !(*number >= 0)) return "must be 0 or more, not " + text;
            return {};
          },
          ""));
}

}  // namespace

CLI::Option* AddDecimalOption(CLI::App& app, const std::string& name, double& value, bool positive,
                              const std::string& help) {
  // Without `positive` there is no lower bound at all, so negative numbers pass; a caller that
  // wants 0 but nothing below it uses AddNonNegativeDecimalOption.
  return DecimalOption(app, name, value, positive ? DecimalBound::kPositive : DecimalBound::kAny, help);
}

CLI::Option* AddNonNegativeDecimalOption(CLI::App& app, const std::string& name, double& value,
                                         const std::string& help) {
  return DecimalOption(app, name, value, DecimalBound::kNonNegative, help);
}

CLI::Option* AddDatabaseOptions(CLI::App& app, std::string& db, int32_t& block, const std::string& help) {
  CLI::Option* database = app.add_option("--db", db, help)->type_name("DB");
  // The emptied default text keeps the help from showing the initial value of `block` as the
  // default, since the default depends on the DTM's run record. The returned option is the one to
  // hand to GivenBlock.
  return AddBlockOption(app, block,
                        "With --db: the cells on a side of the search block the DTM was computed with (grid "
                        "--block), for the nodes whose block holds no point (default: the one in the DTM's run "
                        "record DTM.run, else 4)")
      ->default_str("")
      ->needs(database);
}

std::optional<int32_t> GivenBlock(const CLI::Option* option, int32_t block) {
  // Goes by the option's count, not by the value, since `block` holds a number either way. With
  // `block` starting at 4, leaving out --block gives nullopt, while an explicit --block 4 gives 4.
  // A null option counts as not given.
  return option && option->count() > 0 ? std::optional<int32_t>(block) : std::nullopt;
}

std::string EmptyNodesUnknownLine() {
  return "empty nodes    not known: without --db, a node whose block held no point holds the lowest elevation "
         "and counts as ground; give --db DB, the database the DTM was made from, to leave them out\n";
}

std::string CrsBesideLine(const std::string& file, const std::string& format) {
  const bool dxf = format == "DXF";
  // The leading 15 spaces line the text up under the value column of the "coordinates" line that
  // PrintRasterCrsBeside prints first. The file name goes through EscapeControls, so control
  // characters in it do not reach the terminal raw.
  return "               in " + EscapeControls(file) + " beside it: " + format +
         " has no place for a coordinate system; " +
         (dxf ? "ArcGIS and Global Mapper read it from there, GDAL and QGIS do not"
              : "GDAL reads it from there, and so do QGIS, R and SAGA through GDAL; GMT does not") +
         "\n";
}

void PrintRasterCrsBeside(std::ostream& out, const RasterWriter& raster) {
  // An empty name means that no coordinate system file was written beside the raster, so there is
  // nothing to explain.
  if (raster.CrsFile().empty()) return;
  out << "coordinates    " << CrsShownName(raster.CrsWktUsed()) << '\n'
      << CrsBesideLine(raster.CrsFile(), raster.Format()) << std::flush;
}

CLI::Option* AddCrsOption(CLI::App& app, std::string& crs, const std::string& help) {
  // The text is stored as typed, with no check attached here, so this option itself does not
  // refuse an unknown coordinate system.
  return app.add_option("--crs", crs, help)->type_name("CRS");
}

}  // namespace dtm
