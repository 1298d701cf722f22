#include "base/ProcessStart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/SafeFile.h"

namespace dtm {

void OpenMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    NoteClosedAtStart(fd);
    // open() returns the lowest free descriptor, which is this one.
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      // Cannot happen while the lower ones are open; never keep a stray one.
      ::close(opened);
    }
    if (opened < 0) {
      // Without /dev/null (a bare chroot) no file may ever land on a
      // standard descriptor: stop before anything is opened.
      ::_exit(1);
    }
  }
}

void CloseFilledStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd)
    if (WasClosedAtStart(fd)) ::close(fd);
}

void IgnoreWriteSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace dtm
