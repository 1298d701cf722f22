// Banded runs through the command line: grid --rows A:B --part OUT in
// bands, merge into the DTM text and raster, the same bytes as one grid
// run; parts that do not belong together refused with the old outputs
// kept; plan's bands against the points of a survey with a dense corner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliRunner.h"
#include "base/SafeFile.h"
#include "support/SurveyText.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

using Bands = std::vector<std::string>;  // "A:B" each

// Returns bare file names as a set, so two snapshots of a folder compare equal whatever order the
// directory is listed in. A comparison shows files that appeared or vanished, not changed
// contents; the tests read those separately.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// A figure of `info`'s output: "rows (Nr)       41".
int FigureOf(const std::string& info, const std::string& name) {
  // The first match counts, so `name` has to be distinctive enough not to occur earlier in the
  // text. A missing figure gives -1, which then fails the caller's comparison.
  const size_t at = info.find(name);
  if (at == std::string::npos) return -1;
  // stoi skips the blanks that align the column and stops at the first character that is no digit,
  // so the rest of the output after the number does no harm.
  return std::stoi(info.substr(at + name.size()));
}

// Each TEST_P body runs once per CliMode, and gtest constructs the fixture anew for each run, so
// databases and parts from one test are not seen by the next.
class PartTest : public ::testing::TestWithParam<CliMode> {
 protected:
  CliResult Run(const std::vector<std::string>& args) { return RunDtmgrid(GetParam(), args); }
  // A failed ASSERT leaves this helper but not the test that called it. The test goes on without a
  // database, and its later failures follow from the one reported here.
  void Build(const std::string& survey, const std::string& db, const std::string& cell) {
    const CliResult r = Run({"build", survey, db, "--cell", cell});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  // The parts of `bands` of `db`, in the order given.
  std::vector<std::string> Parts(const std::string& db, const Bands& bands, const std::vector<std::string>& more = {}) {
    std::vector<std::string> parts;
    for (const std::string& band : bands) {
      std::string name = band;
      // The file name comes from the band alone: "11:30" gives part-11-30.part. A second call with
      // the same band writes to the same path, even for another database or other options, so a
      // part that must survive has to be moved away first.
      std::replace(name.begin(), name.end(), ':', '-');
      parts.push_back(dir.File("part-" + name + ".part"));
      std::vector<std::string> args = {"grid", db, "--rows", band, "--part", parts.back()};
      args.insert(args.end(), more.begin(), more.end());
      const CliResult r = Run(args);
      EXPECT_EQ(r.code, 0) << band << ": " << r.err;
      EXPECT_NE(r.out.find("part written to"), std::string::npos);
    }
    return parts;
  }
  // `parts` is taken by value because it is turned into the argument list itself: "merge", the
  // parts in the caller's order, the DTM file, then the options.
  CliResult Merge(std::vector<std::string> parts, const std::string& dtm, const std::vector<std::string>& more = {}) {
    parts.push_back(dtm);
    parts.insert(parts.begin(), "merge");
    parts.insert(parts.end(), more.begin(), more.end());
    return Run(parts);
  }

  TempDir dir;
  std::string sample = DTM_SOURCE_DIR "/data/sample-survey.txt";
};

// For each case one grid run writes the reference text and raster. The same database is then
// gridded in bands with the same options and merged, and both outputs are compared as bytes.
TEST_P(PartTest, MergedBandsAreTheSingleRunsDtmTextAndRasterByteForByte) {
  // The sample at 10 m: 41 x 61 nodes and two nodes with empty blocks. A
  // row of 61 nodes ends inside a line of ten values, so nearly every band
  // boundary falls inside a line.
  const std::string db = dir.File("site.raf");
  Build(sample, db, "10");
  // A holed lattice: many empty blocks, which the raster leaves nodata.
  const std::string holed = dir.File("holed.raf");
  WriteFile(dir.File("holed.txt"), HoledLatticeSurvey());
  Build(dir.File("holed.txt"), holed, "1");
  // A coordinate system beside the database, which the raster must carry.
  ASSERT_EQ(Run({"build", sample, dir.File("crs.raf"), "--cell", "10", "--crs", "EPSG:2193"}).code, 0);

  struct Case {
    const char* name;
    std::string db;
    Bands bands;
    std::vector<std::string> options;  // for grid and the bands alike
    std::string raster;                // the raster's file name
    bool emptyBlocks;                  // some nodes have no point in their block
  };
  Bands everyRow;
  // Gives "1:1" to "41:41", the finest split possible for the 41 node rows of the sample at 10 m.
  for (int r = 1; r <= 41; ++r) everyRow.push_back(std::to_string(r) + ":" + std::to_string(r));
  const std::vector<Case> cases = {
      {"two bands", db, {"1:20", "21:41"}, {}, "out.tif", true},
      {"single-row bands at both edges and inside", db, {"1:1", "2:2", "3:29", "30:30", "31:40", "41:41"}, {},
       "out.tif", true},
      {"every row a band", db, everyRow, {}, "out.tif", true},
      {"one band of every row", db, {"1:41"}, {}, "out.tif", true},
      {"another exponent and block, Float64 ESRI grid", db, {"1:7", "8:33", "34:41"},
       {"--exponent", "3", "--block", "6"}, "out.asc", false},
      {"many empty blocks", holed, {"1:4", "5:9", "10:10", "11:21"}, {"--exponent", "1.5"}, "out.tif", true},
      {"a coordinate system from DB.raf.prj", dir.File("crs.raf"), {"1:13", "14:41"}, {}, "out.tif", true},
  };
  // A fixed seed, so a failing order of parts comes back on the next run.
  std::mt19937 rng(31);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string refDtm = dir.File("ref.dtm"), refRaster = dir.File("ref-" + c.raster);
    std::vector<std::string> rasterOptions = {"--raster", refRaster};
    // Goes into the options that the single run and the merge share, so both write the same value
    // type.
    if (c.raster == "out.asc") rasterOptions.insert(rasterOptions.end(), {"--type", "Float64"});
    std::vector<std::string> args = {"grid", c.db, refDtm};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), rasterOptions.begin(), rasterOptions.end());
    const CliResult single = Run(args);
    ASSERT_EQ(single.code, 0) << single.err;
    // The nodes with empty blocks that the parts must carry over.
    ASSERT_EQ(single.err.find("warning: ") != std::string::npos, c.emptyBlocks) << single.err;

    std::vector<std::string> parts = Parts(c.db, c.bands, c.options);
    // The merge has to order the parts by their rows, not by their place on the command line.
    std::shuffle(parts.begin(), parts.end(), rng);
    const std::string dtm = dir.File("merged.dtm"), raster = dir.File(c.raster);
    // Element 1 is the path after "--raster". Replacing it alone keeps any type option, so the two
    // runs differ in where they write and not in what.
    rasterOptions[1] = raster;
    const CliResult merged = Merge(parts, dtm, rasterOptions);
    ASSERT_EQ(merged.code, 0) << merged.err;
    // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, so a difference does not print both
    // whole files.
    EXPECT_TRUE(ReadFile(dtm) == ReadFile(refDtm)) << "the DTM text differs";
    EXPECT_TRUE(ReadFile(raster) == ReadFile(refRaster)) << "the raster differs";
    // The summary and the warning of the single run, after the paths.
    auto tail = [](const std::string& out) { return out.substr(out.find("\npoints")); };
    // The tail starts at the "points" line, past the lines that name differing paths. The merged
    // tail is cut to the length of the single run's, so lines that merge adds after the common
    // summary do not count as a difference.
    EXPECT_EQ(tail(merged.out).substr(0, tail(single.out).size()), tail(single.out));
    EXPECT_EQ(merged.err, single.err);
    EXPECT_NE(merged.out.find("parts merged    " + std::to_string(parts.size())), std::string::npos);
    // Cases share band names, such as "1:1". Removing the parts keeps a leftover from one case
    // from standing in for a part that the next case failed to write.
    for (const std::string& part : parts) std::filesystem::remove(part);
  }
}

