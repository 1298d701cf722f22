#include "cli/TerminalPlatform.h"

#include <poll.h>

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <istream>
#include <ostream>

#include "base/Failure.h"
#include "interactive/Messages.h"
#include "base/Printable.h"

namespace dtm {

namespace {

// Set from a signal handler, so it can be nothing but this.
volatile std::sig_atomic_t interruptSignal = 0;

extern "C" void OnInterrupt(int signal) { interruptSignal = signal; }

// How often a waiting prompt looks at the interrupt flag. A signal that
// lands between the flag check and the blocking read would otherwise be
// lost, and the prompt would wait for a line nobody types.
constexpr int kInterruptPollMs = 100;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;
constexpr size_t kPhaseWidth = 34;
// Carriage return, then erase to the end of the line.
constexpr const char* kClearLine = "\r\033[K";
// Off a terminal, work shorter than this prints no progress lines: a quick
// command's standard error stays as it was, for scripts and logs alike.
constexpr auto kLinesAfter = std::chrono::seconds(1);

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a prompt waiting for a line gives up at once. The handler
  // is reset after the first signal, so a second one ends the program.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A launcher may hand down these signals blocked; Ctrl-C would then wait
  // unseen and the program could not be stopped cleanly.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

bool InterruptRequested() { return interruptSignal != 0; }

TerminalPlatform::TerminalPlatform(std::istream& in, std::ostream& err, bool inIsTerminal,
                                   bool errIsTerminal)
    : in_(in),
      err_(err),
      inIsTerminal_(inIsTerminal),
      errIsTerminal_(errIsTerminal),
      missingAnswer_("an answer is needed, but standard input is not a terminal"),
      clock_([] { return std::chrono::steady_clock::now(); }),
      command_({}, [this] { return clock_(); }) {}

TerminalPlatform::~TerminalPlatform() { EndProgress(); }

void TerminalPlatform::ShowMessage(const std::string& text) { messages_.push_back(text); }

std::string TerminalPlatform::InputBox(const std::string& prompt, const std::string& title,
                                       int32_t leftTwips, int32_t topTwips) {
  (void)leftTwips;
  (void)topTwips;
  if (!inIsTerminal_) throw Failure(missingAnswer_);
  EndProgress();
  if (!title.empty() && title != text::kProgramTitle) err_ << title << ": ";
  err_ << prompt << ": " << std::flush;
  std::string line;
  if (!WaitForInput()) {
    err_ << '\n';
    throw Cancelled();
  }
  if (std::getline(in_, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  // End of input (Ctrl-D), or the terminal is gone: the user gave no answer
  // and wants out, as with Ctrl-C. An empty line is an answer (the
  // proposal); asking again after the end would never end.
  err_ << '\n';
  in_.clear();
  throw Cancelled();
}

bool TerminalPlatform::WaitForInput() {
  if (inFd_ < 0) return !InterruptRequested();
  // What the stream has buffered already needs no wait.
  if (in_.rdbuf()->in_avail() > 0) return true;
  for (;;) {
    if (InterruptRequested()) return false;
    pollfd p{inFd_, POLLIN, 0};
    int ready = poll(&p, 1, kInterruptPollMs);
    if (ready > 0) return true;  // a line, the end of input or a hang-up
    if (ready < 0 && errno != EINTR) return true;  // let the read report it
  }
}

// The command line has no labels: it prints its figures from the state.
void TerminalPlatform::SetLabel(LabelId label, const std::string& text) {
  (void)label;
  (void)text;
}

void TerminalPlatform::Notice(const std::string& text) {
  EndProgress();
  err_ << "dtmgrid: note: " << EscapeControls(TrimMessage(text)) << '\n' << std::flush;
}

void TerminalPlatform::Warning(const std::string& text) {
  EndProgress();
  err_ << "dtmgrid: warning: " << EscapeControls(TrimMessage(text)) << '\n' << std::flush;
}

std::vector<std::string> TerminalPlatform::TakeMessages() {
  std::vector<std::string> taken;
  taken.swap(messages_);
  return taken;
}

void TerminalPlatform::SetProgressPlan(std::vector<PhaseShare> plan) {
  planned_ = !plan.empty();
  tenthsShown_ = 0;
  linePhase_.clear();
  command_.Restart(std::move(plan));
}

bool TerminalPlatform::Progress(std::string_view phase, uint64_t done, uint64_t total) {
  // Followed whether or not a bar is drawn, so the whole stays in step.
  const double fraction = command_.Fraction(phase, done, total);
  if (quiet_) return !InterruptRequested();
  if (!errIsTerminal_) {
    if (planned_ || total > 0) WriteLine(phase, fraction);
  } else {
    auto now = clock_();
    if (!progressStarted_) {
      // Work that ends within the first interval never shows a bar.
      progressStarted_ = true;
      lastDraw_ = now;
    } else if (now - lastDraw_ >= kRedrawInterval) {
      lastDraw_ = now;
      DrawBar(phase, done, total, fraction);
    }
  }
  return !InterruptRequested();
}

void TerminalPlatform::WriteLine(std::string_view phase, double fraction) {
  const auto now = clock_();
  if (!firstReport_) firstReport_ = now;
  // Without a plan each phase goes from 0 to 100 % on its own.
  if (!planned_ && phase != linePhase_) {
    linePhase_ = std::string(phase);
    tenthsShown_ = 0;
  }
  const int tenths = static_cast<int>(fraction * 10 + 1e-9);
  if (tenths <= tenthsShown_ || now - *firstReport_ < kLinesAfter) return;
  tenthsShown_ = tenths;
  std::string line = std::to_string(tenths * 10) + "% " + EscapeControls(phase);
  if (std::optional<double> left = planned_ && tenths < 10 ? command_.SecondsLeft(fraction) : std::nullopt)
    line += ", " + TimeLeftText(*left);
  err_ << line << '\n' << std::flush;
  linesShown_ = true;
}

void TerminalPlatform::FinishProgress() {
  EndProgress();
  if (linesShown_ && tenthsShown_ < 10) err_ << "100% done\n" << std::flush;
  linesShown_ = false;
}

void TerminalPlatform::DrawBar(std::string_view phase, uint64_t done, uint64_t total, double fraction) {
  std::string line = kClearLine;
  line += EscapeControls(phase.substr(0, kPhaseWidth));
  if (planned_ || total > 0) {
    int filled = static_cast<int>(fraction * kBarWidth);
    int percent = static_cast<int>(fraction * 100);
    line += " [";
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(kBarWidth - filled), '.');
    line += "] ";
    line += std::to_string(percent);
    line += '%';
    // Only the whole command's pace says how long the rest takes.
    if (std::optional<double> left = planned_ ? command_.SecondsLeft(fraction) : std::nullopt)
      line += ", " + TimeLeftText(*left);
  } else {
    line += ' ';
    line += std::to_string(done);
  }
  err_ << line << std::flush;
  barShown_ = true;
}

void TerminalPlatform::EndProgress() {
  if (barShown_) {
    err_ << kClearLine << std::flush;
    barShown_ = false;
  }
  progressStarted_ = false;
}

}  // namespace dtm
