// dtmgrid grid and dtmgrid dtm: the DTM they write, the same for every
// thread count and for both commands, their summary, and their failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "cli/CliCommon.h"
#include "cli/CliRunner.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

// The values of a DTM text, read plainly.
std::vector<std::string> DtmValues(const std::string& text) {
  std::vector<std::string> values;
  // The header line goes first, so its row and column counts, which commas also separate, don't
  // end up among the elevations.
  std::string body = text.substr(text.find("\r\n") + 2), token;
  for (char c : body) {
    if (c == ',' || c == '\r' || c == '\n') {
      // Empty tokens are dropped because a line's end gives two or three separators in a row. A
      // value is stored when a separator follows it, so the text must end in one. Tokens keep
      // their exact characters, which the summary test compares as text.
      if (!token.empty()) values.push_back(token);
      token.clear();
    } else {
      token += c;
    }
  }
  return values;
}

class GridTest : public ::testing::TestWithParam<CliMode> {
 protected:
  void SetUp() override {
    WriteFile(coords, MakeSurvey(3000, 11));
    // TMPDIR already names this folder, as members are built before SetUp runs, but the folder
    // must exist before a command uses it. TmpIsEmpty throws without it.
    std::filesystem::create_directory(tmp);
  }
  CliResult Run(const std::vector<std::string>& args) { return RunDtmgrid(GetParam(), args); }
  bool TmpIsEmpty() const { return std::filesystem::is_empty(tmp); }

  // Keep dir first: the paths below are made from it, and scopedTmp in turn needs tmp.
  TempDir dir;
  std::string coords = dir.File("points.txt"), db = dir.File("points.raf"), tmp = dir.File("tmp");
  // The command's temporary folder is a folder of the test.
  ScopedEnv scopedTmp{"TMPDIR", tmp};
};

