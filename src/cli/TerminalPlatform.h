#pragma once
// The platform of the command line: prompts on the terminal, messages and
// progress on standard error, labels remembered for the summary.
#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "interactive/CommandProgress.h"
#include "interactive/Platform.h"
#include "base/Printable.h"

namespace dtm {

class TerminalPlatform : public Platform {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `inIsTerminal` decides whether a prompt may be answered on `in`;
  // `errIsTerminal` whether a progress bar is drawn on `err`. Off a
  // terminal, work that lasts longer than a moment reports a line each
  // time another tenth of it is done, as GDAL's tools do, so a log shows
  // that a long run is alive; work that ends sooner prints nothing.
  TerminalPlatform(std::istream& in, std::ostream& err, bool inIsTerminal, bool errIsTerminal);
  ~TerminalPlatform() override;

  // Messages are kept, not printed: the command decides whether they
  // belong to its failure or are notes beside a success.
  void ShowMessage(const std::string& text) override;
  // On a terminal: the prompt on `err`, the answer from one line of `in`;
  // the end of input or an interrupt throws Cancelled. Without a terminal
  // there is nobody to ask, and the engine would ask again for ever, so
  // this throws Failure with the missing-answer text.
  std::string InputBox(const std::string& prompt, const std::string& title, int32_t leftTwips,
                       int32_t topTwips) override;
  void SetLabel(LabelId label, const std::string& text) override;
  bool Progress(std::string_view phase, uint64_t done, uint64_t total) override;
  void Notice(const std::string& text) override;
  void Warning(const std::string& text) override;

  // What a prompt without a terminal says (which flag answers it).
  void SetMissingAnswerMessage(std::string text) { missingAnswer_ = std::move(text); }
  // The messages shown so far, in order; they are forgotten.
  std::vector<std::string> TakeMessages();
  // Removes the progress bar, if one is drawn.
  void EndProgress();
  // The command is done: the bar removed, and off a terminal, where lines
  // were printed, a last one that says so unless the last said 100 %.
  void FinishProgress();
  // The descriptor behind `in`, or -1 when `in` is not a file (tests).
  void SetInputDescriptor(int fd) { inFd_ = fd; }
  // The phases of the command that runs, so that its bar goes once from 0
  // to 100 % across all of them, with the time left.
  void SetProgressPlan(std::vector<PhaseShare> plan);
  // Tests drive the redraw throttle with their own clock.
  void SetClock(Clock clock) { clock_ = std::move(clock); }
  // No bar and no lines (--quiet); messages and notes are still printed.
  void SetQuiet(bool quiet) { quiet_ = quiet; }

 private:
  void DrawBar(std::string_view phase, uint64_t done, uint64_t total, double fraction);
  // Off a terminal: a line for each tenth reached since the last one.
  void WriteLine(std::string_view phase, double fraction);
  // Waits until a line can be read from `in`; false when an interrupt came.
  bool WaitForInput();

  std::istream& in_;
  std::ostream& err_;
  bool inIsTerminal_, errIsTerminal_;
  std::string missingAnswer_;
  std::vector<std::string> messages_;
  Clock clock_;
  CommandProgress command_;
  bool planned_ = false;
  bool progressStarted_ = false;
  bool barShown_ = false;
  bool quiet_ = false;
  // Off a terminal: when the first report came, the tenths reported for
  // the present plan (or phase, without a plan), and that phase.
  std::optional<std::chrono::steady_clock::time_point> firstReport_;
  int tenthsShown_ = 0;
  bool linesShown_ = false;
  std::string linePhase_;
  std::chrono::steady_clock::time_point lastDraw_{};
  int inFd_ = -1;
};

// Ctrl-C and SIGTERM ask the running work to stop at its next progress
// report, so the engine can remove its temporary files; a second signal
// ends the program at once. Installed by main only.
void InstallInterruptHandlers();
bool InterruptRequested();

}  // namespace dtm
