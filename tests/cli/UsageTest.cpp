// Arguments the parser must refuse (exit 2) and the texts it prints on
// request (exit 0), in both execution modes.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "cli/CliRunner.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

// Runs the tool with arguments it must refuse and with requests for help or the version, and
// checks the exit code and which stream holds the text. Refusals give 2 with nothing on standard
// output; help and version give 0 with nothing on standard error. The tests take the execution
// mode as their parameter, and the instantiation at the end runs each of them in process and as a
// separate program.
class UsageTest : public ::testing::TestWithParam<CliMode> {};

TEST_P(UsageTest, BadArgumentsAreUsageErrors) {
  TempDir dir;
  std::string coords = dir.File("points.txt"), db = dir.File("points.raf"), dtm = dir.File("dtm.txt");
  // The survey exists, so a refusal comes from the arguments and not from a missing file. The
  // database is never made, which the last checks rely on.
  WriteFile(coords, kThreePoints);
  // Covers a missing or unknown command, missing and surplus arguments, options without a value,
  // and values that are no number or out of range.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"--bogus"},
      {"build"},
      {"build", coords},
      {"build", coords, db, "extra"},
      {"build", coords, db, "--cell"},
      {"build", coords, db, "--cell="},
      {"build", coords, db, "--bogus"},
      // The cell size is checked by the parser, once.
      {"build", coords, db, "--cell", "abc"},
      {"build", coords, db, "--cell", "0"},
      {"build", coords, db, "--cell", "-5"},
      {"dtm", coords, dtm, "--cell", "abc"},
      {"grid", db, dtm, "--exponent", "inf"},
      {"grid", db, dtm, "--exponent", "40000"},
      {"info"},
      {"info", db, "extra"},
      {"grid", db},
      {"grid", db, dtm, "--threads", "-1"},
      {"grid", db, dtm, "--threads", "x"},
      {"grid", db, dtm, "--threads", "2.5"},
      {"grid", db, dtm, "--exponent"},
      {"dtm", coords},
      {"dtm", coords, dtm, "--db"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += " " + a;
    SCOPED_TRACE("dtmgrid" + shown);
    CliResult r = RunDtmgrid(GetParam(), args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    // A search backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    EXPECT_EQ(r.err.rfind("dtmgrid: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
  }
  // Nothing ran: no database, no DTM.
  EXPECT_FALSE(std::filesystem::exists(db));
  EXPECT_FALSE(std::filesystem::exists(dtm));
}

TEST_P(UsageTest, AnUnknownCommandIsNamedWithTheCommandsThereAre) {
  CliResult r = RunDtmgrid(GetParam(), {"frobnicate", "x"});
  EXPECT_EQ(r.code, 2);
  // Only the first line is compared, in full: a new command or another order of the commands has
  // to be entered here as well.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "dtmgrid: unknown command 'frobnicate'; the commands are build, info, grid, dtm, tin, export, contours, render, volume, validate, report, plan, merge");
}

TEST_P(UsageTest, HelpOfEveryCommandGoesToStandardOutput) {
  // The brackets round DTM do not mean that grid accepts a database alone; the cases above expect
  // that to be refused.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--help"}, "Usage: dtmgrid [OPTIONS] SUBCOMMAND"},
      {{"-h"}, "Usage: dtmgrid [OPTIONS] SUBCOMMAND"},
      {{"build", "--help"}, "Usage: dtmgrid build [OPTIONS] SURVEY DB"},
      {{"info", "--help"}, "Usage: dtmgrid info [OPTIONS] DB"},
      {{"grid", "--help"}, "Usage: dtmgrid grid [OPTIONS] DB [DTM]"},
      {{"dtm", "--help"}, "Usage: dtmgrid dtm [OPTIONS] SURVEY [DTM]"},
      {{"export", "--help"}, "Usage: dtmgrid export [OPTIONS] DTM OUT"},
      {{"volume", "--help"}, "Usage: dtmgrid volume [OPTIONS] BASE [TOP]"},
  };
  for (const auto& [args, usage] : cases) {
    SCOPED_TRACE(usage);
    CliResult r = RunDtmgrid(GetParam(), args);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find(usage), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // The usage line does not name the single options, so a few are looked up in the help text
  // itself.
  CliResult grid = RunDtmgrid(GetParam(), {"grid", "--help"});
  EXPECT_NE(grid.out.find("--exponent"), std::string::npos);
  EXPECT_NE(grid.out.find("--threads"), std::string::npos);
  CliResult dtm = RunDtmgrid(GetParam(), {"dtm", "--help"});
  for (const char* option : {"--cell", "--db", "--exponent", "--threads"})
    EXPECT_NE(dtm.out.find(option), std::string::npos) << option;
}

// An option's help names the value it takes once ("--tmp DIR", "--width W"),
// without the parser's name of its check after it ("DIR:DIR",
// "W:INT in [1 - 20000]", "T:{Float32,Float64}"). A:B, the rows of
// --rows, is the value's own name.
TEST_P(UsageTest, NoOptionOfAnyCommandRepeatsItsTypeName) {
  // Matches an option line whose value name is followed at once by a colon: "  --tmp DIR:DIR" is
  // caught at "DIR:", while "  --tmp DIR" passes. The lookahead lets through "A:B" only with a
  // blank after it, so a check name added to that one would still be caught.
  const std::regex kCheckName(R"(^  -[^ ]* (?!A:B )[A-Z][A-Z.|]*:)");
  // A new command is checked only once its name is added to this list.
  for (const char* command : {"build", "info", "grid", "dtm", "export", "contours", "render", "validate", "plan",
                              "merge"}) {
    SCOPED_TRACE(command);
    CliResult r = RunDtmgrid(GetParam(), {command, "--help"});
    // Without this stop, a command that failed and printed no help would pass, as there would be
    // no lines to look at.
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) EXPECT_FALSE(std::regex_search(line, kCheckName)) << line;
  }
}

TEST_P(UsageTest, VersionIsPrinted) {
  CliResult r = RunDtmgrid(GetParam(), {"--version"});
  EXPECT_EQ(r.code, 0);
  // Only the program's name is fixed, so the test need not change with the version number.
  EXPECT_EQ(r.out.rfind("dtmgrid ", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
}

// The generator names each instance after its mode, so a failure shows which of the two it
// happened in.
INSTANTIATE_TEST_SUITE_P(Modes, UsageTest, ::testing::Values(CliMode::InProcess, CliMode::Binary),
                         [](const auto& info) { return ModeName(info.param); });

}  // namespace
}  // namespace dtm::testing
