// What kind of survey a file holds, told by its name and its first bytes:
// a layer that GDAL cannot open is still a layer, and a layer under a name
// that says nothing is read as one.
#include <gtest/gtest.h>

#include <string>

#include "gis/SurveyKind.h"
#include "support/TempDir.h"

namespace dtm {
namespace {

// A SQLite header of 100 bytes, with `application` at offset 68.
std::string SqliteHeader(const std::string& application) {
  std::string header("SQLite format 3\0", 16);
  header.resize(100, '\0');
  header.replace(68, application.size(), application);
  return header;
}

TEST(SurveyKind, LayersAreToldByTheirFirstBytesOrElseTheirName) {
  const struct {
    const char* name;
    std::string bytes;
    const char* kind;  // GisLayerKind
    SurveyKind survey;
  } cases[] = {
      {"a.txt", "1,480000,4210000,150.25\n0,0,0,0\n", "", SurveyKind::Coordinates},
      {"a.txt", "0,0,0,0\n", "", SurveyKind::Coordinates},
      {"a.csv", "Point,E,N,H\n1,2,3,4\n", "", SurveyKind::Table},
      // Cut short or damaged, so GDAL opens none of them.
      {"a.txt", SqliteHeader("GPKG"), "GeoPackage", SurveyKind::Vector},
      {"a.txt", SqliteHeader("GP11"), "GeoPackage", SurveyKind::Vector},
      {"a.db", SqliteHeader(""), "SQLite", SurveyKind::Vector},
      {"a.gpkg", SqliteHeader("GPKG").substr(0, 50), "GeoPackage", SurveyKind::Vector},
      {"a.gpkg", "", "GeoPackage", SurveyKind::Vector},
      {"a.txt", "\xEF\xBB\xBF\n  {\"type\": \"FeatureCollection\", \"feat", "GeoJSON", SurveyKind::Vector},
      {"a.json", "{\"type\": \"Featu", "GeoJSON", SurveyKind::Vector},
      {"a.txt", "  0\r\nSECTION\r\n  2\r\nHEADER\r\n  9\r\n", "DXF", SurveyKind::Vector},
      {"a.dxf", "garbage", "DXF", SurveyKind::Vector},
      {"a.txt", std::string("\x00\x00\x27\x0a\x00\x00", 6), "Shapefile", SurveyKind::Vector},
      {"a.shp", "", "Shapefile", SurveyKind::Vector},
      {"a.txt", "<?xml version=\"1.0\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">", "KML",
       SurveyKind::Vector},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " holding " + c.bytes.substr(0, 20));
    const std::string path = dir.File(c.name);
    testing::WriteFile(path, c.bytes);
    EXPECT_EQ(GisLayerKind(path), c.kind);
    EXPECT_EQ(SurveyKindOf(path), c.survey);
  }
  // Standard input stays what it is documented to be, whatever was put there.
  EXPECT_EQ(GisLayerKind("/dev/stdin"), "");
  EXPECT_EQ(GisLayerKind(dir.File("missing.txt")), "");
}

}  // namespace
}  // namespace dtm
