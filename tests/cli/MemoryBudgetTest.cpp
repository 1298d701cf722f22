// build, grid and dtm with --memory so small that the survey is built in
// dozens of bands and the grid run one node row a band: the database, the
// DTM text, the raster, the summaries and every warning are those of the
// run in memory; the temporary files go to --tmp and are gone afterwards;
// a database out of cell order is opened whole, a damaged one refused in
// the same words.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/CliRunner.h"
#include "support/LasFile.h"
#include "support/PipeWriter.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

namespace fs = std::filesystem;

TEST(MemorySize, SizesAreReadInPowersOf1024) {
  struct Case {
    const char* text;
    std::optional<uint64_t> bytes;
  };
  const Case cases[] = {
      {"4096", 4096},
      {"512M", uint64_t{512} << 20},
      {"2G", uint64_t{2} << 30},
      {"2g", uint64_t{2} << 30},
      {"1.5G", uint64_t{3} << 29},
      {"64KiB", uint64_t{64} << 10},
      {"64kb", uint64_t{64} << 10},
      {"1T", uint64_t{1} << 40},
      {"100B", 100},
      {"0.5K", 512},
      {"0", std::nullopt},
      {"0M", std::nullopt},
      {"", std::nullopt},
      {"M", std::nullopt},
      {"-1G", std::nullopt},
      {"1.5", std::nullopt},
      {"1.G", std::nullopt},
      {".5G", std::nullopt},
      {"1.2.3G", std::nullopt},
      {"2 G", std::nullopt},
      {"2Q", std::nullopt},
      {"2GG", std::nullopt},
      {"16777216T", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseMemorySize(c.text), c.bytes) << c.text;
}

class MemoryBudgetTest : public ::testing::TestWithParam<CliMode> {
 protected:
  MemoryBudgetTest() {
    fs::create_directories(dir.File("a"));
    fs::create_directories(dir.File("b"));
    fs::create_directories(tmp());
    WriteFile(survey(), MakeSurvey(3000, 11));
  }
  CliResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunDtmgrid(GetParam(), args, input);
  }
  std::string survey() const { return dir.File("survey.txt"); }
  std::string tmp() const { return dir.File("tmp"); }
  std::string A(const std::string& name) const { return dir.File("a/" + name); }
  std::string B(const std::string& name) const { return dir.File("b/" + name); }
  // The text of the run into b/ as the run into a/ would print it.
  std::string AsA(std::string text) const {
    const std::string b = dir.File("b/"), a = dir.File("a/");
    for (size_t at = 0; (at = text.find(b, at)) != std::string::npos; at += a.size()) text.replace(at, b.size(), a);
    return text;
  }
  void ExpectSameRun(const CliResult& banded, const CliResult& whole) {
    EXPECT_EQ(banded.code, whole.code) << banded.err;
    EXPECT_EQ(AsA(banded.out), whole.out);
    EXPECT_EQ(AsA(banded.err), whole.err);
    EXPECT_TRUE(fs::is_empty(tmp())) << "a temporary file was left in --tmp";
  }
  TempDir dir;
};

TEST_P(MemoryBudgetTest, BuildInBandsWritesTheSameDatabaseAndReport) {
  for (const char* cell : {"1", "proposed", "0.7"}) {
    SCOPED_TRACE(std::string("--cell ") + cell);
    const CliResult whole = Run({"build", survey(), A("site.raf"), "--cell", cell});
    ASSERT_EQ(whole.code, 0) << whole.err;
    // The survey has duplicates for the report to name.
    EXPECT_NE(whole.out.find(" points share their easting and northing"), std::string::npos) << whole.out;
    const CliResult banded = Run({"build", survey(), B("site.raf"), "--cell", cell, "--memory", "4K", "--tmp", tmp()});
    ExpectSameRun(banded, whole);
    EXPECT_TRUE(ReadFile(B("site.raf")) == ReadFile(A("site.raf"))) << "the databases differ";
  }
}

