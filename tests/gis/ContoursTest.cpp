// dtmgrid contours: the lines read back through OGR in every format: where
// they lie on a plane, their levels and index, holes left open, the
// coordinate system, and refusals that leave an old output as it was.
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/CliRunner.h"
#include "gis/Contours.h"
#include "base/Failure.h"
#include "support/ScriptedPlatform.h"
#include "base/Numbers.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

// The plane z = x over x 100..120 (1 m apart), y 50..60: the DTM text as
// the DTM writer lays it out, ten values to a line after the header.
constexpr int kNr = 11, kNc = 21;
std::string PlaneText() {
  std::string text = " 11 , 21 , 100 , 60 , 1 , 1 \r\n";
  int onLine = 0;
  for (int r = 0; r < kNr; ++r)
    for (int c = 0; c < kNc; ++c) {
      text += std::to_string(100 + c) + ".";  // as the writer writes it
      const bool last = r == kNr - 1 && c == kNc - 1;
      if (++onLine == 10 || last) {
        text += "\r\n";
        onLine = 0;
      } else {
        text += ",";
      }
    }
  return text;
}

// The same plane as a GeoTIFF with a coordinate system, and optionally a
// nodata hole over columns 8..12 of rows 3..7.
void WritePlaneRaster(const std::string& path, bool hole) {
  GDALAllRegister();
  GDALDriver* tiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  GDALDataset* ds = tiff->Create(path.c_str(), kNc, kNr, 1, GDT_Float64, nullptr);
  ASSERT_NE(ds, nullptr);
  double transform[6] = {99.5, 1, 0, 60.5, 0, -1};
  ds->SetGeoTransform(transform);
  OGRSpatialReference srs;
  srs.importFromEPSG(2193);
  ds->SetSpatialRef(&srs);
  std::vector<double> values;
  for (int r = 0; r < kNr; ++r)
    for (int c = 0; c < kNc; ++c)
      values.push_back(hole && r >= 3 && r <= 7 && c >= 8 && c <= 12 ? -9999.0 : 100.0 + c);
  ds->GetRasterBand(1)->SetNoDataValue(-9999);
  EXPECT_EQ(CE_None, ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, kNc, kNr, values.data(), kNc, kNr,
                                                    GDT_Float64, 0, 0, nullptr));
  GDALClose(ds);
}

struct Line {
  double elevation = 0;
  int index = -1;
  std::vector<std::array<double, 3>> vertices;
};

struct Lines {
  std::vector<Line> lines;
  std::string crsCode;
  bool opened = false;
};

// Every line of the file's first layer. DXF has no fields: the elevation
// is the vertices' z and the index the DXF layer.
Lines ReadLines(const std::string& path) {
  GDALAllRegister();
  Lines result;
  GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY);
  if (!ds) return result;
  result.opened = true;
  OGRLayer* layer = ds->GetLayer(0);
  if (const OGRSpatialReference* srs = layer->GetSpatialRef()) {
    const char* name = srs->GetAuthorityName(nullptr);
    const char* code = srs->GetAuthorityCode(nullptr);
    if (name && code) result.crsCode = std::string(name) + ":" + code;
  }
  const int elevationAt = layer->GetLayerDefn()->GetFieldIndex("elevation");
  const int indexAt = layer->GetLayerDefn()->GetFieldIndex("index_line");
  const int dxfLayerAt = layer->GetLayerDefn()->GetFieldIndex("Layer");
  for (auto& feature : *layer) {
    Line line;
    const OGRGeometry* geometry = feature->GetGeometryRef();
    if (geometry && wkbFlatten(geometry->getGeometryType()) == wkbLineString) {
      const OGRLineString* ls = geometry->toLineString();
      for (int i = 0; i < ls->getNumPoints(); ++i) line.vertices.push_back({ls->getX(i), ls->getY(i), ls->getZ(i)});
    }
    if (elevationAt >= 0) {
      line.elevation = feature->GetFieldAsDouble(elevationAt);
    } else if (!line.vertices.empty()) {
      line.elevation = line.vertices.front()[2];
    }
    if (indexAt >= 0) line.index = feature->GetFieldAsInteger(indexAt);
    if (dxfLayerAt >= 0) line.index = std::string(feature->GetFieldAsString(dxfLayerAt)) == "CONTOUR_INDEX";
    result.lines.push_back(line);
  }
  GDALClose(ds);
  return result;
}

