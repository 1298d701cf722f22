// One progress for a whole command: every phase the engine reports belongs
// to the command's plan, and the fraction of the whole only rises and ends
// at 100 %.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/CliRunner.h"
#include "interactive/BuildDatabase.h"
#include "cli/RunCli.h"
#include "cli/TerminalPlatform.h"
#include "database/DatabaseBuilder.h"
#include "interactive/CreateGrid.h"
#include "interactive/CommandProgress.h"
#include "interactive/ProgramState.h"
#include "support/ScriptedPlatform.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

struct Report {
  std::string phase;
  uint64_t done, total;
};

class RecordingPlatform : public ScriptedPlatform {
 public:
  std::vector<Report> reports;
  bool Progress(std::string_view phase, uint64_t done, uint64_t total) override {
    reports.push_back({std::string(phase), done, total});
    return true;
  }
};

// What the engine reports during `dtmgrid dtm`: the build, then the grid.
std::vector<Report> ReportsOfADtmRun(const std::string& survey) {
  TempDir dir;
  WriteFile(dir.File("survey.txt"), survey);
  ProgramState state;
  state.LoadDefaults();
  state.AsciiPath = dir.File("survey.txt");
  state.DbPath = dir.File("survey.raf");
  state.DtmPath = dir.File("survey.dtm");
  for (int flag : {ReadyFlags::kAsciiChosen, ReadyFlags::kDbChosen, ReadyFlags::kDtmChosen}) state.Flags.Raise(flag);
  RecordingPlatform platform;
  BuildOptions options;
  options.cellSize = 1;
  EXPECT_TRUE(BuildDatabase(state, platform, options).ok);
  EXPECT_TRUE(CreateGrid(state, platform, GridOptions{3}).ok);
  return platform.reports;
}

TEST(CommandProgress, ADtmRunRisesOnlyAndEndsAtTheWhole) {
  // A small survey is read from the start; one of over 4 MiB in slices.
  for (int points : {2000, 160000}) {
    SCOPED_TRACE(std::to_string(points) + " points");
    std::vector<Report> reports = ReportsOfADtmRun(MakeSurvey(points, 3));
    ASSERT_FALSE(reports.empty());
    CommandProgress whole(DtmPhases());
    double last = 0;
    for (const Report& r : reports) {
      bool planned = false;
      for (const PhaseShare& p : DtmPhases()) planned = planned || r.phase.rfind(p.prefix, 0) == 0;
      EXPECT_TRUE(planned) << "the phase \"" << r.phase << "\" is in no share of the plan";
      double fraction = whole.Fraction(r.phase, r.done, r.total);
      EXPECT_GE(fraction, last) << r.phase << " " << r.done << " of " << r.total;
      last = fraction;
    }
    EXPECT_DOUBLE_EQ(last, 1.0);
  }
}

TEST(CommandProgress, SharesFollowTheOrderOfThePhasesAndTheTimeLeftThePace) {
  auto now = std::chrono::steady_clock::time_point{};
  CommandProgress progress({{"Reading ", 1}, {"Computing the grid", 3}}, [&] { return now; });
  struct Step {
    const char* phase;
    uint64_t done, total;
    double fraction;
  };
  const std::vector<Step> steps{
      {"Reading site.txt", 0, 100, 0.0},
      {"Reading site.txt", 50, 100, 0.125},
      {"Reading site.txt", 100, 100, 0.25},
      {"Something else", 5, 10, 0.25},        // outside the plan: the bar stays
      {"Computing the grid", 0, 0, 0.25},     // no total yet: the phase's start
      {"Computing the grid", 500, 1000, 0.625},
      {"Reading site.txt", 0, 100, 0.625},    // an earlier phase again never goes back
      {"Computing the grid", 1000, 1000, 1.0},
  };
  for (const Step& s : steps) {
    now += std::chrono::seconds(1);
    EXPECT_DOUBLE_EQ(progress.Fraction(s.phase, s.done, s.total), s.fraction) << s.phase << " " << s.done;
  }
  // Four seconds for half of the work after one of a quarter: 8 seconds for all.
  CommandProgress paced({{"Computing the grid", 1}}, [&] { return now; });
  paced.Fraction("Computing the grid", 0, 100);
  now += std::chrono::seconds(4);
  EXPECT_FALSE(CommandProgress({}, [&] { return now; }).SecondsLeft(0.5).has_value());
  ASSERT_TRUE(paced.SecondsLeft(0.5).has_value());
  EXPECT_DOUBLE_EQ(*paced.SecondsLeft(0.5), 4.0);
  EXPECT_EQ(TimeLeftText(4.0), "about 4 s left");
  EXPECT_EQ(TimeLeftText(150), "about 3 min left");
}

