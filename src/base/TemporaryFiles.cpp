#include "base/TemporaryFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string_view>
#include <vector>

#include "base/ErrnoFailure.h"
#include "base/Failure.h"

namespace dtm {

// ------------------------------------------------------------ temporary names

namespace {

// A temporary name is `prefix`, six random letters or digits, and six
// more that check the rest: a name of that shape whose check does not fit
// (a folder `dtmgrid-master`, a file `site.dtm.tmp-backup`) is somebody
// else's, and no sweep touches it. The check is no secret: it only keeps
// the names a person gives from being taken for ours.
constexpr size_t kRandomLength = 6, kCheckLength = 6, kSuffixLength = kRandomLength + kCheckLength;
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned kAlphabetSize = sizeof kAlphabet - 1;

bool IsSuffixChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The check letters of a name that starts with `head` (prefix and random
// letters): FNV-1a over a fixed text and the head, spelt in the alphabet.
std::string CheckLetters(std::string_view head) {
  uint64_t hash = 14695981039346656037ull;
  auto mix = [&hash](std::string_view text) {
    for (unsigned char c : text) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
  };
  mix("dtmgrid temporary name\n");
  mix(head);
  hash ^= hash >> 29;
  hash *= 0xbf58476d1ce4e5b9ull;
  hash ^= hash >> 32;
  std::string letters;
  for (size_t i = 0; i < kCheckLength; ++i) {
    letters += kAlphabet[hash % kAlphabetSize];
    hash /= kAlphabetSize;
  }
  return letters;
}

// True when `name` is `prefix` followed by a suffix this program made: the
// names it gives its temporary files and folders, and nothing else.
bool IsTempName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kSuffixLength || name.substr(0, prefix.size()) != prefix) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i)
    if (!IsSuffixChar(name[i])) return false;
  return name.substr(name.size() - kCheckLength) == CheckLetters(name.substr(0, name.size() - kCheckLength));
}

std::string RandomLetters() {
  unsigned char bytes[kRandomLength];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    std::random_device device;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
  }
  std::string letters;
  for (unsigned char b : bytes) letters += kAlphabet[b % kAlphabetSize];
  return letters;
}

}  // namespace

std::string TemporaryName(const std::string& prefix) {
  std::string head = prefix + RandomLetters();
  return head + CheckLetters(head);
}
namespace file_layer {

// The folders of a run start with one of these (PrivateFolder); a sweep
// removes stale ones of every kind, whichever command made them.
bool IsTempFolderName(std::string_view name) {
  if (name.size() <= kSuffixLength) return false;
  std::string_view prefix = name.substr(0, name.size() - kSuffixLength);
  return (prefix.starts_with("dtmgrid-") || prefix.starts_with(".dtmgrid-")) && IsTempName(name, prefix);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

Lock TryLock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::Taken;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Lock::Held : Lock::Unsupported;
  }
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace file_layer

namespace {

using file_layer::JoinPath;
using file_layer::Lock;
using file_layer::SameInode;
using file_layer::TryLock;

// True when `name` in `dirFd` is still the file open as `fd`: a sweeper of
// another run may have removed a new file in the moment before its lock
// was taken, and then its creator must start again.
bool StillNamed(int dirFd, const char* name, int fd) {
  struct stat named {}, open {};
  return ::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
         SameInode(named, open);
}

// Why a file or folder could not be made in `folder` when the system said
// ENOENT: the folder is missing, or it is there but takes no new entries
// (/proc, /sys), which "does not exist" would belie.
static std::string NoEntryReason(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return "the folder " + folder + " takes no new files (a system folder, as /proc and /sys are); choose another";
  return "the folder " + folder + " does not exist";
}

}  // namespace

namespace file_layer {

// A new file `folder/prefix` + six characters, created exclusively and
// locked. Throws Failure naming `shown`.
int CreateLockedUnique(const std::string& folder, const std::string& prefix, const std::string& shown,
                       std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = JoinPath(folder, TemporaryName(prefix));
    int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      int err = errno;
      if (err == EEXIST || err == EINTR) continue;
      if (err == ENOENT) throw Failure("cannot write " + shown + ": " + NoEntryReason(folder));
      ThrowErrno("cannot write", shown, err);
    }
    if (TryLock(fd) != Lock::Held && StillNamed(AT_FDCWD, candidate.c_str(), fd)) {
      name = candidate;
      return fd;
    }
    ::close(fd);
  }
  throw Failure("cannot write " + shown + ": no unused temporary name in " + folder);
}

