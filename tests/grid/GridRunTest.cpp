// The grid run on small grids whose DTM text is known to the byte, the
// weighted estimate's rules, and what a run does to an existing DTM file
// when it succeeds, when it fails and when it cannot start.
#include "interactive/CreateGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "GridFixtures.h"
#include "base/SafeFile.h"

namespace dtm::testing {
namespace {

// A grid of nr x nc nodes, `cell` apart, from (xmin, ymin), with one point
// exactly on every node whose elevation names the node: row * 100 + column.
// With an exponent above 0 each node takes the elevation of its own point,
// so the DTM text shows where every value went.
std::vector<SurveyPoint> PointsOnNodes(int32_t nr, int32_t nc, double xmin, double ymin, double cell) {
  std::vector<SurveyPoint> points;
  double ymax = ymin + (nr - 1) * cell;
  for (int32_t r = 1; r <= nr; ++r)
    for (int32_t c = 1; c <= nc; ++c)
      points.push_back({r * 1000 + c, xmin + (c - 1) * cell, ymax - (r - 1) * cell, r * 100.0 + c});
  return points;
}

struct LayoutCase {
  const char* name;
  int32_t nr, nc;
  double xmin, ymin, cell;
  std::string expected;
};

TEST(CreateGrid, WritesTheDtmTextOfSmallGridsToTheByte) {
  const std::vector<LayoutCase> cases = {
      {"2 x 2: one line of four values", 2, 2, 0, 0, 10,
       " 2 , 2 , 0 , 10 , 10 , 10 \r\n"
       "101.,102.,201.,202.\r\n"},
      {"3 x 4: ten values, then two", 3, 4, 0, 0, 2.5,
       " 3 , 4 , 0 , 5 , 2.5 , 2.5 \r\n"
       "101.,102.,103.,104.,201.,202.,203.,204.,301.,302.\r\n"
       "303.,304.\r\n"},
      {"4 x 5: two full lines, nothing after the last CR LF", 4, 5, -2, 3, 1,
       " 4 , 5 ,-2 , 6 , 1 , 1 \r\n"
       "101.,102.,103.,104.,105.,201.,202.,203.,204.,205.\r\n"
       "301.,302.,303.,304.,305.,401.,402.,403.,404.,405.\r\n"},
      {"11 columns: rows cross the value lines", 2, 11, 0, 0, 0.5,
       " 2 , 11 , 0 , .5 , .5 , .5 \r\n"
       "101.,102.,103.,104.,105.,106.,107.,108.,109.,110.\r\n"
       "111.,201.,202.,203.,204.,205.,206.,207.,208.,209.\r\n"
       "210.,211.\r\n"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    DatabaseHeader header =
        GridHeader(c.xmin, c.xmin + (c.nc - 1) * c.cell, c.ymin, c.ymin + (c.nr - 1) * c.cell, c.nr, c.nc);
    WriteGridDatabase(dir.File("grid.raf"), header, PointsOnNodes(c.nr, c.nc, c.xmin, c.ymin, c.cell));
    ProgramState state;
    ScriptedPlatform platform;
    OpenInto(state, platform, dir.File("grid.raf"));
    EXPECT_EQ(RunGrid(state, platform, dir.File("grid.txt"), 2), c.expected);
    // Dx and Dy are recomputed by the run and kept; the run ends on the last node.
    EXPECT_EQ(state.Dx, c.cell);
    EXPECT_EQ(state.Dy, c.cell);
    EXPECT_EQ(state.NodeNumber, c.nr * c.nc);
  }
}

TEST(CreateGrid, WeighsByInverseDistanceInEveryExponent) {
  // Two points in the one cell of a 2 x 2 grid, built from a coordinate
  // file. B is three times as far as A from the north-west node and half as
  // far from the south-east one, so those values can be worked out by hand:
  // p = 2 at the north-west node: (10 / 1 + 20 / 9) / (1 + 1 / 9) = 11.
  const std::vector<std::pair<int16_t, std::string>> cases = {
      {-1, "17.5,14.67,14.67,13.33"},  // farther points weigh more
      {0, "15.,15.,15.,15."},          // every weight 1: the plain mean
      {1, "12.5,15.33,15.33,16.67"},
      {2, "11.,15.67,15.67,18."},
      {3, "10.36,15.99,15.99,18.89"},
  };
  TempDir dir;
  ProgramState state;
  ScriptedPlatform platform;
  BuildInto(state, platform, dir, {{1, 2, 8, 10}, {2, 6, 4, 20}}, "10");
  for (const auto& [exponent, values] : cases) {
    SCOPED_TRACE("exponent " + std::to_string(exponent));
    EXPECT_EQ(RunGrid(state, platform, dir.File("grid.txt"), exponent),
              " 2 , 2 , 0 , 10 , 10 , 10 \r\n" + values + "\r\n");
  }
}

TEST(CreateGrid, GivesZminToABlockWithoutPointsAndTheOnlyPointsElevationOtherwise) {
  // A 6 x 6 grid with one point, in its north-west cell: only the nodes of
  // the first three rows and columns have that cell in their block. Zmin is
  // a figure of the database header, not an elevation of any point.
  TempDir dir;
  DatabaseHeader header = GridHeader(0, 50, 0, 50, 6, 6);
  header.Zmin = -3.25;
  header.Zmax = 20;
  WriteGridDatabase(dir.File("grid.raf"), header, {{7, 3, 46, 12.34}}, true);
  ProgramState state;
  ScriptedPlatform platform;
  LoadAsWritten(state, dir.File("grid.raf"));
  const std::string expected =
      " 6 , 6 , 0 , 50 , 10 , 10 \r\n"
      "12.34,12.34,12.34,-3.25,-3.25,-3.25,12.34,12.34,12.34,-3.25\r\n"
      "-3.25,-3.25,12.34,12.34,12.34,-3.25,-3.25,-3.25,-3.25,-3.25\r\n"
      "-3.25,-3.25,-3.25,-3.25,-3.25,-3.25,-3.25,-3.25,-3.25,-3.25\r\n"
      "-3.25,-3.25,-3.25,-3.25,-3.25,-3.25\r\n";
  for (int16_t exponent : {-1, 0, 2, 3}) {
    SCOPED_TRACE("exponent " + std::to_string(exponent));
    EXPECT_EQ(RunGrid(state, platform, dir.File("grid.txt"), exponent), expected);
  }
  // The block of the last node was empty.
  EXPECT_EQ(state.NeighbourCount, 0);
}

TEST(CreateGrid, GivesANodeWithPointsOnItTheirMean) {
  struct Case {
    const char* name;
    std::vector<SurveyPoint> points;
    int16_t exponent;
    std::string firstValue;  // the north-west node, on which the points lie
  };
  const std::vector<Case> cases = {
      {"exponent 2: the mean of the points on the node", {{1, 0, 10, 10}, {2, 0, 10, 13}, {3, 6, 4, 100}}, 2, "11.5"},
      {"exponent 3: the same", {{1, 0, 10, 10}, {2, 0, 10, 13}, {3, 6, 4, 100}}, 3, "11.5"},
      {"exponent -1: the points on the node weigh nothing",
       {{1, 0, 10, 1000}, {2, 3, 6, 10}, {3, 6, 2, 40}}, -1, "30."},
      {"exponent -1, every point on the node: their mean", {{1, 0, 10, 10}, {2, 0, 10, 20}, {3, 0, 10, 40}}, -1,
       "23.33"},
      {"exponent 2, every point on the node: their mean", {{1, 0, 10, 10}, {2, 0, 10, 20}, {3, 0, 10, 40}}, 2,
       "23.33"},
      {"exponent 0: plain mean, on the node or not", {{1, 0, 10, 10}, {2, 0, 10, 13}, {3, 6, 4, 100}}, 0, "41."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteGridDatabase(dir.File("grid.raf"), GridHeader(0, 10, 0, 10, 2, 2), c.points);
    ProgramState state;
    ScriptedPlatform platform;
    OpenInto(state, platform, dir.File("grid.raf"));
    std::vector<std::string> values = DtmValues(RunGrid(state, platform, dir.File("grid.txt"), c.exponent));
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0], c.firstValue);
  }
}

TEST(CreateGrid, GivesFiniteValuesForTheMostExtremeExponents) {
  // (1 / d)^32767 overflows or underflows for every distance but 1: the
  // weights are rescaled, so the nearest point wins for large exponents and
  // the farthest for very negative ones.
  TempDir dir;
  WriteGridDatabase(dir.File("grid.raf"), GridHeader(0, 10, 0, 10, 2, 2),
                    {{1, 1, 9, 5}, {2, 3, 7, 7}, {3, 9.5, 1.5, 9}});
  ProgramState state;
  ScriptedPlatform platform;
  OpenInto(state, platform, dir.File("grid.raf"));
  // Nearest to the north-west, north-east, south-west, south-east nodes:
  // point 1, point 2, point 2, point 3; farthest: 3, 1, 3, 1.
  EXPECT_EQ(DtmValues(RunGrid(state, platform, dir.File("grid.txt"), 32767)),
            (std::vector<std::string>{"5.", "7.", "7.", "9."}));
  EXPECT_EQ(DtmValues(RunGrid(state, platform, dir.File("grid.txt"), -32767)),
            (std::vector<std::string>{"9.", "5.", "9.", "5."}));
  EXPECT_EQ(DtmValues(RunGrid(state, platform, dir.File("grid.txt"), -32768)),
            (std::vector<std::string>{"9.", "5.", "9.", "5."}));
}

TEST(CreateGrid, ReplacesALongerDtmFileWholly) {
  TempDir dir;
  ProgramState state;
  ScriptedPlatform platform;
  WriteGridDatabase(dir.File("big.raf"), GridHeader(0, 4, 0, 3, 4, 5), PointsOnNodes(4, 5, 0, 0, 1));
  WriteGridDatabase(dir.File("small.raf"), GridHeader(0, 10, 0, 10, 2, 2), PointsOnNodes(2, 2, 0, 0, 10));
  const std::string dtm = dir.File("grid.txt");
  WriteFile(dtm, std::string(100000, 'x') + "\r\n");
  OpenInto(state, platform, dir.File("big.raf"));
  std::string big = RunGrid(state, platform, dtm, 2);
  EXPECT_EQ(DtmLines(big).size(), 3u);
  OpenInto(state, platform, dir.File("small.raf"));
  EXPECT_EQ(RunGrid(state, platform, dtm, 2), " 2 , 2 , 0 , 10 , 10 , 10 \r\n101.,102.,201.,202.\r\n");
}

std::set<std::string> FilesIn(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    names.insert(entry.path().filename().string());
  return names;
}

// Turns the injected write fault off again however the test ends.
struct WriteFault {
  explicit WriteFault(int64_t bytes) { SetWriteFaultAfterBytes(bytes); }
  ~WriteFault() { SetWriteFaultAfterBytes(-1); }
};

TEST(CreateGrid, LeavesTheOldDtmFileAsItWasWhenTheRunFails) {
  const std::string old = "the DTM file of an earlier run\r\n";
  struct Case {
    const char* name;
    int32_t size;        // nodes across and down
    int64_t faultAfter;  // bytes until the disk is "full"; -1: no fault
    bool panel;
    std::vector<SurveyPoint> extra;
  };
  // Two elevations near the largest double in the south-east cell of the
  // 6 x 6 grid: their sum overflows, so the first node that gathers them
  // has no finite value.
  const std::vector<SurveyPoint> huge = {{90, 45, 5, 1.7e308}, {91, 46, 4, 1.7e308}};
  const std::vector<Case> cases = {
      {"the disk is full at the first write", 6, 0, false, {}},
      {"the disk is full at the first write, nodes shown in the view", 6, 0, true, {}},
      // A million nodes of about 8 bytes: the first buffer of some 4 MB
      // reaches the disk, the second does not.
      {"the disk is full part-way", 1000, 4500000, false, {}},
      {"a node without a finite value", 6, -1, false, huge},
      {"a node without a finite value, nodes shown in the view", 6, -1, true, huge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const double extent = (c.size - 1) * 10.0;
    std::vector<SurveyPoint> points = c.size <= 10 ? PointsOnNodes(c.size, c.size, 0, 0, 10)
                                                   : std::vector<SurveyPoint>{{1, 0, 0, 1234.56}, {2, extent, extent, 2000}};
    points.insert(points.end(), c.extra.begin(), c.extra.end());
    WriteGridDatabase(dir.File("grid.raf"), GridHeader(0, extent, 0, extent, c.size, c.size), points);
    const std::string dbBytes = ReadFile(dir.File("grid.raf"));
    const std::string dtm = dir.File("grid.txt");
    WriteFile(dtm, old);
    ProgramState state;
    ScriptedPlatform platform;
    platform.withPanel = c.panel;
    platform.maxExhausted = 1000;
    OpenInto(state, platform, dir.File("grid.raf"));
    state.DtmPath = dtm;
    state.WeightExponent = 0;
    Outcome outcome;
    {
      WriteFault fault(c.faultAfter);
      outcome = CreateGrid(state, platform);
    }
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.message.find("unchanged"), std::string::npos) << outcome.message;
    if (!c.extra.empty()) {
      // Node (4, 4) is the first whose block reaches the south-east cell.
      EXPECT_NE(outcome.message.find("node 22 (row 4, column 4)"), std::string::npos) << outcome.message;
    }
    EXPECT_EQ(ReadFile(dtm), old);
    EXPECT_EQ(ReadFile(dir.File("grid.raf")), dbBytes);
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"grid.raf", "grid.txt"}));
  }
}