TEST(CommandProgress, TheTerminalBarShowsTheWholeWithTheTimeLeft) {
  std::istringstream in;
  std::ostringstream err;
  TerminalPlatform platform(in, err, false, true);
  auto now = std::chrono::steady_clock::time_point{};
  platform.SetClock([&] { return now; });
  platform.SetProgressPlan({{"Reading ", 1}, {"Computing the grid", 1}});
  platform.Progress("Reading site.txt", 0, 10);
  now += std::chrono::seconds(2);
  platform.Progress("Reading site.txt", 10, 10);
  // Half of the command in 2 s: the grid's first report shows 50 % overall.
  EXPECT_NE(err.str().find("Reading site.txt [###############...............] 50%, about 2 s left"),
            std::string::npos)
      << err.str();
}

// The command line run in this process off a terminal, on a clock that
// moves a second at every look: long work as far as the progress can tell.
CliResult RunOnASlowClock(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"dtmgrid"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::istringstream in;
  std::ostringstream out, err;
  auto now = std::chrono::steady_clock::time_point{};
  CliStreams streams{in, out, err, false, false, -1, -1, [&now] { return now += std::chrono::seconds(1); }};
  CliResult result;
  result.code = RunCli(static_cast<int>(argv.size()), argv.data(), streams);
  result.out = out.str();
  result.err = err.str();
  return result;
}

TEST(CommandProgress, OffATerminalLongCommandsPrintTenthsUnlessQuiet) {
  TempDir dir;
  const std::string survey = dir.File("survey.txt");
  WriteFile(survey, MakeSurvey(3000, 5));
  const struct {
    std::vector<std::string> args;
    std::string last;  // the line of the whole command done
  } cases[] = {
      {{"validate", survey, "--cell", "2,3", "--exponent", "2"}, "100% Cross-validating (cell 3)"},
      {{"validate", survey, "--cell", "2", "--residuals", dir.File("r.csv")}, "100% Cross-validating (cell 2)"},
      {{"dtm", survey, dir.File("s.dtm"), "--cell", "2"}, "100% Computing the grid"},
      {{"build", survey, dir.File("s.raf"), "--cell", "2"}, "100% done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const CliResult r = RunOnASlowClock(c.args);
    ASSERT_EQ(r.code, 0) << r.err;
    // Lines of their own, each a tenth reached with the phase; the whole
    // ends at 100 %, with "done" when its last phase said less.
    std::istringstream lines(r.err);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
      ++count;
      EXPECT_TRUE(std::regex_match(line, std::regex("(10|[1-9]0|100)% ([A-Z][^\r\x1b]*|done)"))) << line;
    }
    EXPECT_GE(count, 3) << r.err;
    EXPECT_NE(r.err.find("\n" + c.last + "\n"), std::string::npos) << r.err;
    std::vector<std::string> quiet = c.args;
    quiet.push_back("--quiet");
    const CliResult q = RunOnASlowClock(quiet);
    ASSERT_EQ(q.code, 0) << q.err;
    EXPECT_EQ(q.err, "");
    EXPECT_EQ(q.out, r.out);
  }
}

}  // namespace
}  // namespace dtm::testing
