#include "gis/SurveyKind.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "database/LasReader.h"
#include "database/PointTable.h"
#include "gis/VectorPoints.h"

namespace dtm {

namespace {

const char* const kVectorExtensions[] = {".gpkg", ".shp", ".geojson", ".json", ".dxf", ".kml",
                                         ".gml",  ".fgb", ".sqlite",  ".gpx",  ".tab", ".mif"};

std::string ExtensionOf(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

}  // namespace

bool MayBeVectorLayer(const std::string& path, bool asVector) {
  const std::string extension = ExtensionOf(path);
  return asVector || extension == ".csv" ||
         std::find(std::begin(kVectorExtensions), std::end(kVectorExtensions), extension) != std::end(kVectorExtensions);
}

SurveyKind SurveyKindOf(const std::string& path, bool asTable, bool asVector) {
  if (IsLasFile(path)) return SurveyKind::Las;
  if (MayBeVectorLayer(path, asVector) && OpensAsVector(path)) return SurveyKind::Vector;
  if (asTable || LooksLikePointTable(path)) return SurveyKind::Table;
  return SurveyKind::Coordinates;
}

}  // namespace dtm