class Contours : public ::testing::Test {
 protected:
  void SetUp() override {
    plane = dir.File("plane-dtm.txt");
    WriteFile(plane, PlaneText());
  }
  TempDir dir;
  std::string plane;
};

TEST_F(Contours, OnAPlaneTheLinesLieOnTheirEastingsInEveryFormatWithTheIndexOnEveryNthLevel) {
  struct Case {
    std::string out;
    std::vector<std::string> options;
    std::string driver;
  };
  const std::vector<Case> cases = {
      {"plane.gpkg", {}, "GPKG"},
      {"plane.shp", {}, "ESRI Shapefile"},
      // GDAL names the parts in lower case whatever the .shp's case.
      {"PLANE.SHP", {}, "ESRI Shapefile"},
      // No coordinate system to turn into WGS 84: the grid's own.
      {"plane.geojson", {"--co", "RFC7946=NO"}, "GeoJSON"},
      {"plane.json", {"--co", "RFC7946=NO"}, "GeoJSON"},
      {"plane.dxf", {}, "DXF"},
      {"plane.data", {"--format", "geojson", "--co", "RFC7946=NO"}, "GeoJSON"},
      {"plane-gpkg", {"--format", "GPKG"}, "GPKG"},  // a name without an extension needs the format
  };
  // Levels 102.5, 105, ... 117.5 from base 0 by 2.5; 105 (k = 42), 110,
  // 115 are index lines with --index-every 2. 100 and 120 lie on the
  // edges of the grid, where GDAL may or may not trace them.
  std::set<double> expected;
  for (int k = 41; k <= 47; ++k) expected.insert(k * 2.5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args = {"contours", plane, dir.File(c.out), "--interval", "2.5", "--index-every", "2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliResult r = Dtmgrid(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("(" + c.driver + ")"), std::string::npos) << r.out;
    const Lines read = ReadLines(dir.File(c.out));
    ASSERT_TRUE(read.opened);
    std::set<double> levels;
    for (const Line& line : read.lines) {
      if (line.elevation <= 100 || line.elevation >= 120) continue;
      levels.insert(line.elevation);
      ASSERT_FALSE(line.vertices.empty());
      for (const auto& v : line.vertices) ASSERT_NEAR(v[0], line.elevation, 1e-6) << "a vertex of " << line.elevation;
      // From the north edge to the south one, the grid's rows 50..60, and
      // not beyond them.
      double south = 1e9, north = -1e9;
      for (const auto& v : line.vertices) south = std::min(south, v[1]), north = std::max(north, v[1]);
      EXPECT_EQ(south, 50.0);
      EXPECT_EQ(north, 60.0);
      const int k = static_cast<int>(std::lround(line.elevation / 2.5));
      EXPECT_EQ(line.index, k % 2 == 0 ? 1 : 0) << line.elevation;
    }
    EXPECT_EQ(levels, expected);
  }
}

// The index field's name is no reserved word of SQL: GDAL's attribute
// filter (ogr2ogr -where) takes it in every format with fields, and so
// does our own --where when the lines are read back as a survey.
TEST_F(Contours, TheIndexLinesAreSelectedByAnAttributeFilterInEveryFormat) {
  for (const char* name : {"f.gpkg", "f.shp", "f.geojson"}) {
    SCOPED_TRACE(name);
    const std::string out = dir.File(name);
    std::vector<std::string> args{"contours", plane, out, "--interval", "2.5", "--index-every", "2"};
    if (std::string(name) == "f.geojson") args.insert(args.end(), {"--co", "RFC7946=NO"});
    ASSERT_EQ(Dtmgrid(args).code, 0);
    GDALAllRegister();
    GDALDataset* ds = GDALDataset::Open(out.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY);
    ASSERT_NE(ds, nullptr);
    OGRLayer* layer = ds->GetLayer(0);
    ASSERT_EQ(layer->SetAttributeFilter("index_line = 1"), OGRERR_NONE);
    std::set<double> levels;
    for (auto& feature : *layer) levels.insert(feature->GetFieldAsDouble("elevation"));
    GDALClose(ds);
    levels.erase(120);  // on the grid's east edge, where GDAL may or may not trace it
    EXPECT_EQ(levels, (std::set<double>{105, 110, 115}));
    // A GeoJSON file without a "crs" member is WGS 84 to a reader, which
    // a survey in degrees is refused for: --crs says the grid's own.
    std::vector<std::string> build{"build", out, dir.File("index.raf"), "--cell", "1", "--z-field", "elevation",
                                   "--vertices", "--where", "index_line = 1"};
    if (std::string(name) == "f.geojson") build.insert(build.end(), {"--crs", "EPSG:2193"});
    const CliResult built = Dtmgrid(build);
    EXPECT_EQ(built.code, 0) << built.err;
  }
}

// A dome whose top is on the north row: every level is one arc from the
// north edge back to it, and no vertex lies past the outermost nodes, where
// GDAL's tracer would carry the edge's values half a cell further.
TEST_F(Contours, NoVertexLiesPastTheOutermostNodes) {
  std::string text = " 11 , 21 , 100 , 60 , 1 , 1 \r\n";
  std::vector<double> values;
  for (int r = 0; r < kNr; ++r)
    for (int c = 0; c < kNc; ++c) values.push_back(100 + std::round(390 * std::exp(-((c - 10) * (c - 10) + r * r) / 30.0)) / 100);
  for (size_t i = 0; i < values.size(); ++i) {
    text += ElevationText(values[i]);  // the picture the writer writes
    text += (i % 10 == 9 || i + 1 == values.size()) ? "\r\n" : ",";
  }
  WriteFile(dir.File("dome-dtm.txt"), text);
  // The same nodes as a raster of ours.
  ASSERT_EQ(Dtmgrid({"export", dir.File("dome-dtm.txt"), dir.File("dome.tif")}).code, 0);
  for (const char* input : {"dome-dtm.txt", "dome.tif"}) {
    SCOPED_TRACE(input);
    const std::string out = dir.File(std::string(input) + ".gpkg");
    ASSERT_EQ(Dtmgrid({"contours", dir.File(input), out, "--interval", "0.5"}).code, 0);
    const Lines read = ReadLines(out);
    std::set<double> levels;
    for (const Line& line : read.lines) {
      SCOPED_TRACE(line.elevation);
      EXPECT_TRUE(levels.insert(line.elevation).second) << "one line a level";
      for (const auto& v : line.vertices) {
        EXPECT_GE(v[0], 100);
        EXPECT_LE(v[0], 120);
        EXPECT_GE(v[1], 50);
        EXPECT_LE(v[1], 60);
      }
      ASSERT_GE(line.vertices.size(), 2u);
      EXPECT_EQ(line.vertices.front()[1], 60);
      EXPECT_EQ(line.vertices.back()[1], 60);
    }
    EXPECT_EQ(levels, (std::set<double>{100.5, 101, 101.5, 102, 102.5, 103, 103.5}));
  }
}

// GeoJSON as RFC 7946 has it: WGS 84 longitudes and latitudes turned from
// the lines' own system and no "crs" member, or with RFC7946=NO the grid's
// own coordinates under the old "crs" member.
TEST_F(Contours, GeoJsonHoldsWgs84LongitudesAndLatitudesUnlessRfc7946IsOff) {
  const std::string db = dir.File("utm.raf"), dtm = dir.File("utm-dtm.txt");
  ASSERT_EQ(Dtmgrid({"build", DTM_SOURCE_DIR "/data/sample-survey.txt", db, "--cell", "10", "--crs", "EPSG:25833"})
                .code,
            0);
  ASSERT_EQ(Dtmgrid({"grid", db, dtm}).code, 0);
  auto contours = [&](const std::string& out, std::vector<std::string> more) {
    std::vector<std::string> args{"contours", dtm, dir.File(out), "--interval", "1", "--db", db};
    args.insert(args.end(), more.begin(), more.end());
    return Dtmgrid(args);
  };
  ASSERT_EQ(contours("utm.gpkg", {}).code, 0);
  const CliResult rfc = contours("rfc.geojson", {});
  ASSERT_EQ(rfc.code, 0) << rfc.err;
  EXPECT_NE(rfc.out.find("EPSG:4326 (WGS 84 longitude and latitude, as RFC 7946 has GeoJSON; turned from EPSG:25833)"),
            std::string::npos)
      << rfc.out;
  ASSERT_EQ(contours("own.geojson", {"--co", "RFC7946=NO"}).code, 0);
  EXPECT_EQ(ReadFile(dir.File("rfc.geojson")).find("\"crs\""), std::string::npos);
  EXPECT_NE(ReadFile(dir.File("own.geojson")).find("\"crs\""), std::string::npos);

  const Lines utm = ReadLines(dir.File("utm.gpkg")), rfcLines = ReadLines(dir.File("rfc.geojson")),
              own = ReadLines(dir.File("own.geojson"));
  EXPECT_EQ(rfcLines.crsCode, "EPSG:4326");
  EXPECT_EQ(own.crsCode, "EPSG:25833");
  ASSERT_EQ(rfcLines.lines.size(), utm.lines.size());
  ASSERT_EQ(own.lines.size(), utm.lines.size());
  OGRSpatialReference from, to;
  from.importFromEPSG(25833);
  to.importFromEPSG(4326);
  to.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> toWgs84(OGRCreateCoordinateTransformation(&from, &to));
  ASSERT_TRUE(toWgs84);
  for (size_t i = 0; i < utm.lines.size(); ++i) {
    const Line &a = utm.lines[i], &b = rfcLines.lines[i], &c = own.lines[i];
    EXPECT_EQ(b.elevation, a.elevation);
    ASSERT_EQ(b.vertices.size(), a.vertices.size());
    ASSERT_EQ(c.vertices.size(), a.vertices.size());
    for (size_t k = 0; k < a.vertices.size(); ++k) {
      double x = a.vertices[k][0], y = a.vertices[k][1];
      ASSERT_TRUE(toWgs84->Transform(1, &x, &y));
      // Seven decimals of a degree, as GDAL writes RFC 7946: about a centimetre.
      EXPECT_NEAR(b.vertices[k][0], x, 1e-7);
      EXPECT_NEAR(b.vertices[k][1], y, 1e-7);
      EXPECT_EQ(c.vertices[k][0], a.vertices[k][0]);
      EXPECT_EQ(c.vertices[k][1], a.vertices[k][1]);
    }
  }
}

// The DXF header's value of a variable: the line after its group code.
int DxfHeaderValue(const std::string& text, const std::string& variable) {
  const size_t at = text.find("\n" + variable + "\n");
  if (at == std::string::npos) return -1;
  const size_t code = text.find('\n', at + variable.size() + 2);
  return std::atoi(text.c_str() + code + 1);
}

// DXF for CAD: the drawing units of the coordinate system, a pen of their
// own for index lines, and with --labels the index levels written along
// them on a layer of their own.
TEST_F(Contours, DxfHasTheUnitsOfItsCoordinateSystemIndexPensAndLabels) {
  struct Case {
    std::vector<std::string> crs;
    int insUnits, measurement;
    std::string says;
    // What the .prj beside the drawing holds (ESRI's WKT, which ArcGIS
    // reads beside a CAD file); empty: there is none, an old one removed.
    std::vector<std::string> prjHolds;
  };
  const std::vector<Case> cases = {
      {{"--crs", "EPSG:25833"}, 6, 1, "metres", {"PROJCS[\"ETRS_1989_UTM_Zone_33N\""}},
      {{"--crs", "EPSG:2227"}, 21, 0, "US survey feet", {"California_III_FIPS_0403_Feet"}},
      {{"--crs", "EPSG:2222"}, 2, 0, "feet", {"PROJCS["}},  // international feet
      {{"--crs", "EPSG:27200+5759"}, 6, 1, "metres", {"New_Zealand_Map_Grid", "VERTCS[\"Auckland\""}},
      {{}, 0, 1, "unitless", {}},  // none known
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crs.empty() ? "no coordinate system" : c.crs[1]);
    std::vector<std::string> args{"contours", plane, dir.File("u.dxf"), "--interval", "2.5", "--index-every", "2"};
    args.insert(args.end(), c.crs.begin(), c.crs.end());
    const CliResult r = Dtmgrid(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("drawing units  " + c.says + " ($INSUNITS " + std::to_string(c.insUnits) + ")"),
              std::string::npos)
        << r.out;
    const std::string text = ReadFile(dir.File("u.dxf"));
    EXPECT_EQ(DxfHeaderValue(text, "$INSUNITS"), c.insUnits);
    EXPECT_EQ(DxfHeaderValue(text, "$MEASUREMENT"), c.measurement);
    const std::string prj = dir.File("u.prj");
    EXPECT_EQ(std::filesystem::exists(prj), !c.prjHolds.empty());
    if (c.prjHolds.empty()) continue;
    const std::string held = ReadFile(prj);
    for (const std::string& part : c.prjHolds) EXPECT_NE(held.find(part), std::string::npos) << held;
    EXPECT_NE(r.out.find("coordinates    " + c.crs[1] + "\n               in " + prj + " beside it: DXF has no place"),
              std::string::npos)
        << r.out;
  }

  const CliResult labelled = Dtmgrid({"contours", plane, dir.File("l.dxf"), "--interval", "2.5", "--index-every", "2",
                                      "--labels"});
  ASSERT_EQ(labelled.code, 0) << labelled.err;
  GDALAllRegister();
  GDALDataset* ds = GDALDataset::Open(dir.File("l.dxf").c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY);
  ASSERT_NE(ds, nullptr);
  std::set<std::string> pens[2];
  std::set<std::string> texts;
  int labels = 0;
  for (auto& feature : *ds->GetLayer(0)) {
    const std::string layer = feature->GetFieldAsString("Layer");
    const std::string style = feature->GetStyleString() ? feature->GetStyleString() : "";
    if (layer == "CONTOUR_LABEL") {
      ++labels;
      texts.insert(feature->GetFieldAsString("Text"));
      const OGRPoint* at = feature->GetGeometryRef()->toPoint();
      EXPECT_GE(at->getX(), 100);
      EXPECT_LE(at->getX(), 120);
      // On its line: the plane's levels are the eastings, so is the label's.
      EXPECT_NEAR(at->getX(), std::atof(feature->GetFieldAsString("Text")), 1e-5) << at->getY() << " " << style;
      EXPECT_NE(style.find("a:90"), std::string::npos) << "along the line, north-south: " << style;
      // AcDbText twice, as AutoCAD writes a TEXT entity.
      EXPECT_STREQ(feature->GetFieldAsString("SubClasses"), "AcDbEntity:AcDbText:AcDbText") << "a TEXT entity";
    } else {
      pens[layer == "CONTOUR_INDEX"].insert(style);
    }
  }
  GDALClose(ds);
  EXPECT_EQ(texts, (std::set<std::string>{"105", "110", "115", "120"}));  // 120 along the east edge
  EXPECT_EQ(ReadFile(dir.File("l.dxf")).find("MTEXT"), std::string::npos);
  EXPECT_NE(labelled.out.find("labels         " + std::to_string(labels)), std::string::npos) << labelled.out;
  ASSERT_EQ(pens[0].size(), 1u);
  ASSERT_EQ(pens[1].size(), 1u);
  EXPECT_NE(*pens[0].begin(), *pens[1].begin());
  EXPECT_NE(pens[1].begin()->find("w:0.5g"), std::string::npos) << *pens[1].begin();
  EXPECT_NE(pens[0].begin()->find("w:0.18g"), std::string::npos) << *pens[0].begin();
}

