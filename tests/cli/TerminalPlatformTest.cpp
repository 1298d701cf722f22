// The terminal platform on its own: prompts, messages, labels and the
// progress bar, with string streams standing in for the terminal.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/TerminalPlatform.h"
#include "interactive/CommandProgress.h"
#include "base/Failure.h"

namespace dtm {
namespace {

using namespace std::chrono_literals;

// Drives a TerminalPlatform through string streams and checks the exact bytes it writes. The third
// constructor argument says whether questions may be asked, the fourth whether a progress bar may
// be drawn. Prompts, notes and progress all go to the one error stream, so a drawn bar has to be
// cleared before other text. Progress depends on elapsed time, and those tests put in a clock they
// move by hand, before the first call to Progress.
TEST(TerminalPlatformTest, PromptsOnTheTerminalAndReadsOneLine) {
  // Three answers: one ending in CR LF, which must come back without the carriage return, an empty
  // one, and a plain one.
  std::istringstream in("12.5\r\n\n7\n");
  std::ostringstream err;
  TerminalPlatform platform(in, err, true, false);
  EXPECT_EQ(platform.InputBox("Dx = Dy =  47.35 Enter Grid cell size", "", 100, 5000), "12.5");
  EXPECT_EQ(platform.InputBox("again", "", 100, 5000), "");
  EXPECT_EQ(platform.InputBox("third", "", 100, 5000), "7");
  // Each prompt is followed by a colon and a blank; the two numbers passed with it leave no trace
  // in the output.
  EXPECT_EQ(err.str(), "Dx = Dy =  47.35 Enter Grid cell size: again: third: ");
}

// The first call uses up the only line, so the second meets the end of the stream and must throw
// instead of returning another empty answer.
TEST(TerminalPlatformTest, EndOfInputStopsThePrompting) {
  // An empty line is an answer; the end of input is the user giving up.
  std::istringstream in("\n");
  std::ostringstream err;
  TerminalPlatform platform(in, err, true, false);
  EXPECT_EQ(platform.InputBox("size", "", 0, 0), "");
  EXPECT_THROW(platform.InputBox("size", "", 0, 0), Cancelled);
}

TEST(TerminalPlatformTest, WithoutTerminalNothingIsAskedOrRead) {
  std::istringstream in("10\n");
  std::ostringstream err;
  TerminalPlatform platform(in, err, false, false);
  platform.SetMissingAnswerMessage("the cell size is needed: pass --cell SIZE or --cell proposed");
  EXPECT_THROW(platform.InputBox("size", "", 0, 0), Failure);
  EXPECT_EQ(err.str(), "");
  // Reading the line here shows that the refused prompt took nothing from the input.
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "10");
}

// ShowMessage stores its text as given, leading blank included, until TakeMessages hands the list
// over and empties it; Notice prints at once with its prefix.
TEST(TerminalPlatformTest, MessagesAreKeptNoticesPrinted) {
  std::istringstream in;
  std::ostringstream err;
  TerminalPlatform platform(in, err, false, false);
  platform.ShowMessage(" Data base is empty");
  platform.Notice("3 field(s) were not numbers");
  EXPECT_EQ(err.str(), "dtmgrid: note: 3 field(s) were not numbers\n");
  EXPECT_EQ(platform.TakeMessages(), std::vector<std::string>{" Data base is empty"});
  EXPECT_TRUE(platform.TakeMessages().empty());
}

// Blanks and line ends go from both ends, blanks inside stay, and a text of blanks alone becomes
// empty.
TEST(TerminalPlatformTest, TrimMessage) {
  EXPECT_EQ(TrimMessage(" Data base is empty"), "Data base is empty");
  EXPECT_EQ(TrimMessage("  two blanks\r\n"), "two blanks");
  EXPECT_EQ(TrimMessage("   "), "");
  EXPECT_EQ(TrimMessage("inner  blanks stay"), "inner  blanks stay");
}

// Time stands still until a test adds to `now`. The function handed out holds a pointer to this
// object, so the clock must outlive the platform; the tests declare it first for that reason.
class FakeClock {
 public:
  std::chrono::steady_clock::time_point now{};
  TerminalPlatform::Clock Function() {
    return [this] { return now; };
  }
};

TEST(TerminalPlatformTest, ProgressBarIsThrottledAndCleared) {
  std::istringstream in;
  std::ostringstream err;
  FakeClock clock;
  TerminalPlatform platform(in, err, false, true);
  platform.SetClock(clock.Function());
  // Work that ends within the first tenth of a second shows nothing.
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(platform.Progress("Reading", i, 1000));
  EXPECT_EQ(err.str(), "");
  clock.now += 150ms;
  platform.Progress("Reading", 500, 1000);
  // Half of the work fills 15 of the 30 marks. The carriage return and the escape sequence go back
  // to the start of the line and erase it, so each drawing replaces the last.
  EXPECT_EQ(err.str(), "\r\033[KReading [###############...............] 50%");
  // Calls in between redraw nothing, however many.
  for (int i = 0; i < 1000; ++i) platform.Progress("Reading", 600, 1000);
  // Only 50 ms have passed since the last drawing, too few for a new one; the 60 ms added below
  // make 110 and the bar is drawn again.
  clock.now += 50ms;
  platform.Progress("Reading", 700, 1000);
  EXPECT_EQ(err.str(), "\r\033[KReading [###############...............] 50%");
  clock.now += 60ms;
  platform.Progress("Ordering by cell", 7, 0);  // total unknown
  // The last carriage return starts the latest drawing, so only that one is compared.
  EXPECT_EQ(err.str().substr(err.str().rfind('\r')), "\r\033[KOrdering by cell 7");
  platform.EndProgress();
  EXPECT_EQ(err.str().substr(err.str().size() - 4), "\r\033[K");
  std::string cleared = err.str();
  platform.EndProgress();  // nothing drawn since: nothing to clear
  EXPECT_EQ(err.str(), cleared);
}

TEST(TerminalPlatformTest, OffATerminalLongWorkPrintsALineForEachTenth) {
  struct Case {
    const char* name;
    bool quiet;
    std::vector<PhaseShare> plan;
    std::string expected;
  } cases[] = {
      // The first second prints nothing (a quarter of the work at 40 ms a
      // hundredth); then each tenth reached, once.
      {"OnePhase", false, {}, "20% Reading\n30% Reading\n40% Reading\n50% Reading\n60% Reading\n70% Reading\n80% Reading\n"
                              "90% Reading\n100% Reading\n30% Ordering by cell\n100% Ordering by cell\n"},
      {"Planned", false, {{"Reading", 1}, {"Ordering", 1}},
       "10% Reading, about 7 s left\n20% Reading, about 6 s left\n30% Reading, about 6 s left\n"
       "40% Reading, about 5 s left\n50% Reading, about 4 s left\n60% Ordering by cell, about 3 s left\n"
       "100% Ordering by cell\n"},
      {"Quiet", true, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in;
    std::ostringstream err;
    FakeClock clock;
    TerminalPlatform platform(in, err, false, false);
    platform.SetClock(clock.Function());
    platform.SetQuiet(c.quiet);
    // With equal shares Reading counts for half. After 25 of 100 steps one second has passed for
    // 12.5% of the whole, which prints 10% and leaves about 7 s. Ordering at 3 of 10 stands at 50
    // + 15 = 65%, printed as 60%; 5 s have passed by then, so about 2.7 s are left, printed as 3.
    platform.SetProgressPlan(c.plan);
    for (int i = 0; i <= 100; ++i) {
      clock.now += 40ms;
      EXPECT_TRUE(platform.Progress("Reading", i, 100));
    }
    platform.EndProgress();
    // A phase of unknown length has no tenths to tell.
    platform.Progress("Writing", 5, 0);
    clock.now += 1s;
    platform.Progress("Ordering by cell", 3, 10);
    // The same tenth a second time prints nothing.
    platform.Progress("Ordering by cell", 3, 10);
    platform.Progress("Ordering by cell", 10, 10);
    EXPECT_EQ(err.str(), c.expected);
  }
}

TEST(TerminalPlatformTest, ABarIsClearedBeforeAPromptOrANote) {
  std::istringstream in("10\n");
  std::ostringstream err;
  FakeClock clock;
  TerminalPlatform platform(in, err, true, true);
  platform.SetClock(clock.Function());
  // The first call starts the timing and draws nothing; the bar appears with the call a second
  // later.
  platform.Progress("Reading", 0, 10);
  clock.now += 1s;
  platform.Progress("Reading", 5, 10);
  platform.InputBox("size", "", 0, 0);
  platform.Progress("Reading", 0, 10);
  clock.now += 1s;
  platform.Progress("Reading", 5, 10);
  platform.Notice("a note");
  std::string bar = "\r\033[KReading [###############...............] 50%";
  // The erasing sequence stands between each bar and the text after it, so neither the prompt nor
  // the note is written onto a bar.
  EXPECT_EQ(err.str(), bar + "\r\033[Ksize: " + bar + "\r\033[Kdtmgrid: note: a note\n");
}

}  // namespace
}  // namespace dtm