TEST(CreateGrid, LeavesTheOldDtmFileAsItWasWhenStoppedByTheUser) {
  // 100 x 100 nodes: the run reports progress after each 4096 nodes, and
  // the user stops it at the second report of the nodes.
  TempDir dir;
  WriteGridDatabase(dir.File("grid.raf"), GridHeader(0, 99, 0, 99, 100, 100), PointsOnNodes(100, 100, 0, 0, 1));
  const std::string dtm = dir.File("grid.txt");
  WriteFile(dtm, "old\r\n");
  ProgramState state;
  ScriptedPlatform platform;
  OpenInto(state, platform, dir.File("grid.raf"));
  platform.progressCalls = 0;
  platform.cancelAfter = 2;
  state.DtmPath = dtm;
  Outcome outcome = CreateGrid(state, platform);
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_GT(platform.progressCalls, 2);
  EXPECT_EQ(ReadFile(dtm), "old\r\n");
  EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"grid.raf", "grid.txt"}));
}

TEST(CreateGrid, ReportsADtmPathThatCannotBeWritten) {
  struct Case {
    const char* name;
    std::string path;       // within the test folder
    std::string mentioned;  // what the message must name
  };
  const std::vector<Case> cases = {
      {"a missing folder", "missing/grid.txt", "missing"},
      {"a folder", "folder", "folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir.Path() / "folder");
    WriteGridDatabase(dir.File("grid.raf"), GridHeader(0, 10, 0, 10, 2, 2), PointsOnNodes(2, 2, 0, 0, 10));
    ProgramState state;
    ScriptedPlatform platform;
    OpenInto(state, platform, dir.File("grid.raf"));
    state.DtmPath = dir.File(c.path);
    Outcome outcome = CreateGrid(state, platform);
    EXPECT_FALSE(outcome.ok);
    EXPECT_FALSE(outcome.shown);
    EXPECT_NE(outcome.message.find(dir.File(c.mentioned)), std::string::npos) << outcome.message;
    EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"folder", "grid.raf"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() / "folder"));
    // Nothing of the run was shown: it did not start.
    EXPECT_EQ(platform.labels.count(LabelId::Form2Label1), 0u);
  }
}