TEST_P(PartTest, PartsThatDoNotMakeOneGridAreRefusedAndTheOldOutputsStay) {
  const std::string db = dir.File("site.raf"), other = dir.File("other.raf");
  Build(sample, db, "10");
  // The same survey with one elevation changed: the same grid, another database.
  std::string survey = ReadFile(sample);
  // The nested finds step to the third comma of the text, which precedes the first point's
  // elevation. With "1,10,20,55.3" they give index 7, and the insertion makes it "1,10,20,155.3";
  // x and y stay, and so does the grid.
  const size_t comma = survey.find(',', survey.find(',', survey.find(',') + 1) + 1);
  survey.insert(comma + 1, "1");
  WriteFile(dir.File("other.txt"), survey);
  Build(dir.File("other.txt"), other, "10");

  // Of the same rows as a good part, so made first and put aside.
  const std::string foreign = Parts(other, {"11:30"})[0];
  // The next call of Parts writes rows 11 to 30 of the good database to the very path this part
  // has now.
  std::filesystem::rename(foreign, dir.File("foreign.part"));
  const std::vector<std::string> good = Parts(db, {"1:10", "11:30", "31:41"});
  // Rows 25 to 35 share 25 to 30 with the second good part and 31 to 35 with the third; the
  // message is expected to name the first clash. The band 2:10 leaves just row 1 uncovered.
  const std::string overlap = Parts(db, {"25:35"})[0], firstMissing = Parts(db, {"2:10"})[0];
  const std::string foreignPart = dir.File("foreign.part");
  const std::string exponent = dir.File("exp.part"), block = dir.File("block.part");
  // Run directly and not through Parts, whose file name for 11:30 would replace the good part of
  // those rows.
  ASSERT_EQ(Run({"grid", db, "--rows", "11:30", "--part", exponent, "--exponent", "3"}).code, 0);
  ASSERT_EQ(Run({"grid", db, "--rows", "11:30", "--part", block, "--block", "8"}).code, 0);
  const std::string whole = ReadFile(good[1]);
  const std::string cut = dir.File("cut.part"), damaged = dir.File("damaged.part");
  // The loss is at the end, so the start of the file is intact and the message can still name the
  // rows.
  WriteFile(cut, whole.substr(0, whole.size() - 100));
  std::string changed = whole;
  // Flips one bit in the middle. The length stays right, so a check of the size alone would not
  // notice the change.
  changed[changed.size() / 2] ^= 0x10;
  WriteFile(damaged, changed);

  struct Case {
    const char* name;
    std::vector<std::string> parts;
    std::vector<std::string> says;
  };
  const std::vector<Case> cases = {
      {"an overlap", {good[0], good[1], overlap, good[2]}, {"overlap in rows 25 to 30", overlap}},
      {"a gap", {good[0], good[2]}, {"no part covers rows 11 to 30", good[0], good[2]}},
      {"the first row missing", {firstMissing, good[1], good[2]}, {"no part covers row 1 of the grid's 41 rows"}},
      {"the last rows missing", {good[0], good[1]}, {"no part covers rows 31 to 41", "after the part " + good[1]}},
      {"another database",
       {good[0], foreignPart, good[2]},
       {"the part " + foreignPart + " (rows 11 to 30) was computed from the database " + other + ", the part " + good[0] +
        " (rows 1 to 10) from " + db + "; name the database to check them against with --db"}},
      {"another exponent", {good[0], exponent, good[2]}, {"the part " + exponent + " (rows 11 to 30) was computed with the exponent 3"}},
      {"another block", {good[0], block, good[2]}, {"search block of 8 x 8 cells"}},
      {"a cut-off part", {good[0], cut, good[2]}, {"the part " + cut + " (rows 11 to 30) is cut short"}},
      {"a damaged part", {good[0], damaged, good[2]}, {"the part " + damaged + " (rows 11 to 30) is damaged"}},
      {"not a part", {good[0], db, good[2]}, {db + " is not a part file"}},
  };
  const std::string dtm = dir.File("old.dtm"), raster = dir.File("old.tif");
  WriteFile(dtm, "an old DTM\r\n");
  WriteFile(raster, "an old raster");
  // Taken after the old outputs are in place, so a temporary file left by a refused merge shows up
  // as a difference.
  const std::set<std::string> before = FilesIn(dir.Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult r = Merge(c.parts, dtm, {"--raster", raster});
    EXPECT_EQ(r.code, 1);
    // rfind with position 0 tests for a prefix: the message must begin with this text, not merely
    // contain it.
    EXPECT_EQ(r.err.rfind("dtmgrid: the parts cannot be merged, nothing was written: ", 0), 0u) << r.err;
    for (const std::string& text : c.says) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dtm), "an old DTM\r\n");
    EXPECT_EQ(ReadFile(raster), "an old raster");
    EXPECT_EQ(FilesIn(dir.Path()), before);
  }
  // To standard output, which cannot be taken back, every part is read
  // through before the first byte goes out.
  {
    // The damaged part comes second, after a good one. A merge that wrote while it read would
    // already have sent out rows 1 to 10, so an empty output proves the order.
    const CliResult toOut = Merge({good[0], damaged, good[2]}, "-");
    EXPECT_EQ(toOut.code, 1);
    EXPECT_EQ(toOut.out, "");
    EXPECT_NE(toOut.err.find("the part " + damaged + " (rows 11 to 30) is damaged"), std::string::npos) << toOut.err;
  }
  // The last part named as the DTM (the DTM file left out) is not replaced.
  const CliResult r = Merge({good[0], good[1]}, good[2]);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("is a part file; name the DTM file after the parts"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(good[1]), whole);
  // And the same parts, put right, do merge.
  EXPECT_EQ(Merge(good, dtm).code, 0);
}

