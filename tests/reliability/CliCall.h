#pragma once
// The command line run in this process, as a user runs dtmgrid: arguments
// in, exit code, standard output and standard error out.
#include <string>
#include <vector>

namespace dtm::reliability {

struct CliCall {
  int code = -1;
  std::string out, err;
};

// `args` leaves out the program name; standard input is empty and no
// terminal.
CliCall Dtmgrid(const std::vector<std::string>& args);

}  // namespace dtm::reliability
