// dtmgrid volume through real files: DTM texts and GeoTIFFs in, the table,
// the CSV and JSON reports and the difference raster out; the control
// check from a point table; the refusals.
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "OpenedRaster.h"
#include "base/Numbers.h"
#include "cli/CliRunner.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

using Height = std::function<double(double x, double y)>;

// A DTM text of `f` on nodes from (west, north), two decimals a value.
void WritePlaneDtm(const std::string& path, const Height& f, int rows, int columns, double west, double north,
                  double cell) {
  // Writes a header line, then the elevations row by row from the north-west node, each row from
  // west to east.
  std::ostringstream out;
  out << PrintedNumberText(rows) << ',' << PrintedNumberText(columns) << ',' << PrintedNumberText(west) << ','
      << PrintedNumberText(north) << ',' << PrintedNumberText(cell) << ',' << PrintedNumberText(cell) << "\r\n";
  // Counts the values on the current line. Lines break after ten values without regard to rows: 21
  // rows of 41 give 861 values, so 86 full lines and a last line with one value.
  int onLine = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      out << ElevationText(f(west + c * cell, north - r * cell));
      const bool last = r == rows - 1 && c == columns - 1;
      // The last value ends its line even when there are fewer than ten, so the text never ends in
      // a comma; if it is also the tenth, there is still just one line break.
      if (++onLine == 10 || last) {
        out << "\r\n";
        onLine = 0;
      } else {
        out << ',';
      }
    }
  WriteFile(path, out.str());
}

// A GeoTIFF of `f` on pixel centres from (west, north) (the nodes), with
// `hole` as nodata at the pixel `holeAt` (-1: none).
void WriteVolumeTiff(const std::string& path, const Height& f, int rows, int columns, double west, double north,
               double cell, int epsg = 25833, int holeAt = -1) {
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  GDALDataset* ds = driver->Create(path.c_str(), columns, rows, 1, GDT_Float64, nullptr);
  ASSERT_NE(ds, nullptr);
  // A geotransform starts at the outer corner of the first pixel, half a cell west and north of
  // its centre. Nodes from (0, 20) at cell 1 therefore start at (-0.5, 20.5). The row step is
  // negative because rows run south.
  double t[6] = {west - cell / 2, cell, 0, north + cell / 2, 0, -cell};
  ds->SetGeoTransform(t);
  OGRSpatialReference srs;
  srs.importFromEPSG(epsg);
  ds->SetSpatialRef(&srs);
  std::vector<double> z;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) z.push_back(f(west + c * cell, north - r * cell));
  // The index counts along the rows from the north-west pixel. With 41 columns, 7 is the first
  // row's eighth pixel, whose centre is at x 7, y 20.
  if (holeAt >= 0) z[static_cast<size_t>(holeAt)] = -9999;
  GDALRasterBand* band = ds->GetRasterBand(1);
  band->SetNoDataValue(-9999);
  ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, columns, rows, z.data(), columns, rows, GDT_Float64, 0, 0, nullptr),
            CE_None);
  // Closing writes out what GDAL still holds in memory; the command run afterwards opens the file
  // anew.
  GDALClose(ds);
}

// Being linear, it lets the tests work out volumes by hand: the mean height over a region is the
// height at its centroid, and interpolation between nodes adds no error. At (20, 10) it is 100 + 5
// - 5 = 100.
double GroundPlane(double x, double y) { return 100 + 0.25 * x - 0.5 * y; }

// The field `name` of the CSV row that begins with `first`.
double ReportValue(const std::string& csv, const std::string& first, int column) {
  // Columns count from 0, which is the row's name. The comma added to the name keeps "A" from
  // matching a longer name that begins with it, and the first matching row is taken.
  std::istringstream lines(csv);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(first + ",", 0) == 0) {
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i <= column; ++i) std::getline(fields, field, ',');
      return std::stod(field);
    }
  ADD_FAILURE() << "no row " << first << " in\n" << csv;
  // NAN is near or equal to nothing, so the caller's comparison fails as well.
  return NAN;
}

