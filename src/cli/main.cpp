#include <unistd.h>

#include <iostream>

#include "cli/LeanDispatch.h"
#include "cli/RunCli.h"
#include "cli/TerminalPlatform.h"
#include "platform/ProcessStart.h"

int main(int argc, char** argv) {
#ifdef DTM_LEAN_PROGRAM
  // dtmgrid without GDAL and Qt: a command that could need them goes to
  // dtmgrid-gis before anything else, before a descriptor, a signal or a
  // byte of input is touched, so it starts as this program was started.
  if (dtm::NeedsFullProgram(argc, argv)) return dtm::HandOverToFullProgram(argv);
#endif
  dtm::OpenMissingStandardDescriptors();
  dtm::IgnoreWriteSignals();
  dtm::InstallInterruptHandlers();
  dtm::CliStreams streams{std::cin, std::cout, std::cerr, ::isatty(STDIN_FILENO) == 1,
                          ::isatty(STDERR_FILENO) == 1, STDOUT_FILENO, STDIN_FILENO};
  return dtm::RunCli(argc, argv, streams);
}
