#pragma once
// The real dtmgrid binary started the way an attack starts it: standard
// descriptors closed or pointed at a pipe nobody reads, resource limits,
// another user, a signal in the middle of the work. Its outcome comes back
// whatever happens, a hang included (it is killed at the deadline).
#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace dtm::reliability {

struct Launch {
  std::vector<std::string> args;  // without the program name
  bool closeStdin = false, closeStdout = false, closeStderr = false;
  // Standard output is a pipe whose reading end is already closed.
  bool stdoutToClosedPipe = false;
  // Standard output goes to this file instead of the captured one
  // (/dev/full: a disk that is full).
  std::string stdoutPath;
  rlim_t fileSizeLimit = RLIM_INFINITY;   // ulimit -f, in bytes
  rlim_t addressSpaceLimit = RLIM_INFINITY;  // ulimit -v, in bytes
  bool unprivileged = false;                 // run as kUnprivilegedId when root
  std::vector<std::string> environment;     // extra NAME=VALUE entries
  double deadlineSeconds = 60;
  // Called every few milliseconds while the program runs; returns a
  // signal to send it (then it is not called again), or 0.
  std::function<int()> watch;
};

struct Exit {
  int code = -1;       // exit code, or -1 when ended by a signal
  int signal = 0;      // the signal that ended it
  bool timedOut = false;
  std::string out, err;
  std::string Describe() const;
};

Exit Start(const Launch& launch);

// True in a build with AddressSanitizer, whose shadow memory cannot live
// under an address-space limit.
bool UnderAddressSanitizer();

}  // namespace dtm::reliability
