#include "cli/RunCli.h"
#include "interactive/Outcome.h"

#include <CLI/CLI.hpp>
#include <new>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/CommandLine.h"
#include "cli/CommandRegistry.h"
#include "cli/TerminalPlatform.h"
#include "base/OutputSet.h"
#include "base/Printable.h"
#include "interactive/ProgramState.h"

namespace dtm {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;  // as a shell reports a program ended by Ctrl-C

// One "dtmgrid: " line for each line of a MessageLines failure, whose lines
// are fit to print already; any other message is one line, with whatever
// it holds from outside (a file name with a line feed) escaped.
void PrintFailure(std::ostream& err, const std::exception& failure) {
  std::vector<std::string> lines;
  if (const auto* many = dynamic_cast<const MessageLines*>(&failure)) {
    lines = many->Lines();
  } else {
    std::string line = EscapeControls(TrimMessage(failure.what()));
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.empty()) lines.push_back("failed");
  for (const std::string& line : lines) err << "dtmgrid: " << line << '\n';
  err << std::flush;
}

void PrintFailure(std::ostream& err, const std::string& message) { PrintFailure(err, Failure(message)); }

}  // namespace

namespace {
// The words of the command line parsed while no command ran, for a command
// that names its own command line (report) while it runs others in-process.
thread_local std::vector<std::string> outermostLine;
thread_local int running = 0;
}  // namespace

const std::vector<std::string>& OutermostCommandLine() { return outermostLine; }

void NoteCommandLine(int argc, const char* const* argv) {
  if (running == 0) outermostLine.assign(argv, argv + argc);
}

int RunCli(int argc, const char* const* argv, const CliStreams& streams) {
  CommandLine line;
  line.Parse(argc, argv);
  return line.Run(streams);
}

int CommandLine::Run(const CliStreams& streams) {
  struct Running {
    Running() { ++running; }
    ~Running() { --running; }
  } whileRunning;
  if (!unknownWord_.empty()) {
    std::string names;
    for (const Entry& c : commands_) names += (names.empty() ? "" : ", ") + c.parser->get_name();
    streams.err << "dtmgrid: unknown command '" << EscapeControls(unknownWord_) << "'; the commands are " << names
                << '\n'
                << "Run 'dtmgrid --help' for the usage.\n"
                << std::flush;
    return kExitUsage;
  }
  if (parseError_) {
    try {
      std::rethrow_exception(parseError_);
    } catch (const CLI::ParseError& e) {
      if (e.get_exit_code() == 0) return app_->exit(e, streams.out, streams.err);  // --help, --version
      std::string usage = "dtmgrid";
      for (const Entry& c : commands_)
        if (c.parser->parsed()) usage += " " + c.parser->get_name();
      streams.err << "dtmgrid: " << EscapeControls(e.what()) << '\n'
                  << "Run '" << usage << " --help' for the usage.\n"
                  << std::flush;
      return kExitUsage;
    }
  }
  const Entry* chosen = Chosen();

  TerminalPlatform platform(streams.in, streams.err, streams.inIsTerminal, streams.errIsTerminal);
  platform.SetInputDescriptor(streams.inFd);
  platform.SetQuiet(quiet_);
  if (streams.clock) platform.SetClock(streams.clock);
  ProgramState state;
  CliContext context{streams, platform, state, {}, maxNodes_};
  // The command's outputs go in place together once the last is complete;
  // a failure anywhere leaves every old file as it was.
  OutputSet outputs;
  auto unreplaced = [&outputs, &streams] {
    if (outputs.Waiting())
      PrintFailure(streams.err, "no file was replaced: the complete " + EscapeControls(outputs.WaitingNames()) +
                                    " waited for the command's other files and " +
                                    (outputs.WaitingCount() == 1 ? "was" : "were") +
                                    " dropped; every old file is as it was");
  };
  // What the command prints waits with its files, so that a summary that
  // names a file as written is shown only once the file is in place.
  std::stringbuf held;
  struct HeldOutput {
    std::ostream& out;
    std::streambuf* real;
    bool shown = false;
    void Show(bool keep) {
      if (shown) return;
      shown = true;
      std::stringbuf* buffer = static_cast<std::stringbuf*>(out.rdbuf(real));
      if (keep) out << buffer->str();
    }
    ~HeldOutput() { Show(false); }
  } heldOutput{streams.out, streams.out.rdbuf(&held)};
  bool committing = false;
  try {
    if (chosen) {
      const auto phases = chosen->entry->phases;
      platform.SetProgressPlan(phases ? phases() : std::vector<PhaseShare>{});
      chosen->command->Run(context);
      platform.FinishProgress();
    }
    committing = true;
    outputs.CommitAll();
    heldOutput.Show(true);
    Require(Outcome::Success(), context);  // messages that came with a success are notes
  } catch (const std::bad_alloc&) {
    heldOutput.Show(!committing);
    platform.EndProgress();
    PrintFailure(streams.err, "not enough memory");
    unreplaced();
    return kExitFailure;
  } catch (const std::exception& e) {
    // What a failed command printed stays (a table of figures); a summary
    // of files that did not go in place does not.
    heldOutput.Show(!committing);
    platform.EndProgress();
    PrintFailure(streams.err, e);
    unreplaced();
    const auto* lines = dynamic_cast<const MessageLines*>(&e);
    return (lines && lines->Cancelled()) || dynamic_cast<const Cancelled*>(&e) ? kExitStopped : kExitFailure;
  }
  streams.out << std::flush;
  if (!streams.out.good()) {
    // The files are complete and in place; only the summary went nowhere.
    std::string done;
    for (const std::string& file : context.written) done += (done.empty() ? "" : " and ") + file;
    PrintFailure(streams.err, done.empty() ? std::string("cannot write to standard output")
                                           : EscapeControls(done) + (context.written.size() == 1 ? " was" : " were") +
                                                 " written; only the summary could not be written to standard output");
    return kExitFailure;
  }
  return 0;
}

}  // namespace dtm
