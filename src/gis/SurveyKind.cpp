#include "gis/SurveyKind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "survey/LasReader.h"
#include "survey/PointTable.h"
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

// The kinds of layer their names say, as a user calls them.
struct NamedKind {
  const char* extension;
  const char* kind;
};
constexpr NamedKind kNamedKinds[] = {
    {".gpkg", "GeoPackage"}, {".shp", "Shapefile"}, {".geojson", "GeoJSON"}, {".json", "GeoJSON"},
    {".dxf", "DXF"},         {".kml", "KML"},       {".gml", "GML"},         {".fgb", "FlatGeobuf"},
    {".sqlite", "SQLite"},   {".gpx", "GPX"},       {".tab", "MapInfo"},     {".mif", "MapInfo"}};

std::string FirstBytes(const std::string& path, size_t count) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string head(count, '\0');
  size_t used = 0;
  while (used < head.size()) {
    const ssize_t got = ::read(fd, head.data() + used, head.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<size_t>(got);
  }
  ::close(fd);
  head.resize(used);
  return head;
}

// The kind the first bytes say; empty when they say none.
std::string KindOfBytes(std::string_view head) {
  if (head.starts_with(std::string_view("SQLite format 3\0", 16))) {
    // A GeoPackage says so in the header's application id (offset 68).
    if (head.size() >= 72) {
      const std::string_view id = head.substr(68, 4);
      if (id == "GPKG" || id == "GP10" || id == "GP11") return "GeoPackage";
    }
    return "SQLite";
  }
  if (head.size() >= 4 && std::memcmp(head.data(), "\x00\x00\x27\x0a", 4) == 0) return "Shapefile";
  if (head.starts_with("fgb\x03")) return "FlatGeobuf";
  if (head.starts_with("AutoCAD Binary DXF")) return "DXF";
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  const size_t solid = head.find_first_not_of(" \t\r\n");
  if (solid == std::string_view::npos) return {};
  head.remove_prefix(solid);
  if (head.starts_with("{")) return "GeoJSON";
  if (head.starts_with("<")) {
    if (head.find("<kml") != std::string_view::npos) return "KML";
    if (head.find("<gpx") != std::string_view::npos) return "GPX";
    if (head.find("gml") != std::string_view::npos) return "GML";
    if (head.starts_with("<?xml")) return "XML";
    return {};
  }
  // An ASCII DXF begins with group code 0 and a SECTION.
  if (head.starts_with("0")) {
    std::string_view rest = head.substr(1);
    const size_t next = rest.find_first_not_of(" \t\r\n");
    if (next != std::string_view::npos && next > 0 && rest.substr(next).starts_with("SECTION")) return "DXF";
  }
  return {};
}

}  // namespace

std::string GisLayerKind(const std::string& path) {
  // Standard input is a coordinate file or a table, even when a file was
  // put there.
  if (path == "/dev/stdin" || path == "-") return {};
  const std::string bytes = KindOfBytes(FirstBytes(path, 1024));
  // The bytes tell best, but for a header cut off before it says which
  // kind of SQLite file it is (a GeoPackage's first 68 bytes are any
  // SQLite file's).
  if (!bytes.empty() && bytes != "SQLite") return bytes;
  const std::string extension = ExtensionOf(path);
  for (const NamedKind& named : kNamedKinds)
    if (extension == named.extension) return named.kind;
  return bytes;
}

bool MayBeVectorLayer(const std::string& path, bool asVector) {
  const std::string extension = ExtensionOf(path);
  return asVector || extension == ".csv" ||
         std::find(std::begin(kVectorExtensions), std::end(kVectorExtensions), extension) != std::end(kVectorExtensions);
}

SurveyKind SurveyKindOf(const std::string& path, bool asTable, bool asVector) {
  if (IsLasFile(path)) return SurveyKind::Las;
  if (MayBeVectorLayer(path, asVector) && OpensAsVector(path)) return SurveyKind::Vector;
  if (asTable) return SurveyKind::Table;
  // A layer GDAL cannot open (cut short, damaged, a part missing) is still
  // a layer: read as a coordinate file it was "line 1: the point number
  // "{" is not a number", read as a table "UTF-16 text".
  if (!GisLayerKind(path).empty()) return SurveyKind::Vector;
  if (LooksLikePointTable(path)) return SurveyKind::Table;
  return SurveyKind::Coordinates;
}

}  // namespace dtm
