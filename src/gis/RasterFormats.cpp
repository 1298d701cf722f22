// The raster formats by name and by extension. No GDAL here: the command
// line's help and option checks name them in every run, and the dtmgrid
// that does not load GDAL runs those too.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "gis/RasterWriter.h"

namespace dtm {

namespace {

// GDAL's driver names, in the order the help lists them.
// GSBG, Surfer 6, only by name: .grd stays Surfer 7, which keeps doubles, but
// some readers (SAGA's Surfer import among them) know only Surfer 6.
constexpr const char* kFormats[] = {"GTiff", "COG", "AAIGrid", "XYZ", "GS7BG", "GSBG"};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::vector<std::string> RasterFormatNames() {
  std::vector<std::string> names;
  for (const char* driver : kFormats) names.emplace_back(driver);
  return names;
}

std::optional<std::string> RasterFormatOf(const std::string& path, const std::string& explicitName) {
  if (!explicitName.empty()) {
    for (const char* driver : kFormats)
      if (Lower(explicitName) == Lower(driver)) return std::string(driver);
    if (Lower(explicitName) == "geotiff") return std::string("GTiff");
    return std::nullopt;
  }
  const std::string extension = Lower(std::filesystem::path(path).extension().string());
  if (extension == ".asc") return std::string("AAIGrid");
  if (extension == ".xyz") return std::string("XYZ");
  if (extension == ".grd") return std::string("GS7BG");
  if (extension == ".tif" || extension == ".tiff") return std::string("GTiff");
  // A .png or a name without an extension was once written as a GeoTIFF
  // under that name, which no program then opened for what it said it was.
  return std::nullopt;
}

std::string RasterFormatChoices() {
  std::string names;
  for (const char* driver : kFormats) names += std::string(names.empty() ? "" : ", ") + driver;
  return "name it .tif or .tiff (GeoTIFF), .asc (ESRI ASCII grid), .xyz (XYZ) or .grd (Surfer 7 binary grid; "
         "--format GSBG for Surfer 6), "
         "or give the format (" + names + ")";
}

std::vector<std::string> RasterSideFiles(const std::string& path, const std::string& driver) {
  std::vector<std::string> sides;
  if (driver == "AAIGrid") sides.push_back(std::filesystem::path(path).replace_extension(".prj").string());
  sides.push_back(path + ".aux.xml");
  // External overviews and mask that a GIS built for an old raster: GDAL
  // and the programs on it take them for any raster of that name, so the
  // new one would be drawn from the old pixels when zoomed out, or masked
  // by the old holes.
  sides.push_back(path + ".ovr");
  sides.push_back(path + ".msk");
  return sides;
}

}  // namespace dtm
