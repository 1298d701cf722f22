#pragma once
// The whole command line as one call, so tests can run it in-process.
#include <string>
#include <vector>

#include "cli/CliCommon.h"

namespace dtm {

// Parses the arguments, runs the chosen subcommand and reports its errors:
// returns 0 on success, 1 on a failure (its message on `streams.err` as
// "dtmgrid: ..."), 2 on a usage error.
int RunCli(int argc, const char* const* argv, const CliStreams& streams);

// The words of the command line now running (the program's own), not
// those of a call a command makes in-process: CommandLine::Parse notes the
// words it is given while no command runs.
const std::vector<std::string>& OutermostCommandLine();
void NoteCommandLine(int argc, const char* const* argv);

}  // namespace dtm
