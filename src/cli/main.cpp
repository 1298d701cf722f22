#include <unistd.h>

#include <iostream>

#include "cli/CliCommon.h"
#include "cli/CommandLine.h"
#include "cli/LeanDispatch.h"
#include "cli/TerminalPlatform.h"
#include "base/ProcessStart.h"

namespace {

// Run by the loader before the initialiser of any library: those of GDAL,
// Qt and their kin open files of their own, and one opened while
// descriptor 1 is closed would become standard output. Which descriptors
// were closed is noted, so that "-" is never taken for an output there.
void GuardStandardDescriptors(int, char**, char**) { dtm::OpenMissingStandardDescriptors(); }
[[gnu::used, gnu::section(".preinit_array")]] void (*guardStandardDescriptors)(int, char**, char**) =
    GuardStandardDescriptors;

}  // namespace

int main(int argc, char** argv) {
  // Parsed once: dtmgrid without GDAL and Qt runs what it keeps from this
  // very parse.
  dtm::CommandLine line;
  line.Parse(argc, argv);
#ifdef DTM_LEAN_PROGRAM
  // A command that could need GDAL or Qt goes to dtmgrid-gis before
  // anything else, before a signal or a byte of input is touched, so it
  // starts as this program was started: with the standard descriptors that
  // were closed closed again, so that it knows them.
  if (line.NeedsFullProgram()) {
    dtm::CloseFilledStandardDescriptors();
    return dtm::HandOverToFullProgram(argv);
  }
#endif
  dtm::OpenMissingStandardDescriptors();
  dtm::IgnoreWriteSignals();
  dtm::InstallInterruptHandlers();
  dtm::CliStreams streams{std::cin, std::cout, std::cerr, ::isatty(STDIN_FILENO) == 1,
                          ::isatty(STDERR_FILENO) == 1, STDOUT_FILENO, STDIN_FILENO, {}};
  return line.Run(streams);
}