TEST(CreateGrid, RefusesToWriteOverTheOpenDatabase) {
  TempDir dir;
  WriteGridDatabase(dir.File("grid.raf"), GridHeader(0, 10, 0, 10, 2, 2), PointsOnNodes(2, 2, 0, 0, 10));
  const std::string dbBytes = ReadFile(dir.File("grid.raf"));
  ProgramState state;
  ScriptedPlatform platform;
  OpenInto(state, platform, dir.File("grid.raf"));
  state.DtmPath = dir.File("grid.raf");
  Outcome outcome = CreateGrid(state, platform);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(ReadFile(dir.File("grid.raf")), dbBytes);
  EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"grid.raf"}));
}

TEST(CreateGrid, ShowsWhatIsMissingAndRunsNothing) {
  TempDir dir;
  WriteGridDatabase(dir.File("grid.raf"), GridHeader(0, 10, 0, 10, 2, 2), PointsOnNodes(2, 2, 0, 0, 10));
  {
    SCOPED_TRACE("no database open");
    ProgramState state;
    state.LoadDefaults();
    ScriptedPlatform platform;
    state.DtmPath = dir.File("grid.txt");
    Outcome outcome = CreateGrid(state, platform);
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.shown);
    EXPECT_EQ(platform.messages, (std::vector<std::string>{" First load data base"}));
    EXPECT_TRUE(platform.labels.empty());
  }
  {
    SCOPED_TRACE("no DTM file chosen");
    ProgramState state;
    state.LoadDefaults();
    ScriptedPlatform platform;
    OpenInto(state, platform, dir.File("grid.raf"));
    platform.labels.clear();
    Outcome outcome = CreateGrid(state, platform);
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.shown);
    EXPECT_EQ(platform.messages, (std::vector<std::string>{" First choose the DTM file"}));
    EXPECT_TRUE(platform.labels.empty());
    EXPECT_EQ(state.NodeNumber, 0);
  }
  EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"grid.raf"}));
}

}  // namespace
}  // namespace dtm::testing