class VolumeCommand : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(VolumeCommand, ADtmTextAgainstAGeoTiffAndALevel) {
  // The plane's values are exact in two decimals at whole nodes.
  const std::string text = dir.File("ground.txt"), tif = dir.File("design.tif"), csv = dir.File("v.csv");
  WritePlaneDtm(text, GroundPlane, 21, 41, 0, 20, 1);
  // The design 2 above the ground, on the same nodes, with one hole.
  WriteVolumeTiff(tif, [](double x, double y) { return GroundPlane(x, y) + 2; }, 21, 41, 0, 20, 1, 25833, 7);
  const CliResult r = Dtmgrid({"volume", text, tif, "--report", csv, "--difference", dir.File("d.tif")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("uncovered 1 nodes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not known"), std::string::npos) << r.out;  // a DTM text without --db
  const std::string report = ReadFile(csv);
  // The 861 nodes less the hole leave 860 cells of area 1, each 2 deep, which makes a fill of
  // 1720.
  EXPECT_DOUBLE_EQ(ReportValue(report, "total", 2), (21 * 41 - 1) * 2.0);  // fill
  EXPECT_DOUBLE_EQ(ReportValue(report, "total", 1), 0);                    // cut
  EXPECT_DOUBLE_EQ(ReportValue(report, "total", 7), 1);                    // uncovered area
  OpenedRaster difference(dir.File("d.tif"));
  ASSERT_NE(difference.ds, nullptr);
  // The difference is the second surface less the first, so a design above the ground is positive.
  EXPECT_NEAR(difference.At(10, 10), 2, 1e-6);
  int hasNodata = 0;
  const double nodata = difference.ds->GetRasterBand(1)->GetNoDataValue(&hasNodata);
  EXPECT_TRUE(hasNodata);
  // The design's hole has to be nodata in the difference too, not a depth computed from -9999.
  EXPECT_EQ(difference.At(7, 20), nodata);

  // A level: the fill below 99 less the cut above, exactly, as the plane
  // is linear over the nodes' cells (x from -0.5 to 40.5, y -0.5 to 20.5).
  const std::string json = dir.File("v.json");
  const CliResult level = Dtmgrid({"volume", text, "--level", "99", "--report", json});
  ASSERT_EQ(level.code, 0) << level.err;
  // The plane is 100 at the centre of the area, so the net is (99 - 100) * 861 = -861, printed as
  // -861.000. It is negative because the cut exceeds the fill.
  const double net = (99 - GroundPlane(20, 10)) * 41 * 21;
  char expected[64];
  std::snprintf(expected, sizeof expected, "%.3f", net);
  EXPECT_NE(level.out.find(expected), std::string::npos) << level.out;
  EXPECT_NE(ReadFile(json).find("\"total\""), std::string::npos);
}

TEST_F(VolumeCommand, TheEmptyNodesOfADtmTextComeFromItsDatabase) {
  // At 5 m cells the sample survey leaves 58 nodes with no point in their
  // block: export leaves them out, and so does volume, with --db.
  const std::string db = dir.File("s.raf"), dtm = dir.File("s.dtm"), csv = dir.File("s.csv");
  // The order matters: build makes the database, grid writes the DTM text from it, and volume then
  // needs both files. The text alone does not say which nodes were empty.
  ASSERT_EQ(Dtmgrid({"build", DTM_SOURCE_DIR "/data/sample-survey.txt", db, "--cell", "5"}).code, 0);
  ASSERT_EQ(Dtmgrid({"grid", db, dtm}).code, 0);
  const CliResult known = Dtmgrid({"volume", dtm, "--db", db, "--level", "100", "--report", csv});
  ASSERT_EQ(known.code, 0) << known.err;
  EXPECT_NE(known.out.find("empty nodes    BASE 58; uncovered 58 nodes"), std::string::npos) << known.out;
  // Each node stands for a cell of 5 by 5, so 58 of them leave an area of 1450 uncovered.
  EXPECT_DOUBLE_EQ(ReportValue(ReadFile(csv), "total", 7), 58 * 25);
  // Without the database the command still succeeds, but it has to say that the empty nodes are
  // not known instead of reporting none.
  const CliResult unknown = Dtmgrid({"volume", dtm, "--level", "100"});
  ASSERT_EQ(unknown.code, 0) << unknown.err;
  EXPECT_NE(unknown.out.find("empty nodes    BASE not known"), std::string::npos) << unknown.out;
}

TEST_F(VolumeCommand, BoundaryPolygonsNamedByTheirField) {
  const std::string tif = dir.File("g.tif"), gpkg = dir.File("lots.geojson");
  WriteVolumeTiff(tif, GroundPlane, 21, 41, 0, 20, 1);
  // The corners lie at halves, which are the edges of the cells around whole nodes. Lot A is 10 by
  // 10; lot B has the same size with a hole of 2 by 2.
  WriteFile(gpkg, R"({"type":"FeatureCollection","crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::25833"}},
"features":[
{"type":"Feature","properties":{"lot":"A"},"geometry":{"type":"Polygon","coordinates":[[[0.5,0.5],[10.5,0.5],[10.5,10.5],[0.5,10.5],[0.5,0.5]]]}},
{"type":"Feature","properties":{"lot":"B"},"geometry":{"type":"Polygon","coordinates":[[[20.5,0.5],[30.5,0.5],[30.5,10.5],[20.5,10.5],[20.5,0.5]],[[22.5,2.5],[24.5,2.5],[24.5,4.5],[22.5,4.5],[22.5,2.5]]]}}
]})");
  const std::string csv = dir.File("lots.csv");
  const CliResult r = Dtmgrid({"volume", tif, "--level", "90", "--boundary", gpkg, "--report", csv});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string report = ReadFile(csv);
  // Over a region the plane's volume is its area times the plane at the centroid.
  EXPECT_NEAR(ReportValue(report, "A", 1), 100 * (GroundPlane(5.5, 5.5) - 90), 1e-9);
  // The hole is taken off at its own centroid, as the plane is higher there than at the centre of
  // the lot: 100 * 13.625 - 4 * 14.125 = 1306.
  EXPECT_NEAR(ReportValue(report, "B", 1), 100 * (GroundPlane(25.5, 5.5) - 90) - 4 * (GroundPlane(23.5, 3.5) - 90), 1e-9);
  // The area of both lots together: 100 + (100 - 4) = 196.
  EXPECT_NEAR(ReportValue(report, "total", 6), 196, 1e-9);
  EXPECT_NE(r.out.find("named by lot"), std::string::npos) << r.out;
}

