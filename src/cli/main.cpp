#include <unistd.h>

#include <iostream>

#include "cli/RunCli.h"
#include "cli/TerminalPlatform.h"
#include "platform/ProcessStart.h"

int main(int argc, char** argv) {
  dtm::OpenMissingStandardDescriptors();
  dtm::IgnoreWriteSignals();
  dtm::InstallInterruptHandlers();
  dtm::CliStreams streams{std::cin, std::cout, std::cerr, ::isatty(STDIN_FILENO) == 1,
                          ::isatty(STDERR_FILENO) == 1, STDOUT_FILENO, STDIN_FILENO};
  return dtm::RunCli(argc, argv, streams);
}
