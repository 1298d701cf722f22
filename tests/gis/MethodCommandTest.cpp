// --method and --breaklines from the command line, read back from the
// rasters the runs write: a plane that tin and natural reproduce inside the
// hull of the points and leave empty outside it, a ditch whose bottom only
// a breakline gives, and the options each method refuses.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliRunner.h"
#include "gis/OpenedRaster.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

// Runs the program on small made-up surveys whose right answer can be worked out by hand, then
// checks the raster, the report or the error text. CoordinateFile turns points into an input file;
// TriangleOnPlane and WriteDitch provide the two shapes, a sloping plane over a triangle and a
// straight ditch. Two parameterized suites repeat one body for several methods and for several
// refused option sets. The GeoJSON texts spell their coordinates out in full, so they must change
// together with these two constants.
constexpr double kSiteEast = 2500000, kSiteNorth = 6400000;

std::string Number(double v) {
  char text[40];
  // Seventeen significant digits bring a double back unchanged, which the exact comparisons below
  // rely on; the longest such text is well under 40 characters.
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// A coordinate file of `points` (x, y, z), numbered from 1.
std::string CoordinateFile(const std::vector<std::array<double, 3>>& points) {
  std::string text;
  // Counting up before use gives the first point number 1, so no point shares the number 0 of the
  // closing line.
  int id = 0;
  for (const auto& p : points) text += std::to_string(++id) + "," + Number(p[0]) + "," + Number(p[1]) + "," + Number(p[2]) + "\n";
  return text + "0,0,0,0\n";
}

// The slopes differ in size and sign, so swapped axes would show: 250 at the site's corner, 281 at
// 100 m east and 233 at 100 m north.
double PlaneAt(double x, double y) { return 250 + 0.31 * (x - kSiteEast) - 0.17 * (y - kSiteNorth); }

// Points over the triangle x + y <= 100 (from the site's corner), its
// corners among them: the grid covers the square, the hull half of it.
std::vector<std::array<double, 3>> TriangleOnPlane() {
  std::vector<std::array<double, 3>> points;
  // Takes offsets from the site's corner and computes the elevation from the same offsets it
  // stores, so points rounded to millimetres still lie on the plane.
  auto add = [&](double dx, double dy) { points.push_back({kSiteEast + dx, kSiteNorth + dy, PlaneAt(kSiteEast + dx, kSiteNorth + dy)}); };
  add(0, 0);
  add(100, 0);
  add(0, 100);
  // A fixed seed gives the same points in each run, so a failure can be repeated.
  unsigned state = 12345;
  // A linear congruential generator: unsigned arithmetic wraps at 2^32, and dividing by 2^32 gives
  // a number from 0 up to but not including 1.
  auto next = [&] { return (state = state * 1103515245u + 12345u) / 4294967296.0; };
  while (points.size() < 300) {
    const double dx = 100 * next(), dy = 100 * next();
    // Staying below 99 keeps random points clear of the long edge even after rounding, so the
    // three corners alone fix the hull.
    if (dx + dy < 99) add(std::round(dx * 1000) / 1000, std::round(dy * 1000) / 1000);
  }
  return points;
}

// One method and what it owes inside the hull: the plane itself, or, where exact is false, the
// elevation of one of the surveyed points.
struct PlaneRun {
  const char* method;
  bool exact;  // the plane's value at every node inside the hull
};

class MethodPlaneTest : public ::testing::TestWithParam<PlaneRun> {};

TEST_P(MethodPlaneTest, InsideTheHullThePlaneOutsideNodata) {
  TempDir dir;
  const std::string survey = dir.File("plane.txt"), dtm = dir.File("plane.dtm"), raster = dir.File("plane.tif");
  const std::vector<std::array<double, 3>> points = TriangleOnPlane();
  WriteFile(survey, CoordinateFile(points));
  const CliResult r = Dtmgrid({"dtm", survey, dtm, "--cell", "7", "--method", GetParam().method, "--raster", raster,
                               "--type", "Float64"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("outside hull"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("lie outside the hull of the points"), std::string::npos) << r.err;
  OpenedRaster tif(raster);
  ASSERT_NE(tif.ds, nullptr);
  const auto t = tif.Transform();
  const std::vector<double> values = tif.All();
  const int w = tif.ds->GetRasterXSize(), h = tif.ds->GetRasterYSize();
  int inside = 0, outside = 0;
  for (int row = 0; row < h; ++row) {
    for (int column = 0; column < w; ++column) {
      // A node is the centre of its pixel, hence the half steps from the raster's outer corner.
      const double x = t[0] + (column + 0.5) * t[1], y = t[3] + (row + 0.5) * t[5];
      const double dx = x - kSiteEast, dy = y - kSiteNorth;
      // On an edge of the hull, either answer is fair.
      if (std::abs(dx + dy - 100) < 1e-6 || std::abs(dx) < 1e-6 || std::abs(dy) < 1e-6) continue;
      const double v = values[static_cast<size_t>(row) * w + column];
      // Nodes near an edge have been skipped, so this splits the rest cleanly: the triangle's
      // inside, or beyond one of its three sides.
      if (dx + dy > 100 || dx < 0 || dy < 0) {
        // The run gives no --nodata, so -9999 is the value expected by default.
        EXPECT_EQ(v, -9999) << "outside at " << x - kSiteEast << ", " << y - kSiteNorth;
        ++outside;
        continue;
      }
      ++inside;
      if (GetParam().exact) {
        EXPECT_NEAR(v, PlaneAt(x, y), 1e-9) << "at " << x - kSiteEast << ", " << y - kSiteNorth;
      } else {
        bool isAPoint = false;
        // The elevation must match to the last bit, which works because the file carries 17 digits
        // and the raster is Float64.
        for (const auto& p : points) isAPoint = isAPoint || p[2] == v;
        EXPECT_TRUE(isAPoint) << v << " at " << x - kSiteEast << ", " << y - kSiteNorth;
      }
    }
  }
  // Nodes 7 m apart over 100 m make about 15 a side, roughly half of them in each part; the floors
  // catch a grid that hardly reached one of them.
  EXPECT_GT(inside, 80);
  EXPECT_GT(outside, 80);
}

INSTANTIATE_TEST_SUITE_P(Methods, MethodPlaneTest,
                         ::testing::Values(PlaneRun{"tin", true}, PlaneRun{"natural", true}, PlaneRun{"nearest", false}),
                         [](const auto& info) { return std::string(info.param.method); });

// Both banks of a ditch along x = 50 surveyed at 10 and 20 m from its
// bottom; the bottom itself only as a breakline at elevation 10.
void WriteDitch(const TempDir& dir) {
  // Elevation rises 0.2 per metre from the bottom, so the inner banks at x = 40 and 60 lie at 12
  // and the outer ones at 14.
  std::vector<std::array<double, 3>> banks;
  for (double x : {30.0, 40.0, 60.0, 70.0})
    for (int y = 0; y <= 100; y += 5) banks.push_back({kSiteEast + x, kSiteNorth + y, 10 + 0.2 * std::abs(x - 50)});
  WriteFile(dir.File("banks.txt"), CoordinateFile(banks));
  WriteFile(dir.File("bottom.geojson"),
            "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":{},\"geometry\":"
            "{\"type\":\"LineString\",\"coordinates\":[[2500050,6400000,10],[2500050,6400100,10]]}}]}\n");
}

TEST(MethodCommand, ADitchWithItsBottomAsABreaklineHasTheBottomAlongIt) {
  TempDir dir;
  WriteDitch(dir);
  // The second pass is the control: without the line, both inner banks are at 12 and triangles
  // between them stay flat at 12, so no node at x = 50 can be 10.
  for (bool withLine : {true, false}) {
    const std::string raster = dir.File(withLine ? "with.tif" : "without.tif");
    std::vector<std::string> args{"dtm", dir.File("banks.txt"), dir.File("ditch.dtm"), "--cell", "5", "--method", "tin",
                                  "--raster", raster, "--type", "Float64"};
    if (withLine) args.insert(args.end(), {"--breaklines", dir.File("bottom.geojson")});
    const CliResult r = Dtmgrid(args);
    ASSERT_EQ(r.code, 0) << r.err;
    OpenedRaster tif(raster);
    ASSERT_NE(tif.ds, nullptr);
    int onBottom = 0;
    const int h = tif.ds->GetRasterYSize();
    for (int row = 0; row < h; ++row) {
      const double y = tif.Transform()[3] + (row + 0.5) * tif.Transform()[5];
      onBottom += tif.At(kSiteEast + 50, y) == 10;
      if (withLine) {
        // Halfway between the bank at x = 40, elevation 12, and the bottom at x = 50, elevation
        // 10, the slope passes through 11.
        EXPECT_EQ(tif.At(kSiteEast + 45, y), 11) << "on the west slope at " << y - kSiteNorth;
      }
    }
    // With the breakline every row must hit the bottom; without it none may.
    EXPECT_EQ(onBottom, withLine ? h : 0);
  }
}

struct Refusal {
  const char* name;
  std::vector<std::string> args;  // after "grid site.raf"; "out.dtm" for the DTM
  std::string message;
};

class MethodRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(MethodRefusalTest, SaysWhyAndWritesNothing) {
  TempDir dir;
  // Also writes bottom.geojson, so the cases that name it are refused for their method and not for
  // a file that does not exist.
  WriteDitch(dir);
  // The two lines meet at 2500050, 6400050, one at elevation 12 and the other at 10, so they are 2
  // apart where they cross.
  WriteFile(dir.File("crossing.geojson"),
            "{\"type\":\"FeatureCollection\",\"features\":["
            "{\"type\":\"Feature\",\"properties\":{},\"geometry\":{\"type\":\"LineString\",\"coordinates\":"
            "[[2500035,6400050,12],[2500065,6400050,12]]}},"
            "{\"type\":\"Feature\",\"properties\":{},\"geometry\":{\"type\":\"LineString\",\"coordinates\":"
            "[[2500050,6400000,10],[2500050,6400100,10]]}}]}\n");
  const std::string db = dir.File("site.raf");
  // The database is built successfully first, so the failure tested below belongs to the grid
  // command.
  ASSERT_EQ(Dtmgrid({"build", dir.File("banks.txt"), db, "--cell", "5"}).code, 0);
  std::vector<std::string> args{"grid", db};
  for (std::string a : GetParam().args) {
    // The parameters are fixed before the temporary folder exists, so bare file names get their
    // folder here; options and their values pass unchanged.
    if (a.ends_with(".geojson") || a.ends_with(".part") || a.ends_with(".dtm")) a = dir.File(a);
    args.push_back(a);
  }
  const CliResult r = Dtmgrid(args);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  // Both possible outputs are checked in each case, whichever of them the arguments name.
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.dtm")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("band.part")));
}

INSTANTIATE_TEST_SUITE_P(
    Options, MethodRefusalTest,
    ::testing::Values(
        Refusal{"exponentWithTin", {"out.dtm", "--method", "tin", "--exponent", "3"}, "--exponent belongs to --method idw"},
        Refusal{"blockWithNearest", {"out.dtm", "--method", "nearest", "--block", "6"}, "--block belongs to --method idw"},
        Refusal{"breaklinesWithIdw", {"out.dtm", "--breaklines", "bottom.geojson"},
                "breaklines need --method tin: the method idw cannot honour them"},
        Refusal{"breaklinesWithNatural", {"out.dtm", "--method", "natural", "--breaklines", "bottom.geojson"},
                "the method natural cannot honour them"},
        Refusal{"crossingApart", {"out.dtm", "--method", "tin", "--breaklines", "crossing.geojson"},
                "cross at 2500050, 6400050 with elevations 10 and 12, more than the tolerance of 0.01 apart"},
        Refusal{"inBands", {"--method", "tin", "--rows", "1:3", "--part", "band.part"},
                "the method tin triangulates the whole survey at once and cannot run in bands"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MethodCommand, ValidateLeavesEachPointOutOfTheTriangulation) {
  TempDir dir;
  const std::string plane = dir.File("plane.txt"), twice = dir.File("twice.txt"), report = dir.File("report.json");
  std::vector<std::array<double, 3>> points = TriangleOnPlane();
  // Written before the pair below is added, so plane.txt holds only points on the plane.
  WriteFile(plane, CoordinateFile(points));
  // A place surveyed twice, 1 m apart in elevation: each of the two is
  // estimated as the other, 1 m off.
  points.push_back({kSiteEast + 20, kSiteNorth + 20, PlaneAt(kSiteEast + 20, kSiteNorth + 20) + 1});
  points.push_back({kSiteEast + 20, kSiteNorth + 20, PlaneAt(kSiteEast + 20, kSiteNorth + 20)});
  WriteFile(twice, CoordinateFile(points));
  for (const char* method : {"tin", "natural"}) {
    // Both surveys write to the same report path, so the text is returned at once, before the next
    // run replaces it.
    auto run = [&](const std::string& survey) {
      const CliResult r = Dtmgrid({"validate", survey, "--cell", "7", "--method", method, "--report", report});
      // EXPECT and not ASSERT, because GoogleTest's fatal checks return without a value and this
      // lambda returns a string.
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_NE(r.out.find(std::string("method ") + method + ": each point estimated from the triangulation of the others"),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find(std::string("recommended: method ") + method + ", cell 7"), std::string::npos) << r.out;
      return ReadFile(report);
    };
    auto number = [](const std::string& json, const std::string& key) {
      const size_t where = json.find("\"" + key + "\": ");
      EXPECT_NE(where, std::string::npos) << key;
      // The 4 covers the two quotes, the colon and the space around the key. A missing key gives
      // NAN, which fails each comparison below where stod would have thrown.
      return where == std::string::npos ? NAN : std::stod(json.substr(where + key.size() + 4));
    };
    const std::string json = run(plane);
    EXPECT_NE(json.find(std::string("\"method\": \"") + method + "\""), std::string::npos) << json;
    // Block and exponent belong to idw, so the report leaves them null for a triangulating method.
    EXPECT_NE(json.find("\"block\": null, \"exponent\": null"), std::string::npos) << json;
    // On a plane every point inside the hull of the others is estimated
    // exactly; the three corners of the triangle at least are not.
    EXPECT_LT(number(json, "largest_error"), 1e-9) << json;
    // Leaving out a corner shrinks the hull of the remaining points, so that corner lies outside
    // it and gets no estimate.
    EXPECT_GE(number(json, "not_estimated"), 3) << json;
    EXPECT_EQ(number(run(twice), "largest_error"), 1);
  }
  // validate must refuse a foreign option in the same words as grid does.
  const CliResult refused = Dtmgrid({"validate", plane, "--method", "nearest", "--exponent", "2"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("--exponent belongs to --method idw"), std::string::npos) << refused.err;
}

TEST(MethodCommand, IdwByNameIsTheDefaultByteForByte) {
  TempDir dir;
  WriteDitch(dir);
  // The survey and cell are the same in both runs, so naming the method is the only option that
  // differs.
  ASSERT_EQ(Dtmgrid({"dtm", dir.File("banks.txt"), dir.File("default.dtm"), "--cell", "5"}).code, 0);
  ASSERT_EQ(Dtmgrid({"dtm", dir.File("banks.txt"), dir.File("idw.dtm"), "--cell", "5", "--method", "idw"}).code, 0);
  EXPECT_EQ(ReadFile(dir.File("default.dtm")), ReadFile(dir.File("idw.dtm")));
}

}  // namespace
}  // namespace dtm::testing