TEST_F(VolumeCommand, ControlPointsFromATableAndByCode) {
  const std::string tif = dir.File("g.tif"), table = dir.File("points.csv");
  WriteVolumeTiff(tif, GroundPlane, 21, 41, 0, 20, 1);
  // Point 1 lies 0.1 below the plane, point 2 lies 0.2 above it and point 3 on it. Point 4, at x
  // 80, is beyond the surface, which ends at 40.5. The heights are written with six decimals,
  // hence the tolerance of 1e-5 below.
  WriteFile(table,
            "id,x,y,z,code\n"
            "1,5.5,5.5," + std::to_string(GroundPlane(5.5, 5.5) - 0.1) + ",CTRL\n"
            "2,12.25,7.75," + std::to_string(GroundPlane(12.25, 7.75) + 0.2) + ",CTRL\n"
            "3,30,15," + std::to_string(GroundPlane(30, 15)) + ",GND\n"
            "4,80,15,100,CTRL\n");
  const std::string csv = dir.File("c.csv");
  const CliResult r = Dtmgrid({"volume", tif, "--control-code", "CTRL", "--survey", table, "--report", csv});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("2 checked, 1 not checked"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not checked: outside the surface"), std::string::npos) << r.out;
  const std::string report = ReadFile(csv);
  EXPECT_NEAR(ReportValue(report, "rmse", 1), std::sqrt((0.01 + 0.04) / 2), 1e-5);
  EXPECT_NEAR(ReportValue(report, "accuracy 95%", 1), 1.96 * std::sqrt((0.01 + 0.04) / 2), 1e-5);
  // An error is the surface less the point: 0.1 and -0.2. The largest is chosen by size but keeps
  // its sign, and the mean is (0.1 - 0.2) / 2 = -0.05. Point 3 has another code and does not count
  // here.
  EXPECT_NEAR(ReportValue(report, "largest", 1), -0.2, 1e-5);
  EXPECT_NEAR(ReportValue(report, "mean", 1), -0.05, 1e-5);
  // The whole table, with a volume beside.
  const CliResult all = Dtmgrid({"volume", tif, "--level", "90", "--control", table});
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_NE(all.out.find("3 checked, 1 not checked"), std::string::npos) << all.out;
}

TEST_F(VolumeCommand, Refusals) {
  const std::string a = dir.File("a.tif"), far = dir.File("far.tif"), other = dir.File("o.tif");
  WriteVolumeTiff(a, GroundPlane, 11, 11, 0, 10, 1);
  // a ends at x 10.5 and this one starts at 999.5, so they have no ground in common. The next one
  // covers the same nodes as a and differs in its coordinate system alone.
  WriteVolumeTiff(far, GroundPlane, 11, 11, 1000, 10, 1);
  WriteVolumeTiff(other, GroundPlane, 11, 11, 0, 10, 1, 32633);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  // The exit code is checked along with the message: 2 for a control code without a survey, a
  // level that is no number and a missing base, 1 for the other refusals.
  const std::vector<Case> cases{
      {"no overlap", {"volume", a, far}, 1, "do not overlap"},
      {"two systems", {"volume", a, other}, 1, "one coordinate system"},
      {"top and level", {"volume", a, a, "--level", "3"}, 1, "not both"},
      {"nothing", {"volume", a}, 1, "nothing to measure"},
      {"code alone", {"volume", a, "--control-code", "CTRL"}, 2, "--survey"},
      {"report kind", {"volume", a, "--level", "3", "--report", dir.File("r.txt")}, 1, ".csv or .json"},
      {"level as text", {"volume", a, "--level", "high"}, 2, "--level"},
      {"no base", {"volume", "--level", "3"}, 2, "BASE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult r = Dtmgrid(c.args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // A report of an unsupported kind must be refused without leaving a file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.File("r.txt")));
}

}  // namespace
}  // namespace dtm::testing
