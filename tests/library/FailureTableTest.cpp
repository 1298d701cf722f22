// The failures of the library calls: the same message and the same kind as
// the program's for the same request (the program prints each line of the
// message after "dtmgrid: ", after the window's own text where the desktop
// program has one, and ends with the kind's exit code), and a
// stop asked for by the caller's Progress is a Cancelled that leaves no
// output behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliRunner.h"
#include "support/TempDir.h"
#include "dtmgrid/dtmgrid.h"
#include "dtmgrid/gis/Raster.h"

namespace dtm::testing {
namespace {

// Puts the same failing request to the command line program and to the library, and compares the
// exit code and the text each gives. A FailureRow holds both forms of one request, and TEST_P
// picks its row by index from FailureRows, runs the program, then the library, in one fresh
// FailureFolder. The folder supplies inputs that work, a malformed survey and a junk database, so
// a row goes wrong only in what it names. The tests after the table use the same folder to stop a
// run midway and to send requests that must be refused as usage errors.
struct FailureFolder {
  // Declared before the paths because members are initialised in declaration order and each path
  // is made from it.
  TempDir dir;
  std::string survey = dir.File("S.txt"), bad = dir.File("bad.txt"), database = dir.File("site.raf"),
              dtm = dir.File("site.dtm"), junk = dir.File("junk.raf");
  FailureFolder() {
    WriteFile(survey, MakeSurvey(300, 7));
    WriteFile(bad, "1,2,3,4\n2,x,3,4\n0,0,0,0\n");
    WriteFile(junk, "junk");
    // The build has to precede the grid, which reads the database it writes.
    EXPECT_EQ(RunDtmgrid(CliMode::Binary, {"build", survey, database, "--cell", "10"}).code, 0);
    EXPECT_EQ(RunDtmgrid(CliMode::Binary, {"grid", database, dtm}).code, 0);
  }
};

// Both sides are functions rather than ready values because the paths exist only once a test has
// made its own folder.
struct FailureRow {
  std::string name;
  std::function<std::vector<std::string>(const FailureFolder& f)> program;
  std::function<void(const FailureFolder& f)> library;
};

dtmgrid::Progress silent;

dtmgrid::BuildRequest BuildFor(const std::string& survey, const std::string& db, double cell) {
  dtmgrid::BuildRequest request;
  request.survey.path = survey;
  request.database = db;
  request.cell = dtmgrid::CellSize::Of(cell);
  return request;
}

void GridFrom(const std::string& db, const std::string& dtm) {
  // The sink is made before the database is opened, so it already exists when a missing or junk
  // database fails. The array holds only a raw pointer, hence text must live until RunGrid
  // returns.
  auto text = dtmgrid::DtmTextSink(dtm);
  dtmgrid::GridSink* sinks[] = {text.get()};
  dtmgrid::RunGrid(dtmgrid::OpenDatabase({db}, silent), {}, sinks, silent);
}

const std::vector<FailureRow>& FailureRows() {
  static const std::vector<FailureRow> rows = {
      {"FieldThatIsNoNumber",
       [](const FailureFolder& f) { return std::vector<std::string>{"build", f.bad, f.dir.File("b.raf"), "--cell", "1"}; },
       [](const FailureFolder& f) { dtmgrid::BuildDatabase(BuildFor(f.bad, f.dir.File("b.raf"), 1), silent); }},
      {"MissingSurvey",
       [](const FailureFolder& f) {
         return std::vector<std::string>{"build", f.dir.File("none.txt"), f.dir.File("b.raf"), "--cell", "1"};
       },
       [](const FailureFolder& f) { dtmgrid::BuildDatabase(BuildFor(f.dir.File("none.txt"), f.dir.File("b.raf"), 1), silent); }},
      {"GridTooLarge",
       [](const FailureFolder& f) {
         // The setup builds this same survey with a cell of 10, so the cell alone, ten thousand
         // times smaller, causes the failure. Both halves of the row must keep the same figure.
         return std::vector<std::string>{"build", f.survey, f.dir.File("b.raf"), "--cell", "0.001"};
       },
       [](const FailureFolder& f) { dtmgrid::BuildDatabase(BuildFor(f.survey, f.dir.File("b.raf"), 0.001), silent); }},
      {"MissingDatabase",
       [](const FailureFolder& f) { return std::vector<std::string>{"grid", f.dir.File("none.raf"), f.dir.File("g.dtm")}; },
       [](const FailureFolder& f) { GridFrom(f.dir.File("none.raf"), f.dir.File("g.dtm")); }},
      {"NoDatabase",
       [](const FailureFolder& f) { return std::vector<std::string>{"grid", f.junk, f.dir.File("g.dtm")}; },
       [](const FailureFolder& f) { GridFrom(f.junk, f.dir.File("g.dtm")); }},
  };
  return rows;
}

class FailureTableTest : public ::testing::TestWithParam<size_t> {};

TEST_P(FailureTableTest, TheLibraryFailsAsTheProgramDoes) {
  const FailureRow& row = FailureRows()[GetParam()];
  FailureFolder folder;
  const CliResult run = RunDtmgrid(CliMode::Binary, row.program(folder));
  ASSERT_NE(run.code, 0);
  try {
    row.library(folder);
    // Reached only if nothing was thrown. An exception of another type passes the handler below
    // and gtest reports it as a failure.
    FAIL() << "the library call succeeded";
  } catch (const dtmgrid::Error& error) {
    EXPECT_EQ(dtmgrid::ExitCodeOf(error), run.code);
    std::string expected;
    std::istringstream lines(error.what());
    // Rebuilds the program's output from the library's text: "a\nb" becomes "dtmgrid: a\ndtmgrid:
    // b\n". A newline at the end of the message adds no empty line, since getline yields nothing
    // after it.
    for (std::string line; std::getline(lines, line);) expected += "dtmgrid: " + line + "\n";
    // The program may say first what the desktop program's window says
    // (" Data base is empty"); what follows is the library's message.
    EXPECT_TRUE(run.err.ends_with(expected)) << run.err << "\ndoes not end with\n" << expected;
  }
  // Neither left a database or a DTM behind.
  EXPECT_FALSE(std::filesystem::exists(folder.dir.File("b.raf")));
  // Program and library were given the same output names, so one check after both runs covers
  // either of them.
  EXPECT_FALSE(std::filesystem::exists(folder.dir.File("g.dtm")));
}

// The range is half open, so five rows give the indexes 0 to 4, and index 2 is shown as
// GridTooLarge. Row names become part of test names and must be unique, with letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Failures, FailureTableTest, ::testing::Range<size_t>(0, FailureRows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return FailureRows()[info.param].name; });

// Stops after the first report of the grid phase.
class StopAtTheGrid : public dtmgrid::Progress {
 public:
  // False asks for the stop. Earlier phases get true, so the build runs through first. The text
  // must match the library's phase name exactly, or the run is never stopped and the test fails.
  bool Update(std::string_view phase, uint64_t, uint64_t) override { return phase != "Computing the grid"; }
};

TEST(LibraryCancelTest, AStopFromTheProgressIsCancelledAndKeepsTheOldDtm) {
  FailureFolder folder;
  // Read before the run, because the request below names this same file as its output.
  const std::string old = ReadFile(folder.dtm);
  dtmgrid::DtmRequest request;
  request.survey.path = folder.survey;
  request.dtm = folder.dtm;
  request.cell = dtmgrid::CellSize::Of(2);
  StopAtTheGrid stop;
  try {
    dtmgrid::MakeDtm(request, stop);
    FAIL() << "the run was not stopped";
  } catch (const dtmgrid::Cancelled& cancelled) {
    EXPECT_EQ(dtmgrid::ExitCodeOf(cancelled), 130);
  }
  EXPECT_EQ(ReadFile(folder.dtm), old);
  // Looks for leftover working files by name. None of the folder's own files contain "dtmgrid",
  // and only the file name is searched, so the folder's path does not matter.
  for (const auto& entry : std::filesystem::directory_iterator(folder.dir.Path()))
    EXPECT_TRUE(entry.path().filename().string().find("dtmgrid") == std::string::npos) << entry.path();
}

TEST(LibraryCancelTest, AWrongRequestIsAUsageError) {
  FailureFolder folder;
  dtmgrid::GridRequest request;
  request.method.block = 5;
  auto text = dtmgrid::DtmTextSink(folder.dir.File("g.dtm"));
  dtmgrid::GridSink* sinks[] = {text.get()};
  EXPECT_THROW(dtmgrid::RunGrid(dtmgrid::OpenDatabase({folder.database}, silent), request, sinks, silent),
               dtmgrid::UsageError);
  // Making the request is inside the checked expression, so a refusal of -1 counts whether it
  // comes from CellSize::Of or from BuildDatabase.
  EXPECT_THROW(dtmgrid::BuildDatabase(BuildFor(folder.survey, folder.dir.File("b.raf"), -1), silent),
               dtmgrid::UsageError);
  EXPECT_THROW(dtmgrid::Method::Named("kriging"), dtmgrid::UsageError);
  // Replaces the whole method, so the block of 5 set above is gone and the kind set next is the
  // only thing wrong.
  request.method = dtmgrid::Method::Named("tin");
  request.method.kind = static_cast<dtmgrid::MethodKind>(9);
  EXPECT_THROW(dtmgrid::RunGrid(dtmgrid::OpenDatabase({folder.database}, silent), request, sinks, silent),
               dtmgrid::UsageError);
}

}  // namespace
}  // namespace dtm::testing