TEST_P(PartTest, BandOptionsOutOfPlaceAreUsageErrorsAndRowsOutOfTheGridAFailure) {
  const std::string db = dir.File("site.raf");
  Build(sample, db, "10");
  const std::string part = dir.File("p.part");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  // Code 2 stands for arguments that are wrong in themselves, code 1 for well-formed ones that
  // fail against the database. So 6:5 gives 2, while 40:42 gives 1 because the grid ends at row
  // 41.
  const std::vector<Case> cases = {
      {{"grid", db, "--rows", "1:5"}, 2, "--rows requires --part"},
      {{"grid", db, "--part", part}, 2, "--part requires --rows"},
      {{"grid", db, "--rows", "0:5", "--part", part}, 2, "must be A:B"},
      {{"grid", db, "--rows", "6:5", "--part", part}, 2, "the first row before the last"},
      {{"grid", db, "--rows", "1-5", "--part", part}, 2, "must be A:B"},
      {{"grid", db, "--rows", "1:x", "--part", part}, 2, "must be A:B"},
      {{"grid", db, "--rows", ":5", "--part", part}, 2, "must be A:B"},
      {{"grid", db, dir.File("x.dtm"), "--rows", "1:5", "--part", part}, 2, "DTM excludes --part"},
      {{"grid", db, "--rows", "1:5", "--part", part, "--raster", dir.File("x.tif")}, 2, "--raster excludes --part"},
      {{"grid", db, "--rows", "1:5", "--part", part, "--quality", dir.File("q.tif")}, 2, "--quality excludes --part"},
      {{"merge", part}, 2, "at least one part, then the DTM file"},
      {{"merge", part, dir.File("x.dtm"), "--crs", "EPSG:2193"}, 2, "--crs requires --raster"},
      {{"plan", db}, 2, "--jobs is required"},
      {{"plan", db, "--jobs", "0"}, 2, "--jobs"},
      {{"grid", db, "--rows", "40:42", "--part", part}, 1,
       "rows 40 to 42 are not rows of the grid of the database " + db + ", which has 41 node rows (1 to 41)"},
      {{"grid", db, "--rows", "1:5", "--part", db}, 1, "is the database itself"},
  };
  // Gives the part path contents to lose, so each refusal is also checked for leaving an existing
  // file alone.
  WriteFile(part, "an old part");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.says);
    const CliResult r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(part), "an old part");
  }
}

