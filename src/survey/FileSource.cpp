/*
 * Opens a path as a byte stream and hands it out through Read, which returns whatever one
 * successful read brings. Input that is not a regular file is polled before each read. Every
 * fruitless round passes through Waiting, which reports the bytes so far to the gate, if one is
 * set.
 */
#include "survey/FileSource.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/ProgressGate.h"
#include "base/ErrnoFailure.h"
#include "base/Failure.h"

namespace dtm {

FileSource::FileSource(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) ThrowErrno("cannot open", path, errno);
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd_);
    ThrowErrno("cannot read", path, err);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd_);
    throw Failure("cannot read " + path + ": it is a folder");
  }
  regular_ = S_ISREG(st.st_mode);
  size_ = regular_ ? static_cast<uint64_t>(st.st_size) : 0;
}

FileSource::~FileSource() { ::close(fd_); }

size_t FileSource::Read(char* buffer, size_t size) {
  constexpr int kWaitMs = 100;
  for (;;) {
    if (!regular_) {
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, kWaitMs);
      if (ready == 0 || (ready < 0 && errno == EINTR)) {
        Waiting();
        continue;
      }
      if (ready < 0) ThrowErrno("cannot read", path_, errno);
    }
    ssize_t got = ::read(fd_, buffer, size);
    if (got >= 0) {
      read_ += static_cast<uint64_t>(got);
      return static_cast<size_t>(got);
    }
    // The descriptor is non-blocking, so a read can find nothing even after poll reported it
    // ready; that is a wait, not an end.
    if (errno == EINTR || errno == EAGAIN) {
      Waiting();
      continue;
    }
    ThrowErrno("cannot read", path_, errno);
  }
}

void FileSource::Waiting() {
  if (progress_) progress_->Report(read_);
}

}  // namespace dtm