TEST_P(GridTest, SameDtmForEveryThreadCountAndBothCommands) {
  ASSERT_EQ(Run({"build", coords, db, "--cell", "0.5"}).code, 0);
  std::string reference;
  for (const char* threads : {"1", "4", "0"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    std::string viaGrid = dir.File(std::string("grid-") + threads + ".txt");
    std::string viaDtm = dir.File(std::string("dtm-") + threads + ".txt");
    CliResult g = Run({"grid", db, viaGrid, "--threads", threads});
    ASSERT_EQ(g.code, 0) << g.err;
    CliResult d = Run({"dtm", coords, viaDtm, "--cell", "0.5", "--threads", threads});
    ASSERT_EQ(d.code, 0) << d.err;
    // The one-thread grid run sets the reference; its dtm run and both runs of the other thread
    // settings are then held to those bytes.
    if (reference.empty()) reference = ReadFile(viaGrid);
    EXPECT_EQ(ReadFile(viaGrid), reference);
    EXPECT_EQ(ReadFile(viaDtm), reference);
  }
  // 81 x 61 nodes, ten values to a line.
  EXPECT_EQ(reference.substr(0, reference.find("\r\n")).substr(0, 10), " 61 , 81 ,");
  // At cell 0.5 the survey's 40 by 30 units give 40 / 0.5 + 1 = 81 columns and 30 / 0.5 + 1 = 61
  // rows.
  EXPECT_EQ(DtmValues(reference).size(), 61u * 81);
  EXPECT_TRUE(TmpIsEmpty());
}

// The points of a coordinate file of one point a line: its lines before
// the terminator.
int CountPoints(const std::string& path) {
  std::string text = ReadFile(path);
  int count = 0;
  // Each step jumps past the next newline, so every line must end in one. Duplicates count too:
  // for 3000 points MakeSurvey repeats every 31st, 96 of them, which makes 3096.
  for (size_t at = 0; text.compare(at, 8, "0,0,0,0\n") != 0 && at < text.size(); at = text.find('\n', at) + 1) ++count;
  return count;
}

TEST_P(GridTest, SummaryNamesTheFileTheGridAndTheWrittenRange) {
  std::string dtm = dir.File("dtm.txt");
  CliResult r = Run({"dtm", coords, dtm, "--cell", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> values = DtmValues(ReadFile(dtm));
  ASSERT_FALSE(values.empty());
  // The extremes are compared as numbers but kept as text, so the summary must print them with the
  // very digits the DTM holds.
  std::string lowest = values[0], highest = values[0];
  for (const auto& v : values) {
    if (std::strtod(v.c_str(), nullptr) < std::strtod(lowest.c_str(), nullptr)) lowest = v;
    if (std::strtod(v.c_str(), nullptr) > std::strtod(highest.c_str(), nullptr)) highest = v;
  }
  const std::string head = "DTM written to " + dtm + "\npoints          " + std::to_string(CountPoints(coords)) +
                           "\ngrid cell size  2\ngrid size       17 rows x 21 columns\nelevations      " + lowest + " to " +
                           highest + "\nempty blocks    ";
  // This has to stop the test on a mismatch, because the empty count is read from the output at
  // the offset where head ends.
  ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
  // The nodes without a point in their block: counted in the summary and,
  // when there are any, warned about, with the same count.
  long empty = std::strtol(r.out.c_str() + head.size(), nullptr, 10);
  if (empty == 0) {
    EXPECT_EQ(r.err, "");
  } else {
    // The 357 nodes are 17 x 21. Northings reach almost 15 either way, which grid lines at
    // multiples of 2 enclose from -16 to 16, hence 17 rows and not 16. Finding the text at
    // position 0 means the warning opens standard error.
    EXPECT_EQ(r.err.rfind("dtmgrid: warning: " + std::to_string(empty) + " of 357 nodes (", 0), 0u) << r.err;
  }
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_P(GridTest, NodesWithoutPointsAroundThemAreCountedAndWarnedAbout) {
  // Two clusters far apart: the nodes between them have empty blocks.
  WriteFile(coords, "1,0,0,10\n2,1,1,11\n3,0,1,12\n4,40,30,20\n5,39,29,21\n6,40,29,22\n0,0,0,0\n");
  CliResult r = Run({"dtm", coords, dir.File("dtm.txt"), "--cell", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\nempty blocks    "), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("dtmgrid: warning: "), std::string::npos) << r.err;
  // Eastings 0 to 40 and northings 0 to 30 at cell size 1 make 41 x 31 = 1271 nodes.
  EXPECT_NE(r.err.find("of 1271 nodes"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("took the survey's lowest elevation, 10, in the DTM text;"), std::string::npos) << r.err;
  // A raster alone holds them as nodata, and the warning says that instead.
  CliResult raster = Run({"dtm", coords, "--raster", dir.File("grid.tif"), "--cell", "1"});
  ASSERT_EQ(raster.code, 0) << raster.err;
  EXPECT_NE(raster.err.find("block of cells and are nodata in the raster;"), std::string::npos) << raster.err;
  // A grid whose every block holds a point says nothing.
  WriteFile(coords, kThreePoints);
  // Grid lines at 0, 50 and 100 make nine nodes. A block of 4 x 4 cells reaches 100 units from its
  // node, and the point at 50,40 is at most 60 away from any of them on either axis, so no block
  // is empty.
  CliResult full = Run({"dtm", coords, dir.File("dtm.txt"), "--cell", "50"});
  ASSERT_EQ(full.code, 0) << full.err;
  EXPECT_NE(full.out.find("\nempty blocks    0 nodes (0 %)\n"), std::string::npos) << full.out;
  EXPECT_EQ(full.err, "");
}

TEST_P(GridTest, DtmKeepsTheDatabaseOnlyWhenAskedTo) {
  std::string dtm = dir.File("dtm.txt");
  ASSERT_EQ(Run({"dtm", coords, dtm, "--cell", "2", "--db", db}).code, 0);
  // The text is saved now because the grid run below writes to the same path.
  std::string viaDtm = ReadFile(dtm);
  CliResult info = Run({"info", db});
  ASSERT_EQ(info.code, 0) << info.err;
  EXPECT_NE(info.out.find("rows (Nr)       17\n"), std::string::npos) << info.out;
  EXPECT_TRUE(TmpIsEmpty());
  // Gridding the kept database must give the bytes dtm wrote, which shows it is complete and not
  // just readable by info.
  ASSERT_EQ(Run({"grid", db, dtm}).code, 0);
  EXPECT_EQ(ReadFile(dtm), viaDtm);
}

TEST_P(GridTest, FailuresLeaveTheDtmAndNoTemporaryFiles) {
  ASSERT_EQ(Run({"build", coords, db, "--cell", "2"}).code, 0);
  std::string dtm = dir.File("dtm.txt");
  // Known contents let each case show that a failed run neither truncates nor replaces an existing
  // DTM.
  WriteFile(dtm, "the previous DTM\r\n");
  WriteFile(dir.File("empty.raf"), "");
  struct Case {
    std::vector<std::string> args;
    std::string inMessage;
  };
  // Several cases name one file as both input and output, or as two outputs, and must be refused
  // before anything is written. The dtm run without --cell fails because standard input is no
  // terminal, so nobody can be asked for the size.
  const std::vector<Case> cases = {
      {{"grid", dir.File("missing.raf"), dtm}, "missing.raf"},
      {{"grid", dir.File("empty.raf"), dtm}, "Data base is empty"},
      {{"grid", db, db}, "database"},
      {{"grid", db, dir.File("no/such/folder/dtm.txt")}, "dtm.txt"},
      {{"dtm", dir.File("missing.txt"), dtm, "--cell", "2"}, "missing.txt"},
      {{"dtm", coords, dtm}, "--cell"},
      {{"dtm", coords, coords, "--cell", "2"}, "coordinate file"},
      {{"dtm", coords, dtm, "--cell", "2", "--db", dtm}, "DTM file"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    CliResult r = Run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("dtmgrid: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.inMessage), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dtm), "the previous DTM\r\n");
    EXPECT_TRUE(TmpIsEmpty());
  }
  // Opening an empty database for reading must not write anything into it.
  EXPECT_EQ(std::filesystem::file_size(dir.File("empty.raf")), 0u);
  // The case that named the database as its own DTM must have left it readable.
  CliResult info = Run({"info", db});
  EXPECT_EQ(info.code, 0) << info.err;
  // Only the files the test made are left beside the DTM.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no set order, so the names are sorted before the comparison. A partly
  // written file left beside the target would show up as an extra name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dtm.txt", "empty.raf", "points.raf", "points.txt", "tmp"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, GridTest, ::testing::Values(CliMode::InProcess, CliMode::Binary),
                         [](const auto& info) { return ModeName(info.param); });

// Binary mode alone fits here: /dev/stdout is the process's own descriptor, which RunProgram
// points at a file, while an in-process run captures string streams and would write to the test's
// own output.
TEST(GridToStandardOutput, TheSummaryStaysOutOfTheDtm) {
  TempDir dir;
  std::string coords = dir.File("points.txt"), db = dir.File("points.raf"), dtm = dir.File("dtm.txt");
  WriteFile(coords, MakeSurvey(300, 5));
  ASSERT_EQ(RunDtmgrid(CliMode::Binary, {"build", coords, db, "--cell", "2"}).code, 0);
  ASSERT_EQ(RunDtmgrid(CliMode::Binary, {"grid", db, dtm}).code, 0);
  CliResult r = RunDtmgrid(CliMode::Binary, {"grid", db, "/dev/stdout"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Equality with the DTM written to a file proves that no summary line got mixed in; the summary
  // is looked for on standard error instead.
  EXPECT_EQ(r.out, ReadFile(dtm));
  EXPECT_NE(r.err.find("DTM written to standard output\npoints  "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\ngrid size       17 rows x 21 columns\nelevations  "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace dtm::testing