TEST(PartFaults, ABandRunThatCannotWriteKeepsTheOldPartAndLeavesNoOther) {
  TempDir dir;
  ASSERT_EQ(Dtmgrid({"build", DTM_SOURCE_DIR "/data/sample-survey.txt", dir.File("site.raf"), "--cell", "10"}).code, 0);
  WriteFile(dir.File("band.part"), "an old part");
  const std::set<std::string> before = FilesIn(dir.Path());
  // The limits make the run fail at the first byte, near the start and further in. Each must stay
  // below the size of the part, or the run would succeed; the band takes in the whole grid, 41 x
  // 61 = 2501 nodes.
  for (int64_t after : {0, 100, 3000}) {
    SCOPED_TRACE("writes fail after " + std::to_string(after) + " bytes");
    SetWriteFaultAfterBytes(after);
    const CliResult r = Dtmgrid({"grid", dir.File("site.raf"), "--rows", "1:41", "--part", dir.File("band.part")});
    // The limit outlasts the run that hit it, so it is lifted at once, before anything else in
    // this process writes.
    SetWriteFaultAfterBytes(-1);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("the part " + dir.File("band.part") + " is unchanged"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir.File("band.part")), "an old part");
    EXPECT_EQ(FilesIn(dir.Path()), before);
  }
}

