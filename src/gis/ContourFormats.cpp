// The contour formats by name and by extension, and the phases a contour
// run reports. No GDAL here: the command line's help, its option checks and
// its progress plan use them in every run, also in the dtmgrid that does
// not load GDAL.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "gis/Contours.h"

namespace dtm {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::vector<std::string> ContourFormatNames() { return {"GPKG", "ESRI Shapefile", "GeoJSON", "DXF"}; }

std::optional<std::string> ContourFormatOf(const std::string& path, const std::string& explicitName) {
  if (!explicitName.empty()) {
    for (const std::string& name : ContourFormatNames())
      if (Lower(name) == Lower(explicitName)) return name;
    return std::nullopt;
  }
  const std::string extension = Lower(std::filesystem::path(path).extension().string());
  if (extension == ".shp") return "ESRI Shapefile";
  if (extension == ".geojson" || extension == ".json") return "GeoJSON";
  if (extension == ".dxf") return "DXF";
  if (extension == ".gpkg") return "GPKG";
  return std::nullopt;
}

std::vector<std::string> GeoPackageSideFiles(const std::string& path) {
  return {path + "-wal", path + "-shm", path + "-journal"};
}

std::vector<std::string> ContourSideFiles(const std::string& path, const std::string& driver) {
  if (driver == "GPKG") return GeoPackageSideFiles(path);
  std::vector<std::string> sides;
  // A DXF drawing has no place for a coordinate system; ArcGIS and Global
  // Mapper read it from a .prj of the drawing's name.
  if (driver == "DXF") return {std::filesystem::path(path).replace_extension(".prj").string()};
  if (driver != "ESRI Shapefile") return sides;
  for (const char* part : {".shx", ".dbf", ".prj", ".cpg", ".qix", ".sbn", ".sbx", ".qpj"})
    sides.push_back(std::filesystem::path(path).replace_extension(part).string());
  return sides;
}

std::string ContourFormatChoices() {
  std::string names;
  for (const std::string& name : ContourFormatNames()) names += (names.empty() ? "" : ", ") + name;
  return "name it .gpkg (GeoPackage), .shp (Shapefile), .geojson or .json (GeoJSON) or .dxf (DXF), or give the "
         "format (" + names + ")";
}

const std::vector<PhaseShare>& ContourPhases() {
  static const std::vector<PhaseShare> phases{
      // "Reading the DTM text" or "Reading the raster": one or the other.
      {"Reading the database", 0.05}, {"Reading the ", 0.3}, {"Tracing contours", 0.4},
      {"Writing contours", 0.25}};
  return phases;
}

}  // namespace dtm