TEST_F(Contours, TheBaseShiftsTheLevelsAndNoIndexIsMarkedWithoutIndexEvery) {
  ASSERT_EQ(Dtmgrid({"contours", plane, dir.File("b.gpkg"), "--interval", "5", "--base", "1.5"}).code, 0);
  std::set<double> levels;
  for (const Line& line : ReadLines(dir.File("b.gpkg")).lines) {
    levels.insert(line.elevation);
    EXPECT_EQ(line.index, 0);
  }
  EXPECT_EQ(levels, (std::set<double>{101.5, 106.5, 111.5, 116.5}));
}

// Whether a vertex lies strictly inside the box.
bool AnyVertexInside(const Lines& read, double west, double east, double south, double north) {
  for (const Line& line : read.lines)
    for (const auto& v : line.vertices)
      if (v[0] > west && v[0] < east && v[1] > south && v[1] < north) return true;
  return false;
}

TEST_F(Contours, NoLineCrossesARasterHoleOrTheNodesADatabaseFindsWithoutAPoint) {
  // A raster's own nodata: the hole covers x 108..112, y 53..57.
  WritePlaneRaster(dir.File("holed.tif"), true);
  ASSERT_EQ(Dtmgrid({"contours", dir.File("holed.tif"), dir.File("holed.gpkg"), "--interval", "0.5"}).code, 0);
  const Lines holed = ReadLines(dir.File("holed.gpkg"));
  EXPECT_FALSE(AnyVertexInside(holed, 108, 112, 53, 57));
  WritePlaneRaster(dir.File("whole.tif"), false);
  ASSERT_EQ(Dtmgrid({"contours", dir.File("whole.tif"), dir.File("whole.gpkg"), "--interval", "0.5"}).code, 0);
  EXPECT_TRUE(AnyVertexInside(ReadLines(dir.File("whole.gpkg")), 108, 112, 53, 57));

  // A survey on a 1 m lattice over 0..20 with no point in 6..14 x 6..14:
  // with --db the nodes 8..12 x 8..12 have an empty block. Without it they
  // hold the lowest elevation, and lines run down the cliff into them.
  std::string survey;
  int id = 1;
  for (int y = 0; y <= 20; ++y)
    for (int x = 0; x <= 20; ++x)
      if (!(x > 5 && x < 15 && y > 5 && y < 15))
        survey += std::to_string(id++) + "," + std::to_string(x) + "," + std::to_string(y) + "," +
                  std::to_string(100 + x * 0.37 + y * 0.11) + "\n";
  WriteFile(dir.File("holed.txt"), survey + "0,0,0,0\n");
  const std::string db = dir.File("holed.raf"), dtm = dir.File("holed-dtm.txt");
  ASSERT_EQ(Dtmgrid({"build", dir.File("holed.txt"), db, "--cell", "1"}).code, 0);
  ASSERT_EQ(Dtmgrid({"grid", db, dtm}).code, 0);
  ASSERT_EQ(Dtmgrid({"contours", dtm, dir.File("db.gpkg"), "--interval", "0.1", "--db", db}).code, 0);
  ASSERT_EQ(Dtmgrid({"contours", dtm, dir.File("nodb.gpkg"), "--interval", "0.1"}).code, 0);
  EXPECT_FALSE(AnyVertexInside(ReadLines(dir.File("db.gpkg")), 7.5, 12.5, 7.5, 12.5));
  EXPECT_TRUE(AnyVertexInside(ReadLines(dir.File("nodb.gpkg")), 7.5, 12.5, 7.5, 12.5));
}

