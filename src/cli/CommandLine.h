#pragma once
// The command line of dtmgrid as one object: the parser of every command
// in the registry (CommandRegistry.h), read once; then whether the parsed
// command needs GDAL or Qt, and the run. Both programs parse the same way;
// dtmgrid without GDAL and Qt asks NeedsFullProgram before it runs
// anything (LeanDispatch.h), and runs what it keeps from this very parse.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace dtm {

struct CliStreams;
struct CommandEntry;
class Command;

class CommandLine {
 public:
  CommandLine();
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // Reads `argv` (argv[0] the program). Never throws and prints nothing:
  // help, the version and a usage error are kept for Run.
  void Parse(int argc, const char* const* argv);
  void Parse(const std::vector<std::string>& args);  // the arguments after the program's name

  // After Parse: true unless what was parsed certainly runs without GDAL
  // and Qt (the comment above its definition says how that is told).
  bool NeedsFullProgram() const;

  // After Parse: prints the help, the version or the usage error, or runs
  // the command; returns the exit code (0, 1 failure, 2 usage, 130
  // stopped). RunCli.cpp.
  int Run(const CliStreams& streams);

  // The parser of `command`, for the tests that hold the hand-over against
  // it; null for a name that is no command.
  const CLI::App* CommandParser(const std::string& command) const;
  // Whether `option` of that parser needs GDAL or Qt when given.
  bool IsGisOption(const std::string& command, const std::string& option) const;

 private:
  struct Entry {
    const CommandEntry* entry;
    CLI::App* parser;
    std::unique_ptr<Command> command;
  };
  // The command the parse chose, if any.
  const Entry* Chosen() const;

  std::unique_ptr<CLI::App> app_;
  std::vector<Entry> commands_;
  int64_t maxNodes_ = 0;
  bool quiet_ = false;
  // What the parse left for Run: an unknown first word, or the parser's
  // exception (help, version, a usage error).
  std::string unknownWord_;
  std::exception_ptr parseError_;
  // The parser stopped at an argument it could not take (a value
  // missing), or a "++" ended the command before the end of the line.
  bool stoppedEarly_ = false;
};

}  // namespace dtm
