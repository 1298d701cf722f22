/*
 * Passes RunCli string streams and a C-style argv whose pointers borrow the caller's strings.
 */
#include "CliCall.h"

#include <sstream>

#include "cli/RunCli.h"

namespace dtm::reliability {

CliCall Dtmgrid(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"dtmgrid"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::istringstream in;
  std::ostringstream out, err;
  CliStreams streams{in, out, err, false, false, -1};
  CliCall call;
  // The closing null is not counted: two arguments make four entries and a count of 3.
  call.code = RunCli(static_cast<int>(argv.size() - 1), argv.data(), streams);
  call.out = out.str();
  call.err = err.str();
  return call;
}

}  // namespace dtm::reliability
