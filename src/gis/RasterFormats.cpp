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
constexpr const char* kFormats[] = {"GTiff", "COG", "AAIGrid", "XYZ", "GS7BG"};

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
  return std::string("GTiff");
}

}  // namespace dtm