// A survey of 100 x 100 m with a dense north-west corner: 20 x 20 m of it
// holds four fifths of the points.
std::string DenseCornerSurvey() {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> all(0, 100), corner(0, 20), z(50, 60);
  std::string text;
  int id = 0;
  auto add = [&](double x, double y) {
    text += std::to_string(++id) + "," + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z(rng)) + "\n";
  };
  // These two points pin the extent to exactly 100 x 100 m whatever the random draws give, and the
  // node counts that the plan test asserts rest on that.
  add(0, 0);
  add(100, 100);
  for (int i = 0; i < 1000; ++i) add(all(rng), all(rng));
  // Subtracting from 100 puts y between 80 and 100, the north edge, with x between 0 and 20. These
  // 4000 of 5002 points make up the four fifths.
  for (int i = 0; i < 4000; ++i) add(corner(rng), 100 - corner(rng));
  return text + "0,0,0,0\n";
}

// Works out the cost of each node row from the database's own records, independently of the
// program, and measures the bands of `plan` against it.
TEST_P(PartTest, PlanCoversTheGridOnceAndBalancesTheBandsByThePointsTheyGather) {
  const std::string db = dir.File("corner.raf");
  WriteFile(dir.File("corner.txt"), DenseCornerSurvey());
  Build(dir.File("corner.txt"), db, "2");
  const CliResult info = Run({"info", db});
  const int nr = FigureOf(info.out, "rows (Nr)"), nc = FigureOf(info.out, "columns (Nc)");
  // The leading newline ties the match to the start of a line, so the word inside an earlier line
  // is not taken for the figure.
  const int points = FigureOf(info.out, "\npoints");
  // 100 m at a cell of 2 m is 50 cells, hence 51 nodes each way.
  ASSERT_EQ(nr, 51);
  ASSERT_EQ(nc, 51);
  // The points of each cell row, read plainly from the records' cells.
  const std::string bytes = ReadFile(db);
  // Indexed by cell row from 1. There are nr - 1 = 50 of them, so entry 0 stays unused.
  std::vector<int64_t> perCellRow(static_cast<size_t>(nr), 0);
  for (int i = 0; i < points; ++i) {
    int32_t cell;
    // Records are 36 bytes long and the points start after the first two, with the cell number at
    // offset 28: for the first point, byte 100. memcpy is used because that position need not be
    // aligned for an int32_t.
    std::memcpy(&cell, bytes.data() + 36 * (2 + i) + 28, sizeof cell);
    // Cells count from 1 along rows of nc - 1 = 50, so cell 50 falls in cell row 1 and cell 51 in
    // cell row 2.
    ++perCellRow[static_cast<size_t>((cell - 1) / (nc - 1) + 1)];
  }
  auto rowWork = [&](int row) {
    int64_t gathered = 0;
    // A node row lies between cell rows row - 1 and row, so a block four cells high reaches from
    // row - 2 to row + 1. At the edges it is clipped: node row 1 gathers from cell rows 1 and 2
    // only.
    for (int cellRow = row - 2; cellRow <= row + 1; ++cellRow)
      if (cellRow >= 1 && cellRow < nr) gathered += perCellRow[static_cast<size_t>(cellRow)];
    // One unit for each node, plus each gathered point counted four times, as a block four cells
    // wide takes it in for four neighbouring nodes of the row. The clipping at the left and right
    // edges is ignored.
    return nc + 4 * gathered;
  };
  int64_t total = 0, heaviestRow = 0;
  for (int row = 1; row <= nr; ++row) total += rowWork(row), heaviestRow = std::max(heaviestRow, rowWork(row));

  for (int jobs : {1, 3, 6, 10}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    const CliResult plan = Run({"plan", db, "--jobs", std::to_string(jobs)});
    ASSERT_EQ(plan.code, 0) << plan.err;
    std::vector<std::pair<int, int>> bands;
    std::istringstream lines(plan.out);
    for (std::string line; std::getline(lines, line);) {
      const size_t colon = line.find(':');
      ASSERT_NE(colon, std::string::npos) << line;
      bands.push_back({std::stoi(line.substr(0, colon)), std::stoi(line.substr(colon + 1))});
      // Writing the band back must give the same line, which rules out blanks, leading zeros and
      // trailing text that stoi would let pass.
      ASSERT_EQ(line, std::to_string(bands.back().first) + ":" + std::to_string(bands.back().second));
    }
    ASSERT_EQ(bands.size(), static_cast<size_t>(jobs));
    int next = 1;
    int64_t largest = 0;
    for (const auto& [first, last] : bands) {
      // Each band has to start right after the one before and hold at least one row. With the
      // check after the loop that the last ends at row nr, this proves that no row is missed or
      // taken twice.
      ASSERT_EQ(first, next);
      ASSERT_GE(last, first);
      int64_t work = 0;
      for (int row = first; row <= last; ++row) work += rowWork(row);
      largest = std::max(largest, work);
      next = last + 1;
    }
    ASSERT_EQ(next, nr + 1);
    // As even as whole rows allow, and far better than cutting the rows evenly.
    EXPECT_LE(largest, total / jobs + heaviestRow);
    if (jobs > 1) {
      int64_t evenLargest = 0;
      for (int k = 0; k < jobs; ++k) {
        int64_t work = 0;
        // Integer arithmetic spreads the remainder without gaps: 3 jobs give rows 1-17, 18-34 and
        // 35-51, while 10 jobs begin with 1-5 and end with 46-51.
        for (int row = 1 + k * nr / jobs; row <= (k + 1) * nr / jobs; ++row) work += rowWork(row);
        evenLargest = std::max(evenLargest, work);
      }
      // Requires the heaviest planned band to stay below 70 % of the heaviest evenly cut one, in
      // whole numbers to avoid rounding.
      EXPECT_LT(largest * 10, evenLargest * 7) << largest << " against " << evenLargest;
      // The dense north gets the narrow bands.
      EXPECT_LT(bands.front().second - bands.front().first, bands.back().second - bands.back().first);
    }
  }
  // Fewer rows than jobs: a band a row.
  const CliResult many = Run({"plan", db, "--jobs", "80"});
  ASSERT_EQ(many.code, 0);
  std::string expected;
  for (int row = 1; row <= nr; ++row) expected += std::to_string(row) + ":" + std::to_string(row) + "\n";
  EXPECT_EQ(many.out, expected);
  // A band of the plan runs as it is.
  const std::string first = many.out.substr(0, many.out.find('\n'));
  // The line goes to --rows unchanged, here "1:1", so the output of `plan` can be fed to `grid`
  // without editing.
  EXPECT_EQ(Run({"grid", db, "--rows", first, "--part", dir.File("p.part")}).code, 0);
}

// Runs the TEST_P bodies in both modes, with the mode's name as the suffix of the test name. The
// PartFaults test is a plain TEST and is not repeated.
INSTANTIATE_TEST_SUITE_P(Modes, PartTest, ::testing::Values(CliMode::InProcess, CliMode::Binary),
                         [](const ::testing::TestParamInfo<CliMode>& info) { return ModeName(info.param); });

}  // namespace
}  // namespace dtm::testing
