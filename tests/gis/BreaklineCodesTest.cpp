// --breakline-codes from the command line: a ditch whose bottom is coded in
// the survey's point table, strung into a breakline that the tin surface
// follows, and the surveys and codes it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CliRunner.h"
#include "gis/OpenedRaster.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

constexpr double kCodedEast = 2500000, kCodedNorth = 6400000;

// Both banks of a ditch along x = 50 (coded GND) and its bottom at
// elevation 10, coded "fl ST", "FL", "FL END" as a field book strings it;
// `bottomCodes` replaces those three codes.
std::string DitchTable(const std::vector<std::string>& bottomCodes = {"fl ST", "FL", "FL END"}) {
  std::string text = "name,east,north,elev,code\n";
  int n = 1;
  auto row = [&](double x, double y, double z, const std::string& code) {
    text += std::to_string(n++) + "," + std::to_string(kCodedEast + x) + "," + std::to_string(kCodedNorth + y) + "," +
            std::to_string(z) + "," + code + "\n";
  };
  for (double x : {30.0, 40.0, 60.0, 70.0})
    for (int y = 0; y <= 100; y += 5) row(x, y, 10 + 0.2 * std::abs(x - 50), "GND");
  for (size_t i = 0; i < bottomCodes.size(); ++i) row(50, 50.0 * static_cast<double>(i), 10, bottomCodes[i]);
  return text;
}

TEST(BreaklineCodes, TheCodedBottomOfADitchIsABreaklineOfTheTinSurface) {
  TempDir dir;
  WriteFile(dir.File("ditch.csv"), DitchTable());
  for (bool withCodes : {true, false}) {
    const std::string raster = dir.File(withCodes ? "with.tif" : "without.tif");
    std::vector<std::string> args{"dtm",      dir.File("ditch.csv"), "--cell", "5", "--method", "tin",
                                  "--raster", raster,                "--type", "Float64"};
    if (withCodes) args.insert(args.end(), {"--breakline-codes", "FL"});
    const CliResult r = Dtmgrid(args);
    ASSERT_EQ(r.code, 0) << r.err;
    // The line's vertices are survey points: no point shares a place.
    EXPECT_EQ(r.err.find("share their place"), std::string::npos) << r.err;
    OpenedRaster tif(raster);
    ASSERT_NE(tif.ds, nullptr);
    int onBottom = 0, westSlope = 0;
    const int h = tif.ds->GetRasterYSize();
    for (int row = 0; row < h; ++row) {
      const double y = tif.Transform()[3] + (row + 0.5) * tif.Transform()[5];
      onBottom += tif.At(kCodedEast + 50, y) == 10;
      westSlope += std::abs(tif.At(kCodedEast + 45, y) - 11) < 1e-9;
    }
    // Without the line the triangles join the banks across the bottom
    // between its three points.
    if (withCodes) {
      EXPECT_EQ(onBottom, h);
      EXPECT_EQ(westSlope, h);
    } else {
      EXPECT_LT(onBottom, h / 2);
      EXPECT_LT(westSlope, h / 2);
    }
  }
}

TEST(BreaklineCodes, TheLandXmlHoldsTheLineOfTheCodes) {
  TempDir dir;
  WriteFile(dir.File("ditch.csv"), DitchTable());
  const CliResult r = Dtmgrid({"tin", dir.File("ditch.csv"), dir.File("ditch.xml"), "--breakline-codes", "FL"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("breaklines      1 (2 segments"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("shared places"), std::string::npos) << r.out;
  const std::string xml = ReadFile(dir.File("ditch.xml"));
  EXPECT_NE(xml.find("with the breaklines of its codes"), std::string::npos);
  EXPECT_NE(xml.find("name=\"fl from line 86 of"), std::string::npos) << xml.substr(xml.find("<Breaklines>"), 300);
}

struct CodeRefusal {
  const char* name;
  std::vector<std::string> bottom;  // the bottom's three codes; empty: the survey as a coordinate file
  std::vector<std::string> args;    // after "dtm SURVEY out.dtm --cell 5"
  std::string message;
};

class BreaklineCodeRefusalTest : public ::testing::TestWithParam<CodeRefusal> {};

TEST_P(BreaklineCodeRefusalTest, SaysWhyAndWritesNothing) {
  TempDir dir;
  const CodeRefusal& c = GetParam();
  std::string survey = dir.File("ditch.csv");
  if (c.bottom.empty()) {
    survey = dir.File("ditch.txt");
    WriteFile(survey, "1,2500030,6400000,14\n2,2500070,6400000,14\n3,2500050,6400100,10\n0,0,0,0\n");
  } else {
    WriteFile(survey, DitchTable(c.bottom));
  }
  std::vector<std::string> args{"dtm", survey, dir.File("out.dtm"), "--cell", "5", "--db", dir.File("site.raf")};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const CliResult r = Dtmgrid(args);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.dtm")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("site.raf")));
}

INSTANTIATE_TEST_SUITE_P(
    Surveys, BreaklineCodeRefusalTest,
    ::testing::Values(
        CodeRefusal{"coordinateFile", {}, {"--method", "tin", "--breakline-codes", "FL"},
                    "--breakline-codes needs each point's code, and"},
        CodeRefusal{"withIdw", {"FL ST", "FL", "FL END"}, {"--breakline-codes", "FL"},
                    "breaklines need --method tin: the method idw cannot honour them"},
        CodeRefusal{"unmatched", {"FL ST", "FL", "FL END"}, {"--method", "tin", "--breakline-codes", "FL,TOE"},
                    "the breakline code \"TOE\" matches no point of"},
        CodeRefusal{"onePointLine", {"FL", "FL END", "FL"}, {"--method", "tin", "--breakline-codes", "FL"},
                    "the breakline of the code \"FL\" that starts at line 88 of"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dtm::testing
