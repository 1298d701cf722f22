// Surveys at the edges of what the program can take: none or almost no
// points, points in a line or on one spot, coordinates and elevations near
// the ends of the double range, grids at the 32-bit limit of NodeCount, a
// million points around one node, the extreme exponents. Each one either
// works, writing a DTM of finite values in its picture, or fails with a
// message and exit code 1; none crashes, hangs or writes "inf" or "nan".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "SurveyText.h"
#include "cli/CliRunner.h"
#include "support/TempDir.h"
#include "support/ReliabilityPreamble.h"

namespace dtm::reliability {
namespace {

enum class Expect { Works, FailsClearly, Either };

struct SurveyCase {
  const char* name;
  std::string text;
  std::string cell;     // --cell
  Expect expect;
  std::string mention;  // in the message of a failure
  double low = 0, high = 0;  // the elevations of the survey
};

std::string Points(const std::vector<SurveyPoint>& points) { return CoordinateText(points); }

std::vector<SurveyPoint> Line(int count, double x0, double y0, double dx, double dy, double z) {
  std::vector<SurveyPoint> points;
  for (int i = 0; i < count; ++i) points.push_back({i + 1, x0 + i * dx, y0 + i * dy, z + i * 0.5});
  return points;
}

std::vector<SurveyCase> SurveyCases() {
  std::vector<SurveyPoint> far;
  for (int i = 0; i < 40; ++i) far.push_back({i + 1, 1e15 + (i % 8) * 12.5, 1e15 - (i / 8) * 12.5, 100.0 + i});
  std::vector<SurveyPoint> farWest;
  for (const SurveyPoint& p : far) farWest.push_back({p.Id, -p.X, -p.Y, p.Z});
  std::vector<SurveyPoint> huge;
  for (int i = 0; i < 30; ++i) huge.push_back({i + 1, (i % 6) * 7.0, (i / 6) * 9.0, (i % 2 ? 1e300 : -1e300)});
  std::vector<SurveyPoint> largest;
  for (int i = 0; i < 30; ++i) largest.push_back({i + 1, (i % 6) * 7.0, (i / 6) * 9.0, 1.7e308});
  return {
      {"an empty file", "", "10", Expect::FailsClearly, "(0 points read)"},
      {"only the terminator", "0,0,0,0\n", "10", Expect::FailsClearly, "ends before its terminating"},
      {"no terminator", "1,0,0,1\n2,5,5,2\n", "10", Expect::FailsClearly, "(2 points read)"},
      {"one point", Points({{1, 5, 5, 5}}), "10", Expect::FailsClearly, "lie on one"},
      {"two points", Points({{1, 0, 0, 1}, {2, 10, 10, 2}}), "proposed", Expect::Works, "", 1, 2},
      {"two points, small cells", Points({{1, 0, 0, 1}, {2, 10, 10, 2}}), "0.5", Expect::Works, "", 1, 2},
      {"identical points", Points({{1, 5, 5, 5}, {2, 5, 5, 5}, {3, 5, 5, 5}, {4, 5, 5, 5}}), "1",
       Expect::FailsClearly, "lie on one"},
      {"collinear, diagonal", Points(Line(20, 0, 0, 3, 3, 10)), "proposed", Expect::Works, "", 10, 19.5},
      {"collinear, east-west", Points(Line(20, 0, 0, 3, 0, 10)), "5", Expect::FailsClearly, "one northing"},
      {"collinear, north-south", Points(Line(20, 0, 0, 0, 3, 10)), "5", Expect::FailsClearly, "one easting"},
      {"near +1e15", Points(far), "10", Expect::Works, "", 100, 139},
      {"near -1e15", Points(farWest), "10", Expect::Works, "", 100, 139},
      {"from -1e15 to +1e15", Points({{1, -1e15, -1e15, 1}, {2, 1e15, 1e15, 2}, {3, 0, 0, 3}}), "proposed",
       Expect::FailsClearly, "too large"},
      {"from -1e15 to +1e15, cell 1e9", Points({{1, -1e15, -1e15, 1}, {2, 1e15, 1e15, 2}}), "1e9",
       Expect::FailsClearly, "too large"},
      {"elevations of +-1e300", Points(huge), "10", Expect::Works, "", -1e300, 1e300},
      {"elevations of 1.7e308", Points(largest), "10", Expect::Either, "", 1.7e308, 1.7e308},
  };
}

TEST(Limits, SmallDegenerateAndFarOutSurveysWorkOrFailWithAMessage) {
  for (const SurveyCase& c : SurveyCases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("survey.txt"), c.text);
    CliResult call = Dtmgrid({"dtm", dir.File("survey.txt"), dir.File("site.dtm"), "--cell", c.cell, "--db",
                            dir.File("site.raf")});
    const bool worked = call.code == 0;
    if (c.expect == Expect::Works) {
      EXPECT_TRUE(worked) << call.err;
    } else if (c.expect == Expect::FailsClearly) {
      EXPECT_FALSE(worked) << call.out;
    }
    if (worked) {
      int64_t values = 0;
      EXPECT_EQ(CheckDtmLayout(ReadFile(dir.File("site.dtm")), c.low, c.high, &values), "");
      EXPECT_GT(values, 3);
    } else {
      EXPECT_EQ(call.code, 1) << call.err;
      EXPECT_EQ(call.err.rfind("dtmgrid: ", 0), 0u) << call.err;
      EXPECT_NE(call.err.find(c.mention), std::string::npos) << call.err;
      EXPECT_FALSE(fs::exists(dir.File("site.dtm")));
      // Nothing was built when the survey itself was at fault.
      if (c.expect == Expect::FailsClearly) {
        EXPECT_FALSE(fs::exists(dir.File("site.raf")));
      }
    }
    EXPECT_EQ(call.err.find("inf"), std::string::npos) << call.err;
    EXPECT_EQ(call.err.find("nan"), std::string::npos) << call.err;
  }
}

TEST(Limits, AGridAtTheNodeCountLimitBuildsAndOnePastItIsRefused) {
  // NodeCount = Nr x Nc is a 32-bit number. 2147483647 itself is prime, so
  // a grid of 2 rows and 1073741823 columns comes closest; 46340 x 46340
  // is the largest square. One column more, or one row and one column
  // more, is too many.
  struct Case {
    double east, north;  // the far corner; the near one is (0, 0), cell size 1
    bool builds;
    const char* rows;
    const char* columns;
  };
  const std::vector<Case> cases{
      {1073741822, 1, true, "2", "1073741823"},
      {1073741823, 1, false, "", ""},
      {46339, 46339, true, "46340", "46340"},
      {46340, 46340, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.east) + " x " + std::to_string(c.north));
    TempDir dir;
    WriteFile(dir.File("survey.txt"), CoordinateText({{1, 0, 0, 10}, {2, c.east, c.north, 20}}));
    // Far beyond the usual grid size guard, which is lifted here.
    CliResult build = Dtmgrid({"build", dir.File("survey.txt"), dir.File("site.raf"), "--cell", "1",
                             "--max-nodes", "2147483647"});
    if (c.builds) {
      ASSERT_EQ(build.code, 0) << build.err;
      CliResult info = Dtmgrid({"info", dir.File("site.raf")});
      ASSERT_EQ(info.code, 0) << info.err;
      EXPECT_NE(info.out.find(std::string("rows (Nr)       ") + c.rows + "\n"), std::string::npos) << info.out;
      EXPECT_NE(info.out.find(std::string("columns (Nc)    ") + c.columns + "\n"), std::string::npos) << info.out;
      // Memory follows the points, not the cells: the file holds two.
      EXPECT_EQ(fs::file_size(dir.File("site.raf")), 4u * 36);
    } else {
      EXPECT_EQ(build.code, 1);
      EXPECT_NE(build.err.find("too large for this program (at most 2147483647 nodes)"), std::string::npos)
          << build.err;
      EXPECT_FALSE(fs::exists(dir.File("site.raf")));
    }
  }
}