TEST_P(MemoryBudgetTest, GridAndDtmInBandsWriteTheSameDtm) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"the usual run", {}},
      {"a block of 2", {"--block", "2"}},
      {"a block of 6 and the exponent 3", {"--block", "6", "--exponent", "3"}},
      {"one thread", {"--threads", "1"}},
  };
  ASSERT_EQ(Run({"build", survey(), A("site.raf"), "--cell", "1"}).code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> grid = {"grid", A("site.raf"), A("grid.dtm")};
    grid.insert(grid.end(), c.options.begin(), c.options.end());
    const CliResult whole = Run(grid);
    ASSERT_EQ(whole.code, 0) << whole.err;
    grid[2] = B("grid.dtm");
    grid.insert(grid.end(), {"--memory", "4K"});
    const CliResult banded = Run(grid);
    EXPECT_EQ(banded.code, 0) << banded.err;
    EXPECT_EQ(AsA(banded.out), whole.out);
    EXPECT_EQ(banded.err, whole.err);
    EXPECT_TRUE(ReadFile(B("grid.dtm")) == ReadFile(A("grid.dtm"))) << "the DTM texts differ";

    std::vector<std::string> dtm = {"dtm", survey(), A("out.dtm"), "--cell", "1"};
    dtm.insert(dtm.end(), c.options.begin(), c.options.end());
    const CliResult wholeDtm = Run(dtm);
    ASSERT_EQ(wholeDtm.code, 0) << wholeDtm.err;
    // Empty blocks are warned about, and the run's summary names the
    // duplicates.
    EXPECT_NE(wholeDtm.out.find("duplicates"), std::string::npos);
    dtm[2] = B("out.dtm");
    dtm.insert(dtm.end(), {"--memory", "4K", "--tmp", tmp()});
    ExpectSameRun(Run(dtm), wholeDtm);
    EXPECT_TRUE(ReadFile(B("out.dtm")) == ReadFile(A("out.dtm"))) << "the DTM texts differ";
    EXPECT_TRUE(ReadFile(B("out.dtm")) == ReadFile(A("grid.dtm")));
  }
}