TEST_F(Contours, ARasterIsSampledWithProgressThatCanStopIt) {
  // A raster's elevations are sampled before the levels are traced, which
  // takes a while on a large one: it is reported, and can be stopped.
  struct Phases : ScriptedPlatform {
    std::vector<std::string> seen;
    bool Progress(std::string_view phase, uint64_t done, uint64_t total) override {
      if (seen.empty() || seen.back() != phase) seen.emplace_back(phase);
      return ScriptedPlatform::Progress(phase, done, total);
    }
  };
  WritePlaneRaster(dir.File("plane.tif"), false);
  ContourOptions options;
  options.path = dir.File("sampled.gpkg");
  options.interval = 1;
  Phases platform;
  ContoursOfRaster(dir.File("plane.tif"), options, platform);
  ASSERT_FALSE(platform.seen.empty());
  EXPECT_EQ(platform.seen.front(), "Reading the raster");
  Phases stopping;
  stopping.cancelAfter = 0;
  options.path = dir.File("stopped.gpkg");
  EXPECT_THROW(ContoursOfRaster(dir.File("plane.tif"), options, stopping), Cancelled);
  EXPECT_FALSE(std::filesystem::exists(options.path));
}

TEST_F(Contours, TheCoordinateSystemIsGivenTheRastersOwnOrTheDatabases) {
  WritePlaneRaster(dir.File("plane.tif"), false);
  const std::string db = dir.File("site.raf");
  ASSERT_EQ(Dtmgrid({"build", DTM_SOURCE_DIR "/data/sample-survey.txt", db, "--cell", "10", "--crs", "EPSG:25833"})
                .code,
            0);
  ASSERT_EQ(Dtmgrid({"grid", db, dir.File("site-dtm.txt")}).code, 0);
  // A raster of ours without a coordinate system reads back with an
  // unnamed engineering one, which is none.
  ASSERT_EQ(Dtmgrid({"export", plane, dir.File("plain.tif")}).code, 0);
  struct Case {
    std::vector<std::string> args;
    std::string code;
  };
  const std::vector<Case> cases = {
      {{plane, dir.File("given.gpkg"), "--crs", "EPSG:32633"}, "EPSG:32633"},
      {{plane, dir.File("given.shp"), "--crs", "EPSG:32633"}, "EPSG:32633"},
      {{dir.File("plane.tif"), dir.File("own.gpkg")}, "EPSG:2193"},
      {{dir.File("plane.tif"), dir.File("over.geojson"), "--crs", "EPSG:4326", "--co", "RFC7946=NO"}, "EPSG:4326"},
      {{dir.File("site-dtm.txt"), dir.File("sidecar.gpkg"), "--db", db}, "EPSG:25833"},
      {{plane, dir.File("none.gpkg")}, ""},
      {{dir.File("plain.tif"), dir.File("plain.shp")}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = {"contours"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--interval", "1"});
    const CliResult r = Dtmgrid(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadLines(c.args[1]).crsCode, c.code);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("plain.prj"))) << "a Shapefile without a coordinate system";
}

TEST_F(Contours, BadInputsAreRefusedAndTheOldOutputStaysByteForByte) {
  const std::string out = dir.File("keep.gpkg");
  WriteFile(out, "old contour bytes");
  // An old Shapefile set stays whole too.
  const std::string shp = dir.File("keep.shp");
  for (const char* part : {".shp", ".shx", ".dbf", ".prj"})
    WriteFile(std::filesystem::path(shp).replace_extension(part).string(), std::string("old ") + part);
  std::string text = PlaneText();
  WriteFile(dir.File("cut-dtm.txt"), text.substr(0, text.find("\r\n", text.find("\r\n") + 1) + 2));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{plane, out, "--interval", "1", "--format", "KML"}, 2, "the formats are GPKG, ESRI Shapefile, GeoJSON, DXF"},
      {{plane, out, "--interval", "0"}, 2, "must be greater than 0"},
      {{plane, out, "--interval", "-1"}, 2, "--interval"},
      {{plane, out, "--interval", "x"}, 2, "must be a finite number"},
      {{plane, out}, 2, "--interval is required"},
      {{plane, out, "--interval", "1", "--index-every", "0"}, 2, "--index-every"},
      {{plane, out, "--interval", "1", "--crs", "EPSG:999999"}, 1, "is not a coordinate system GDAL knows"},
      {{plane, shp, "--interval", "1", "--crs", "no such system"}, 1, "is not a coordinate system GDAL knows"},
      {{plane, dir.File("no-folder/c.gpkg"), "--interval", "1"}, 1, "no-folder"},
      {{dir.File("cut-dtm.txt"), out, "--interval", "1"}, 1, "cut-dtm.txt is cut short"},
      {{dir.File("cut-dtm.txt"), shp, "--interval", "1"}, 1, "cut-dtm.txt is cut short"},
      {{dir.File("missing.txt"), out, "--interval", "1"}, 1, "missing.txt"},
      {{plane, out, "--interval", "0.00001"}, 1, "give a larger --interval"},
      {{plane, out, "--interval", "1", "--db", plane}, 1, "plane-dtm.txt"},
      {{plane, dir.File("c.gpkg"), "--interval", "1", "--format", "ESRI Shapefile"}, 1, "must have a name ending in .shp"},
      {{plane, out, "--interval", "1", "--co", "SPATIAL_INDEX=maybe"}, 1, "\"SPATIAL_INDEX=maybe\": it is YES or NO"},
      {{plane, out, "--interval", "1", "--co", "RFC7946=NO"}, 1, "does not take the creation option \"RFC7946=NO\""},
      {{plane, out, "--interval", "1", "--co", "RFC7946"}, 2, "must be NAME=VALUE"},
      {{plane, dir.File("c.geojson"), "--interval", "1"}, 1, "give --crs (or --db with its coordinate system), or --co RFC7946=NO"},
      {{plane, out, "--interval", "1", "--index-every", "2", "--labels"}, 1, "--labels writes elevation labels into a DXF"},
      {{plane, dir.File("c.dxf"), "--interval", "1", "--labels"}, 1, "give --index-every N as well"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"contours"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = Dtmgrid(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(out), "old contour bytes");
    for (const char* part : {".shp", ".shx", ".dbf", ".prj"})
      EXPECT_EQ(ReadFile(std::filesystem::path(shp).replace_extension(part).string()), std::string("old ") + part);
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find("contours-"), std::string::npos) << name;
      EXPECT_NE(name, "c.gpkg");
      EXPECT_NE(name, "c.geojson");
      EXPECT_NE(name, "c.dxf");
    }
  }
}

TEST_F(Contours, ANewShapefileSetReplacesAllOfAnOldOne) {
  const std::string shp = dir.File("set.shp");
  ASSERT_EQ(Dtmgrid({"contours", plane, shp, "--interval", "5", "--crs", "EPSG:2193"}).code, 0);
  WriteFile(dir.File("set.qix"), "an old spatial index");
  ASSERT_TRUE(std::filesystem::exists(dir.File("set.prj")));
  // Without a coordinate system the old .prj would give the new lines a
  // wrong one; an old index would point at lines that are gone.
  ASSERT_EQ(Dtmgrid({"contours", plane, shp, "--interval", "2.5"}).code, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("set.prj")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("set.qix")));
  const Lines read = ReadLines(shp);
  EXPECT_EQ(read.crsCode, "");
  std::set<double> levels;
  for (const Line& line : read.lines) levels.insert(line.elevation);
  EXPECT_TRUE(levels.count(102.5)) << "the new lines";
}

}  // namespace
}  // namespace dtm::testing
