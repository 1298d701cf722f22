// Breaklines read from the GIS formats a surveyor's CAD or GIS writes,
// each written here by GDAL's own driver and read back.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <string>
#include <vector>

#include "base/Failure.h"
#include "gis/BreaklineLayer.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

// Builds a vector file through the named GDAL driver, with one feature for each WKT string in the
// order given. It returns void because the ASSERT macros leave by a plain return; a failed one
// ends only this helper, not the test that called it.
void WriteLines(const std::string& path, const char* driverName, OGRwkbGeometryType type,
                const std::vector<std::string>& wkts) {
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName);
  ASSERT_NE(driver, nullptr) << driverName;
  // Zero width, height and bands with GDT_Unknown ask the driver for a dataset without raster
  // data, which is how GDAL creates vector files.
  GDALDataset* ds = driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  ASSERT_NE(ds, nullptr) << path;
  OGRLayer* layer = ds->CreateLayer("breaklines", nullptr, type, nullptr);
  ASSERT_NE(layer, nullptr);
  for (const std::string& wkt : wkts) {
    OGRFeature feature(layer->GetLayerDefn());
    OGRGeometry* geometry = nullptr;
    ASSERT_EQ(OGRERR_NONE, OGRGeometryFactory::createFromWkt(wkt.c_str(), nullptr, &geometry)) << wkt;
    // The feature takes ownership of the geometry and frees it at the end of each pass, so it must
    // not be destroyed here as well.
    feature.SetGeometryDirectly(geometry);
    ASSERT_EQ(OGRERR_NONE, layer->CreateFeature(&feature)) << wkt;
  }
  // Closing writes out what the driver still buffers, so it has to come before the file is opened
  // for reading.
  GDALClose(ds);
}

// One file to write and what reading it must give. An empty `vertices` selects the refusal branch
// of the test, and only then is `message` looked at.
struct LayerCase {
  const char* name;
  const char* driver;
  const char* file;
  OGRwkbGeometryType type;
  std::vector<std::string> wkts;
  std::vector<size_t> vertices;  // of each line read; empty: refused
  std::string message;           // part of the refusal
};

class BreaklineLayerTest : public ::testing::TestWithParam<LayerCase> {};

TEST_P(BreaklineLayerTest, ReadsTheLinesWithTheirElevations) {
  const LayerCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File(c.file);
  WriteLines(path, c.driver, c.type, c.wkts);
  if (c.vertices.empty()) {
    try {
      ReadBreaklines(path);
      // Reached only if nothing was thrown. An exception of another type passes the catch below
      // and fails the test too.
      FAIL() << "read";
    } catch (const Failure& f) {
      EXPECT_NE(std::string(f.what()).find(c.message), std::string::npos) << f.what();
    }
    return;
  }
  const std::vector<Breakline> lines = ReadBreaklines(path);
  ASSERT_EQ(lines.size(), c.vertices.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].vertices.size(), c.vertices[i]) << lines[i].name;
    EXPECT_NE(lines[i].name.find(c.file), std::string::npos) << lines[i].name;
  }
  // The first vertex of the first line is at 1000, 2000, 10.5 in every case.
  EXPECT_EQ(lines[0].vertices[0].x, 1000);
  EXPECT_EQ(lines[0].vertices[0].y, 2000);
  // Exact comparison works because 10.5, like 1000 and 2000, has an exact double value.
  EXPECT_EQ(lines[0].vertices[0].z, 10.5);
}

// `vertices` counts lines, not features: the single multiline feature gives two lines, {2, 3}, and
// the polygon's ring gives one line of 4, its repeated closing point included.
INSTANTIATE_TEST_SUITE_P(
    Formats, BreaklineLayerTest,
    ::testing::Values(
        LayerCase{"geopackage", "GPKG", "ditch.gpkg", wkbLineString25D,
                  {"LINESTRING Z (1000 2000 10.5,1010 2000 10,1020 2005 9.5)", "LINESTRING Z (1000 2010 11,1020 2010 11)"},
                  {3, 2}, ""},
        LayerCase{"geojsonMultiline", "GeoJSON", "ditch.geojson", wkbMultiLineString25D,
                  {"MULTILINESTRING Z ((1000 2000 10.5,1010 2000 10),(1000 2010 11,1005 2010 11,1010 2010 11))"},
                  {2, 3}, ""},
        LayerCase{"shapefile", "ESRI Shapefile", "ditch.shp", wkbLineString25D,
                  {"LINESTRING Z (1000 2000 10.5,1010 2000 10)"}, {2}, ""},
        LayerCase{"dxf3dPolyline", "DXF", "ditch.dxf", wkbUnknown,
                  {"LINESTRING Z (1000 2000 10.5,1010 2000 10,1020 2000 9)"}, {3}, ""},
        LayerCase{"polygonRing", "GeoJSON", "pond.geojson", wkbPolygon25D,
                  {"POLYGON Z ((1000 2000 10.5,1010 2000 10.5,1010 2010 10.5,1000 2000 10.5))"}, {4}, ""},
        LayerCase{"flatLines", "GeoJSON", "flat.geojson", wkbLineString,
                  {"LINESTRING (1000 2000,1010 2000)"}, {}, "has no elevations: breaklines must be 3D lines"},
        LayerCase{"pointsOnly", "GeoJSON", "spots.geojson", wkbPoint25D, {"POINT Z (1000 2000 10.5)"}, {},
                  "hold no lines"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BreaklineLayer, AFileGdalCannotOpenIsNamed) {
  TempDir dir;
  const std::string path = dir.File("notes.txt");
  // The file exists, so it is its content, not a missing path, that makes the opening fail.
  WriteFile(path, "not a layer\n");
  try {
    ReadBreaklines(path);
    FAIL() << "read";
  } catch (const Failure& f) {
    EXPECT_NE(std::string(f.what()).find("cannot open the breaklines " + path), std::string::npos) << f.what();
  }
}

}  // namespace
}  // namespace dtm::testing