TEST_P(MemoryBudgetTest, DtmKeepsTheDatabaseAndReadsStandardInput) {
  const CliResult whole = Run({"dtm", survey(), A("out.dtm"), "--cell", "1", "--db", A("keep.raf")});
  ASSERT_EQ(whole.code, 0) << whole.err;
  const CliResult banded = Run({"dtm", survey(), B("out.dtm"), "--cell", "1", "--db", B("keep.raf"), "--memory", "4K",
                                "--tmp", tmp()});
  ExpectSameRun(banded, whole);
  EXPECT_TRUE(ReadFile(B("keep.raf")) == ReadFile(A("keep.raf")));
  EXPECT_TRUE(ReadFile(B("out.dtm")) == ReadFile(A("out.dtm")));

  // A survey through a pipe, copied to --tmp to be read twice.
  const std::string fifo = dir.File("survey.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    PipeWriter writer(ReadFile(survey()), fifo);
    const CliResult piped = Run({"dtm", fifo, B("piped.dtm"), "--cell", "1", "--memory", "4K", "--tmp", tmp()});
    EXPECT_EQ(piped.code, 0) << piped.err;
  }
  EXPECT_TRUE(ReadFile(B("piped.dtm")) == ReadFile(A("out.dtm")));
  EXPECT_TRUE(fs::is_empty(tmp()));
  // Standard input and standard output are the real program's own.
  if (GetParam() != CliMode::Binary) return;
  const CliResult out = Run({"dtm", "-", "-", "--cell", "1", "--memory", "4K", "--tmp", tmp()}, ReadFile(survey()));
  EXPECT_EQ(out.code, 0) << out.err;
  EXPECT_TRUE(out.out == ReadFile(A("out.dtm")));
  EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_P(MemoryBudgetTest, ARasterInBandsIsTheRasterOfTheWholeRun) {
  const CliResult whole = Run({"dtm", survey(), A("out.dtm"), "--cell", "1", "--raster", A("out.tif")});
  ASSERT_EQ(whole.code, 0) << whole.err;
  const CliResult banded = Run({"dtm", survey(), B("out.dtm"), "--cell", "1", "--raster", B("out.tif"), "--memory",
                                "4K", "--tmp", tmp()});
  ExpectSameRun(banded, whole);
  EXPECT_TRUE(ReadFile(B("out.dtm")) == ReadFile(A("out.dtm")));
  EXPECT_TRUE(ReadFile(B("out.tif")) == ReadFile(A("out.tif"))) << "the rasters differ";
}

TEST_P(MemoryBudgetTest, ADatabaseOutOfCellOrderIsOpenedWholeAndADamagedOneRefusedAlike) {
  ASSERT_EQ(Run({"build", survey(), A("site.raf"), "--cell", "1"}).code, 0);
  std::string bytes = ReadFile(A("site.raf"));
  // The first and the last point swapped: every cell still agrees with its
  // point, the body is out of cell order.
  const size_t last = bytes.size() - 36;
  std::string first = bytes.substr(72, 36);
  bytes.replace(72, 36, bytes.substr(last, 36));
  bytes.replace(last, 36, first);
  WriteFile(A("swapped.raf"), bytes);
  const CliResult whole = Run({"grid", A("swapped.raf"), A("swapped.dtm")});
  ASSERT_EQ(whole.code, 0) << whole.err;
  const CliResult banded = Run({"grid", A("swapped.raf"), B("swapped.dtm"), "--memory", "4K"});
  EXPECT_EQ(banded.code, 0) << banded.err;
  EXPECT_NE(banded.err.find("is not in cell order, which a grid run in bands needs"), std::string::npos) << banded.err;
  EXPECT_TRUE(ReadFile(B("swapped.dtm")) == ReadFile(A("swapped.dtm")));

  // A header whose lowest elevation is not the points': the same refusal.
  std::string damaged = ReadFile(A("site.raf"));
  damaged[20 + 7] = static_cast<char>(damaged[20 + 7] ^ 0x01);
  WriteFile(A("damaged.raf"), damaged);
  const CliResult refused = Run({"grid", A("damaged.raf"), A("damaged.dtm")});
  ASSERT_NE(refused.code, 0);
  const CliResult refusedInBands = Run({"grid", A("damaged.raf"), B("damaged.dtm"), "--memory", "4K"});
  EXPECT_EQ(refusedInBands.code, refused.code);
  EXPECT_EQ(refusedInBands.err, refused.err);
  EXPECT_FALSE(fs::exists(B("damaged.dtm")));

  // A pipe is no database, whatever the budget; it is never opened to be
  // looked at (that would wait for a writer).
  const std::string fifo = dir.File("pipe.raf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const CliResult pipe = Run({"grid", fifo, B("pipe.dtm"), "--memory", "4K"});
  EXPECT_EQ(pipe.code, 1);
  EXPECT_NE(pipe.err.find("not a regular file"), std::string::npos) << pipe.err;
}

// A LAS file is read a piece at a time, several pieces here: the database
// and the summary are those of the file read whole, with the class filter
// too; a point table, whose reader holds it whole, refuses the budget.
TEST_P(MemoryBudgetTest, ALasFileIsBuiltInBandsAndAPointTableRefusesTheBudget) {
  std::vector<LasRecord> records;
  uint32_t state = 7;
  auto next = [&] { return state = state * 1103515245u + 12345u, static_cast<int32_t>((state >> 8) % 40000); };
  for (int i = 0; i < 70000; ++i) {
    LasRecord r{next(), next(), next(), static_cast<uint8_t>(i % 7 == 3 ? 1 : 2)};
    if (i % 1000 == 999) r = records[static_cast<size_t>(i / 2)];  // duplicates for the report
    records.push_back(r);
  }
  WriteLasFile(dir.File("cloud.las"), records, 0.01, 480000, 4210000);
  for (const std::vector<std::string>& filter : std::vector<std::vector<std::string>>{{}, {"--class", "2"}}) {
    SCOPED_TRACE(filter.empty() ? "all classes" : "--class 2");
    std::vector<std::string> whole = {"build", dir.File("cloud.las"), A("site.raf"), "--cell", "5"};
    std::vector<std::string> banded = {"build", dir.File("cloud.las"), B("site.raf"), "--cell", "5", "--memory", "4K",
                                       "--tmp", tmp()};
    whole.insert(whole.end(), filter.begin(), filter.end());
    banded.insert(banded.end(), filter.begin(), filter.end());
    const CliResult w = Run(whole);
    ASSERT_EQ(w.code, 0) << w.err;
    ExpectSameRun(Run(banded), w);
    EXPECT_TRUE(ReadFile(B("site.raf")) == ReadFile(A("site.raf"))) << "the databases differ";
    // Only the build in bands goes to the temporary folder.
    banded[8] = "/proc";
    const CliResult refused = Run(banded);
    EXPECT_NE(refused.err.find("the scratch copy of " + B("site.raf") + " in /proc"), std::string::npos) << refused.err;
  }

  WriteFile(dir.File("table.csv"), "Pt,E,N,Z\n1,10,20,30\n2,11,21,31\n3,12,20,32\n");
  for (const char* command : {"build", "dtm"}) {
    const CliResult r = Run({command, dir.File("table.csv"), B(command == std::string("dtm") ? "x.dtm" : "x.raf"),
                             "--cell", "1", "--memory", "1G"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("--memory cannot bound the reading of " + dir.File("table.csv") +
                         ", which is a point table"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(B("x.raf")) || fs::exists(B("x.dtm")));
  }
  EXPECT_EQ(Run({"build", dir.File("table.csv"), B("x.raf"), "--cell", "1"}).code, 0);
}

TEST_P(MemoryBudgetTest, OnlyASurveyBeyondTheBudgetUsesTheTemporaryFolder) {
  // No file can be made in /proc: a build in bands says so, a build in
  // memory never goes there.
  for (const char* memory : {"4K", "4G"}) {
    SCOPED_TRACE(std::string("--memory ") + memory);
    const bool inBands = std::string(memory) == "4K";
    const CliResult build = Run({"build", survey(), B("site.raf"), "--cell", "1", "--memory", memory, "--tmp", "/proc"});
    EXPECT_EQ(build.code, inBands ? 1 : 0) << build.err;
    if (inBands) {
      EXPECT_NE(build.err.find("the scratch copy of " + B("site.raf") + " in /proc"), std::string::npos) << build.err;
    }
    const CliResult dtm = Run({"dtm", survey(), B("out.dtm"), "--cell", "1", "--db", B("keep.raf"), "--memory", memory,
                               "--tmp", "/proc"});
    EXPECT_EQ(dtm.code, inBands ? 1 : 0) << dtm.err;
    EXPECT_EQ(fs::exists(B("out.dtm")), !inBands);
  }
}

TEST_P(MemoryBudgetTest, SizesAndFoldersThatCannotBeAreUsageErrors) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"build", survey(), B("x.raf"), "--cell", "1", "--memory", "0"},
                                             {"dtm", survey(), B("x.dtm"), "--cell", "1", "--memory", "lots"},
                                             {"grid", A("x.raf"), B("x.dtm"), "--memory", "-5M"},
                                             {"dtm", survey(), B("x.dtm"), "--cell", "1", "--tmp", dir.File("none")},
                                             {"build", survey(), B("x.raf"), "--cell", "1", "--tmp", survey()}}) {
    const CliResult r = Run(args);
    EXPECT_EQ(r.code, 2) << args[0] << " " << r.err;
    EXPECT_TRUE(r.err.find("--memory") != std::string::npos || r.err.find("--tmp") != std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(B("x.raf")) || fs::exists(B("x.dtm")));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, MemoryBudgetTest, ::testing::Values(CliMode::InProcess, CliMode::Binary),
                         [](const ::testing::TestParamInfo<CliMode>& info) { return ModeName(info.param); });

}  // namespace
}  // namespace dtm::testing