TEST(Limits, AMillionPointsAroundOneNodeAreAllWeighed) {
  // One cell of 10 x 10 and four nodes, each gathering every point.
  TempDir dir;
  std::string text = "1,0,0,100\n2,10,10,100\n";
  text.reserve(30'000'000);
  char line[64];
  for (int i = 0; i < 1'000'000; ++i) {
    std::snprintf(line, sizeof line, "%d,%.4f,%.4f,100\n", i + 3, 0.5 + (i % 1000) * 0.009, 0.5 + (i / 1000) * 0.009);
    text += line;
  }
  WriteFile(dir.File("survey.txt"), text + "0,0,0,0\n");
  CliResult call = Dtmgrid({"dtm", dir.File("survey.txt"), dir.File("site.dtm"), "--cell", "10"});
  ASSERT_EQ(call.code, 0) << call.err;
  std::string dtm = ReadFile(dir.File("site.dtm"));
  EXPECT_EQ(CheckDtmLayout(dtm, 100, 100), "");
  EXPECT_EQ(dtm.substr(dtm.find("\r\n") + 2), "100.,100.,100.,100.\r\n");
}

TEST(Limits, TenThousandPointsOnOneSpotMakeTheirNodeTheirMean) {
  // The spot is the middle node of a 3 x 3 grid; two corner points at
  // elevation 1 span the grid.
  TempDir dir;
  std::vector<SurveyPoint> points{{1, 0, 0, 1}, {2, 20, 20, 1}};
  for (int i = 0; i < 10'000; ++i) points.push_back({i + 3, 10, 10, 50});
  WriteFile(dir.File("survey.txt"), CoordinateText(points));
  ASSERT_EQ(Dtmgrid({"build", dir.File("survey.txt"), dir.File("site.raf"), "--cell", "10"}).code, 0);
  struct Case {
    const char* exponent;
    const char* middle;  // the value of node 5
  };
  // Above 0 the points on the node decide; at 0 all weigh alike; below 0
  // the points on the node weigh nothing.
  const std::vector<Case> cases{{"2", "50."}, {"32767", "50."}, {"0", "49.99"}, {"-2", "1."}, {"-32768", "1."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("exponent ") + c.exponent);
    CliResult call = Dtmgrid({"grid", dir.File("site.raf"), dir.File("site.dtm"), "--exponent", c.exponent});
    ASSERT_EQ(call.code, 0) << call.err;
    std::string dtm = ReadFile(dir.File("site.dtm"));
    EXPECT_EQ(CheckDtmLayout(dtm, 1, 50), "");
    std::string values = dtm.substr(dtm.find("\r\n") + 2);
    std::vector<std::string> fields;
    for (size_t at = 0; at < values.size();) {
      size_t end = values.find_first_of(",\r", at);
      fields.push_back(values.substr(at, end - at));
      at = end + (values[end] == ',' ? 1 : 2);
    }
    ASSERT_EQ(fields.size(), 9u);
    EXPECT_EQ(fields[4], c.middle);
  }
}

TEST(Limits, TheExtremeExponentsGiveFiniteElevations) {
  TempDir dir;
  std::vector<SurveyPoint> points = RollingSurvey(300, 120, 90, 7);
  double low = points[0].Z, high = points[0].Z;
  for (const SurveyPoint& p : points) {
    low = std::min(low, p.Z);
    high = std::max(high, p.Z);
  }
  WriteFile(dir.File("survey.txt"), CoordinateText(points));
  ASSERT_EQ(Dtmgrid({"build", dir.File("survey.txt"), dir.File("site.raf"), "--cell", "5"}).code, 0);
  for (const char* exponent : {"32767", "-32767", "-32768", "1", "-1"}) {
    SCOPED_TRACE(std::string("exponent ") + exponent);
    CliResult call = Dtmgrid({"grid", dir.File("site.raf"), dir.File("site.dtm"), "--exponent", exponent});
    ASSERT_EQ(call.code, 0) << call.err;
    EXPECT_EQ(CheckDtmLayout(ReadFile(dir.File("site.dtm")), low, high), "");
  }
  // One past the 16-bit range is a usage error, and the DTM stays.
  std::string before = ReadFile(dir.File("site.dtm"));
  for (const char* exponent : {"32768", "-32769"}) {
    CliResult call = Dtmgrid({"grid", dir.File("site.raf"), dir.File("site.dtm"), "--exponent", exponent});
    EXPECT_EQ(call.code, 2) << exponent;
    EXPECT_NE(call.err.find("from -32768 to 32767"), std::string::npos) << call.err;
  }
  EXPECT_EQ(ReadFile(dir.File("site.dtm")), before);
}

}  // namespace
}  // namespace dtm::reliability
