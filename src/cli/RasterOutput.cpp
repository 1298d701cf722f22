#include "cli/RasterOutput.h"

#include <CLI/CLI.hpp>
#include <cmath>

namespace dtm {

CLI::Option* AddRasterOptions(CLI::App& app, RasterOptions& raster) {
  std::string formats;
  for (const std::string& name : RasterFormatNames()) formats += (formats.empty() ? "" : ", ") + name;
  CLI::Option* path =
      app.add_option("--raster", raster.path,
                     "Also write the full-precision estimates to this raster (GeoTIFF unless the extension "
                     "says .asc, .xyz or .grd, or --format says otherwise); pixels are centred on the nodes")
          ->type_name("OUT");
  app.add_option("--format", raster.format, "Raster format: " + formats + " (default: from the extension)")
      ->type_name("F")
      ->needs(path)
      ->check(CLI::Validator(
          [formats](std::string& text) -> std::string {
            return RasterFormatOf("", text) ? std::string()
                                            : "unknown raster format " + text + "; the formats are " + formats;
          },
          ""));
  app.add_option_function<std::string>(
         "--type",
         [&raster](const std::string& text) {
           raster.type = CLI::detail::to_lower(text) == "float64" ? RasterType::Float64 : RasterType::Float32;
         },
         "Raster data type: Float32 (default) or Float64")
      ->type_name("T")
      ->needs(path)
      ->check(CLI::IsMember({"Float32", "Float64"}, CLI::ignore_case));
  app.add_option("--nodata", raster.nodata, "Raster value of nodes with no point in their block (default -9999)")
      ->type_name("V")
      ->needs(path)
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            return end != text.c_str() && *end == '\0' && std::isfinite(value) ? std::string()
                                                                               : "must be a finite number, not " + text;
          },
          ""));
  app.add_flag("--fill-empty", raster.fillEmpty,
               "Give nodes with no point in their block the survey's lowest elevation, as the DTM text does, "
               "instead of nodata")
      ->needs(path);
  app.add_option("--co", raster.creationOptions,
                 "GDAL creation option NAME=VALUE for the raster, over the defaults (GeoTIFF: TILED=YES "
                 "COMPRESS=DEFLATE PREDICTOR=3 BIGTIFF=IF_SAFER NUM_THREADS=ALL_CPUS); may be given several times")
      ->type_name("NAME=VALUE")
      ->allow_extra_args(false)
      ->needs(path)
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            const size_t equals = text.find('=');
            return equals != std::string::npos && equals > 0 ? std::string() : "must be NAME=VALUE, not " + text;
          },
          ""));
  return path;
}

CLI::Option* AddCrsOption(CLI::App& app, std::string& crs, const std::string& help) {
  return app.add_option("--crs", crs, help)->type_name("CRS");
}

}  // namespace dtm
