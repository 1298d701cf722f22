#include "base/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "base/ErrnoFailure.h"
#include "base/Failure.h"
#include "base/HugePages.h"
#include "base/OutputSet.h"
#include "base/Paths.h"

namespace dtm {

namespace {

std::atomic<int64_t> g_faultAfter{-1};
std::atomic<int64_t> g_written{0};

}  // namespace

void SetWriteFaultAfterBytes(int64_t bytes) {
  g_written = 0;
  g_faultAfter = bytes;
}

void CheckInjectedWriteFault(const std::string& path, size_t size) {
  int64_t limit = g_faultAfter.load();
  if (limit < 0) return;
  int64_t before = g_written.fetch_add(static_cast<int64_t>(size));
  if (before + static_cast<int64_t>(size) > limit) ThrowErrno("cannot write", path, ENOSPC);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

long ReadFileHead(const std::string& path, void* buffer, size_t size, uint64_t* fileSize) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  ssize_t got;
  do {
    got = ::pread(fd, buffer, size, 0);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (fileSize) *fileSize = static_cast<uint64_t>(info.st_size);
  return static_cast<long>(got);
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
  AdviseHugePages(text.data(), text.capacity());
  text.resize(expected);
  for (;;) {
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

namespace {

using file_layer::CreateLockedUnique;
using file_layer::IsTempFolderName;
using file_layer::JoinPath;
using file_layer::OpenNameless;
using file_layer::SameInode;
using file_layer::TryLock;

std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Gives the nameless file `fd` the name `path`: directly where this process
// may (AT_EMPTY_PATH), else through its /proc entry.
bool LinkNameless(int fd, const std::string& path, int& err) {
  if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
  err = errno;
  if (err == EEXIST) return false;
  if (::linkat(AT_FDCWD, ProcFdPath(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  err = errno;
  return false;
}

// A nameless file that cannot be given a name at the end would be lost
// work: without /proc, only a process that may link by descriptor can.
bool CanLinkLater(int fd) {
  struct stat viaProc {}, open {};
  return ::stat(ProcFdPath(fd).c_str(), &viaProc) == 0 && ::fstat(fd, &open) == 0 && SameInode(viaProc, open);
}

}  // namespace

// ------------------------------------------------------------ replacements

ReplacementFile::ReplacementFile(const std::string& path) : path_(path) {
  where_ = CheckOutputPath(path);
  if (where_.direct) {
    fd_ = ::open(where_.target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) ThrowErrno("cannot open", path, errno);
    return;
  }
  // The temporary file sits in the target's own folder, so the rename that
  // puts it in place never crosses file systems.
  const std::string prefix = BaseName(where_.target) + ".tmp-";
  RemoveStaleTemporaries(where_.folder, prefix);
  fd_ = OpenNameless(where_.folder, O_WRONLY);
  if (fd_ >= 0 && !CanLinkLater(fd_)) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0) {
    // Locked like a named one, for the moment between its link and the
    // rename at the end.
    TryLock(fd_);
    return;
  }
  fd_ = CreateLockedUnique(where_.folder, prefix, path, temp_);
}

ReplacementFile::~ReplacementFile() { Abandon(); }

void ReplacementFile::Abandon() {
  if (!done_ && !temp_.empty()) ::unlink(temp_.c_str());
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  done_ = true;
}

void ReplacementFile::Write(const void* data, size_t size) {
  if (fd_ < 0) throw Failure("cannot write " + path_ + ": the file is closed");
  CheckInjectedWriteFault(path_, size);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t put = ::write(fd_, p, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("cannot write", path_, errno);
    }
    p += put;
    size -= static_cast<size_t>(put);
    written_ += static_cast<uint64_t>(put);
  }
#ifdef __linux__
  constexpr uint64_t kWriteBackStep = uint64_t{8} << 20;
  if (writeBack_ && written_ - writtenBack_ >= kWriteBackStep) {
    // Only a request to start: it does not wait for the disk, and a
    // system that refuses it loses nothing but the head start.
    ::sync_file_range(fd_, static_cast<off_t>(writtenBack_), static_cast<off_t>(written_ - writtenBack_),
                      SYNC_FILE_RANGE_WRITE);
    writtenBack_ = written_;
  }
#endif
}

void ReplacementFile::Commit(bool durable) {
  if (fd_ < 0) throw Failure("cannot write " + path_ + ": the file is closed");
  if (where_.direct) {
    int fd = fd_;
    fd_ = -1;
    done_ = true;
    if (::close(fd) != 0) ThrowErrno("cannot write", path_, errno);
    return;
  }
  if (durable && ::fsync(fd_) != 0) ThrowErrno("cannot write", path_, errno);
  mode_t mode = static_cast<mode_t>(where_.mode);
  if (!where_.exists) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd_, mode);
  // A file in a run's own folder (a temporary database, a template that
  // GDAL reads) is a working file of the run, not one of its outputs.
  const bool working = alone_ || IsTempFolderName(BaseName(where_.folder));
  if (!working && OutputSet::Current()) {
    // Complete, and waiting for the command's other outputs: the file,
    // its descriptor and its lock go to the set, which puts it in place
    // with them or drops it.
    std::shared_ptr<ReplacementFile> waiting(new ReplacementFile());
    waiting->path_ = path_;
    waiting->where_ = where_;
    waiting->temp_ = std::move(temp_);
    waiting->fd_ = fd_;
    waiting->alone_ = true;
    temp_.clear();
    fd_ = -1;
    done_ = true;
    const std::string readable = waiting->temp_.empty() ? ProcFdPath(waiting->fd_) : waiting->temp_;
    OutputSet::Current()->Add(where_.target, path_, [waiting] { waiting->PutInPlace(); }, readable);
    return;
  }
  PutInPlace();
}

void ReplacementFile::PutInPlace() {
  if (fd_ < 0) throw Failure("cannot write " + path_ + ": the file is closed");
  if (temp_.empty()) {
    // The nameless file gets a unique name first: a link cannot replace
    // an existing file, a rename can.
    const std::string prefix = BaseName(where_.target) + ".tmp-";
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
      std::string name = JoinPath(where_.folder, TemporaryName(prefix));
      if (LinkNameless(fd_, name, err)) {
        temp_ = name;
        break;
      }
    }
    if (temp_.empty()) ThrowErrno("cannot replace", path_, err);
  }
  if (::rename(temp_.c_str(), where_.target.c_str()) != 0) {
    int err = errno;
    Abandon();
    ThrowErrno("cannot replace", path_, err);
  }
  done_ = true;
  // The data is on the disk (fsync in Commit, when durable); the
  // descriptor held the lock that kept the name from a sweeper until the
  // rename.
  ::close(fd_);
  fd_ = -1;
}

void GiveReplacedMode(const std::string& replacement, const std::string& target) {
  struct stat old {};
  mode_t mode;
  if (::stat(target.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::chmod(replacement.c_str(), mode);
}

}  // namespace dtm