// A file without a name in `folder`, or -1 where the file system cannot
// make one (or it was asked not to).
int OpenNameless(const std::string& folder, int access) {
  if (!NamelessFilesAllowed()) return -1;
  int fd;
  do {
    fd = ::open(folder.c_str(), O_TMPFILE | access | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace file_layer

std::string TemporaryFolder() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  return ec || base.empty() ? std::string("/tmp") : base.string();
}

bool NamelessFilesAllowed() {
  const char* named = std::getenv("DTMGRID_NAMED_TEMP_FILES");
  if (!named) return true;
  // Set as a switch: 0, false, no, off or nothing leave it off.
  std::string value = named;
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value.empty() || value == "0" || value == "false" || value == "no" || value == "off";
}

namespace {

// Removes what a killed run left in its folder, open as `folderFd` and
// locked: the files and links of this user directly in it. Nothing of this
// program makes folders there, so a folder inside is not looked into, and
// then the folder stays.
void EmptyStaleFolder(int folderFd, uid_t me) {
  int listFd = ::dup(folderFd);
  if (listFd < 0) return;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return;
  }
  std::vector<std::string> names;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && st.st_uid == me)
      names.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) ::unlinkat(folderFd, name.c_str(), 0);
}

}  // namespace

using file_layer::CreateLockedUnique;
using file_layer::IsTempFolderName;
using file_layer::OpenNameless;

void RemoveStaleTemporaries(const std::string& folder, const std::string& filePrefix) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int dirFd = ::dirfd(dir);
  const uid_t me = ::geteuid();
  while (const struct dirent* entry = ::readdir(dir)) {
    if (!filePrefix.empty() && IsTempName(entry->d_name, filePrefix)) {
      int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st {};
      // Another user's file, a file with a second name (somebody kept it) or
      // one that a live run holds is not ours to remove.
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me && st.st_nlink == 1 &&
          TryLock(fd) == Lock::Taken && StillNamed(dirFd, entry->d_name, fd))
        ::unlinkat(dirFd, entry->d_name, 0);
      ::close(fd);
    } else if (IsTempFolderName(entry->d_name)) {
      struct stat named {};
      if (::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(named.st_mode) ||
          named.st_uid != me)
        continue;
      int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat open {};
      // A live run holds its folder locked until the folder is gone.
      if (::fstat(fd, &open) == 0 && SameInode(open, named) && TryLock(fd) == Lock::Taken) {
        EmptyStaleFolder(fd, me);
        if (StillNamed(dirFd, entry->d_name, fd)) ::unlinkat(dirFd, entry->d_name, AT_REMOVEDIR);
      }
      ::close(fd);
    }
  }
  ::closedir(dir);
}

int CreateNamelessFile(const std::string& folder, const std::string& namePrefix, const std::string& shownPath,
                       std::string* nameUsed) {
  if (nameUsed) nameUsed->clear();
  // A unique name is gone again at once: only a run killed in that moment
  // leaves it, and the next one here removes it, whichever way it makes
  // its own file.
  RemoveStaleTemporaries(folder, namePrefix);
  int fd = OpenNameless(folder, O_RDWR);
  if (fd >= 0) return fd;
  std::string name;
  fd = CreateLockedUnique(folder, namePrefix, shownPath, name);
  if (::unlink(name.c_str()) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(name.c_str());
    ThrowErrno("cannot write", shownPath, err);
  }
  if (nameUsed) *nameUsed = name;
  return fd;
}

// ------------------------------------------------------------ private folders

PrivateFolder::PrivateFolder(const std::string& base, const std::string& namePrefix) {
  RemoveStaleTemporaries(base, std::string());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = JoinPath(base, TemporaryName(namePrefix));
    if (::mkdir(path.c_str(), 0700) != 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      if (errno == ENOENT) throw Failure("cannot create a temporary folder in " + base + ": " + NoEntryReason(base));
      ThrowErrno("cannot create a temporary folder in", base, errno);
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // swept before its lock was taken
      int err = errno;
      ::rmdir(path.c_str());
      ThrowErrno("cannot create a temporary folder in", base, err);
    }
    // Held by a sweeper, or no longer the folder just made: that sweeper
    // removes it, and this run makes another.
    if (TryLock(fd) != Lock::Held && StillNamed(AT_FDCWD, path.c_str(), fd)) {
      path_ = path;
      fd_ = fd;
      return;
    }
    ::close(fd);
  }
  throw Failure("cannot create a temporary folder in " + base + ": no unused name");
}

PrivateFolder::~PrivateFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (fd_ >= 0) ::close(fd_);  // the lock goes only once the folder is gone
}

}  // namespace dtm
