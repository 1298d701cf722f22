/*
 * Reads whole files into memory and writes files through a temporary one that takes the target's
 * place only at the end. A ReplacementFile is constructed, given its bytes by Write in order, then
 * finished by Commit; destruction without a successful Commit goes through Abandon, which deletes
 * the temporary file. Pipes and devices skip the temporary file and the rename. System call errors
 * become Failure messages with the path and the system's reason.
 */
#include "state/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "state/Failure.h"
#include "state/HugePages.h"

namespace dtm {

namespace {

std::atomic<int64_t> g_faultAfter{-1};
std::atomic<int64_t> g_written{0};

// The caller passes the error code in, because a close() made before the throw may overwrite
// errno.
[[noreturn]] void ThrowErrno(const std::string& what, const std::string& path, int err) {
  throw Failure(what + " " + path + ": " + std::strerror(err));
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void SetWriteFaultAfterBytes(int64_t bytes) {
  g_written = 0;
  g_faultAfter = bytes;
}

// The count grows even when the check fails, so later writes fail too. With a limit of 100, writes
// of 60 and 40 pass, and one more byte makes 101 and throws.
void CheckInjectedWriteFault(const std::string& path, size_t size) {
  int64_t limit = g_faultAfter.load();
  if (limit < 0) return;
  int64_t before = g_written.fetch_add(static_cast<int64_t>(size));
  if (before + static_cast<int64_t>(size) > limit) ThrowErrno("cannot write", path, ENOSPC);
}

// Device and inode together identify a file. A path that cannot be examined, such as a missing
// file, gives false.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string ReadWholeFile(const std::string& path) {
  if (path.empty()) throw Failure("no file name was given");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowErrno("cannot open", path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    ThrowErrno("cannot read", path, err);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw Failure("cannot read " + path + ": it is a folder");
  }
  // Read straight into the text, its size known for a regular file (one
  // more byte, to see the end at once); a file that grows meanwhile, or
  // one of no known size (a pipe), makes room as it goes.
  std::string text;
  size_t used = 0;
  const size_t expected = S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + 1 : size_t{1} << 16;
  text.reserve(expected);
  // This goes between reserve, which settles the address, and resize, whose zero fill is the first
  // to touch the memory.
  AdviseHugePages(text.data(), text.capacity());
  text.resize(expected);
  for (;;) {
    // A read into no room would return 0 and pass for the end of the file. The size starts at 1 or
    // more, so doubling always makes room.
    if (used == text.size()) text.resize(text.size() * 2);
    ssize_t got = ::read(fd, text.data() + used, text.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ThrowErrno("cannot read", path, err);
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  ::close(fd);
  text.resize(used);
  return text;
}

ReplacementFile::ReplacementFile(const std::string& path) : path_(path), target_(path) {
  if (path.empty()) throw Failure("no file name was given");
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw Failure("cannot write " + path + ": it is a folder");
    if (!S_ISREG(st.st_mode)) {
      direct_ = true;
    } else {
      // The rename needs write permission on the folder only, so without this check a read-only
      // file would be replaced.
      if (::access(path.c_str(), W_OK) != 0) ThrowErrno("cannot write", path, errno);
      hadMode_ = true;
      mode_ = st.st_mode & 07777;
      char resolved[PATH_MAX];
      if (::realpath(path.c_str(), resolved)) target_ = resolved;
    }
  } else if (errno != ENOENT) {
    ThrowErrno("cannot write", path, errno);
  }
  if (direct_) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) ThrowErrno("cannot open", path, errno);
    return;
  }
  // The temporary file sits in the target's own folder, so the rename that
  // puts it in place never crosses file systems.
  std::string pattern = target_ + ".tmp-XXXXXX";
  // mkostemp writes the chosen name over the X's, so it needs a modifiable, null-terminated
  // buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    int err = errno;
    if (err == ENOENT) throw Failure("cannot write " + path + ": the folder " + FolderOf(target_) + " does not exist");
    ThrowErrno("cannot write", path, err);
  }
  temp_ = name.data();
}

ReplacementFile::~ReplacementFile() { Abandon(); }

void ReplacementFile::Abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!done_ && !temp_.empty()) ::unlink(temp_.c_str());
  done_ = true;
}

void ReplacementFile::Write(const void* data, size_t size) {
  if (fd_ < 0) throw Failure("cannot write " + path_ + ": the file is closed");
  CheckInjectedWriteFault(path_, size);
  const char* p = static_cast<const char*>(data);
  // write() may take fewer bytes than asked, so the loop goes on from where it stopped.
  while (size > 0) {
    ssize_t put = ::write(fd_, p, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("cannot write", path_, errno);
    }
    p += put;
    size -= static_cast<size_t>(put);
  }
}

void ReplacementFile::Commit() {
  if (fd_ < 0) throw Failure("cannot write " + path_ + ": the file is closed");
  if (!direct_) {
    // The data must reach the disk before the rename, or a crash could leave the name on an
    // incomplete file.
    if (::fsync(fd_) != 0) ThrowErrno("cannot write", path_, errno);
    mode_t mode = hadMode_ ? static_cast<mode_t>(mode_) : 0;
    // mkostemp creates the file for its owner alone, so a new file gets the usual mode here: a
    // umask of 022 gives 0644. The umask can only be read by setting it, hence the second call.
    if (!hadMode_) {
      mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    ::fchmod(fd_, mode);
  }
  int fd = fd_;
  // Cleared before close(), so that Abandon does not close the same descriptor again if this
  // throws; done_ is still false then, so the temporary file is removed.
  fd_ = -1;
  if (::close(fd) != 0) ThrowErrno("cannot write", path_, errno);
  if (!direct_ && ::rename(temp_.c_str(), target_.c_str()) != 0) {
    int err = errno;
    ::unlink(temp_.c_str());
    done_ = true;
    ThrowErrno("cannot replace", path_, err);
  }
  done_ = true;
}

}  // namespace dtm
