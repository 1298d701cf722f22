#include "base/SafeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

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

// The folders of a run start with one of these (PrivateFolder); a sweep
// removes stale ones of every kind, whichever command made them.
bool IsTempFolderName(std::string_view name) {
  if (name.size() <= kSuffixLength) return false;
  std::string_view prefix = name.substr(0, name.size() - kSuffixLength);
  return (prefix.starts_with("dtmgrid-") || prefix.starts_with(".dtmgrid-")) && IsTempName(name, prefix);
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

namespace {

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Takes the lock that marks a temporary file or folder as in use. Held
// means a live run has it. On a file system without locks the creator goes
// on unlocked, and a sweeper, which needs Taken, never removes anything.
enum class Lock { Taken, Held, Unsupported };
Lock TryLock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::Taken;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Lock::Held : Lock::Unsupported;
  }
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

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

// ------------------------------------------------------------ output paths

namespace {

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") parts.push_back(part);
    at = slash + 1;
  }
  return parts;
}

std::string ParentOf(const std::string& absolute) {
  size_t slash = absolute.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : absolute.substr(0, slash);
}

std::string LinkText(const std::string& link, const std::string& shown) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t got = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (got < 0) ThrowErrno("cannot write", shown, errno);
    if (static_cast<size_t>(got) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(got));
    buffer.resize(buffer.size() * 2);
  }
}

// The rule of the kernel's protected_symlinks setting, which a machine may
// have switched off and which root is not held to otherwise: in a folder
// that anybody may write and only owners may delete from, such as /tmp, a
// link is followed only when it belongs to this user or to the folder's
// owner. Anybody else's link there could point at any file.
void CheckLinkMayBeFollowed(const std::string& shown, const std::string& link, const struct stat& linkInfo) {
  const std::string folder = ParentOf(link);
  struct stat folderInfo {};
  if (::stat(folder.c_str(), &folderInfo) != 0) ThrowErrno("cannot write", shown, errno);
  const bool shared = (folderInfo.st_mode & S_ISVTX) && (folderInfo.st_mode & S_IWOTH);
  if (!shared || linkInfo.st_uid == ::geteuid() || linkInfo.st_uid == folderInfo.st_uid) return;
  throw Failure("cannot write " + shown + ": it goes through the link " + link + ", which belongs to user " +
                std::to_string(linkInfo.st_uid) + " in the folder " + folder +
                " that everybody may write to; such a link is not followed, as anybody could have put it "
                "there to have another file overwritten");
}

bool OnProc(const std::string& folder) {
  struct statfs info {};
  return ::statfs(folder.c_str(), &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

// The standard descriptor (0, 1 or 2) of this process that `link`, a link
// in /proc with /proc/self already followed, stands for: /proc/PID/fd/N or
// /proc/PID/task/TID/fd/N. -1 for any other.
int OwnStandardDescriptor(const std::string& link) {
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/";
  if (!link.starts_with(own)) return -1;
  std::string_view rest = std::string_view(link).substr(own.size());
  if (rest.starts_with("task/")) {
    const size_t slash = rest.find('/', 5);
    if (slash == std::string_view::npos || slash == 5) return -1;
    for (char c : rest.substr(5, slash - 5))
      if (c < '0' || c > '9') return -1;
    rest.remove_prefix(slash + 1);
  }
  if (rest.size() != 4 || !rest.starts_with("fd/") || rest[3] < '0' || rest[3] > '2') return -1;
  return rest[3] - '0';
}

std::atomic<unsigned> closedAtStart{0};  // bit N: descriptor N

}  // namespace

void NoteClosedAtStart(int fd) {
  if (fd >= 0 && fd <= 2) closedAtStart.fetch_or(1u << fd);
}

bool WasClosedAtStart(int fd) { return fd >= 0 && fd <= 2 && (closedAtStart.load() >> fd & 1u) != 0; }

namespace {

// The absolute path of the file that writing `path` replaces or creates,
// every link followed by hand so that each hop can be judged.
std::string ResolveForWriting(const std::string& path) {
  std::string resolved = "/";
  if (path[0] != '/') {
    std::vector<char> cwd(PATH_MAX);
    if (!::getcwd(cwd.data(), cwd.size())) ThrowErrno("cannot write", path, errno);
    resolved = cwd.data();
  }
  std::vector<std::string> rest = Components(path);  // back() is next
  std::reverse(rest.begin(), rest.end());
  std::string finalLink;  // the path's own last part when it is a link
  int hops = 0;
  while (!rest.empty()) {
    std::string part = std::move(rest.back());
    rest.pop_back();
    if (part == "..") {
      resolved = ParentOf(resolved);
      continue;
    }
    const bool last = rest.empty();
    std::string candidate = JoinPath(resolved, part);
    struct stat info {};
    if (::lstat(candidate.c_str(), &info) != 0) {
      int err = errno;
      if (err == ENOENT && last) {
        // A chain of links that ends at nothing: the link itself is
        // replaced, as renaming over the path does.
        return finalLink.empty() ? candidate : finalLink;
      }
      if (err == ENOENT) throw Failure("cannot write " + path + ": the folder " + FolderOf(path) + " does not exist");
      ThrowErrno("cannot write", path, err);
    }
    if (S_ISLNK(info.st_mode)) {
      if (++hops > 40) ThrowErrno("cannot write", path, ELOOP);
      if (const int fd = OnProc(resolved) ? OwnStandardDescriptor(candidate) : -1; fd >= 0 && WasClosedAtStart(fd)) {
        static const char* const names[] = {"standard input", "standard output", "standard error"};
        throw Failure(std::string("cannot write to ") + names[fd] + " (" + path + "): it was closed when dtmgrid " +
                      "started, so nothing would receive what is written there; name a file instead");
      }
      CheckLinkMayBeFollowed(path, candidate, info);
      std::string text = LinkText(candidate, path);
      if (text.empty()) ThrowErrno("cannot write", path, ENOENT);
      if (OnProc(resolved)) {
        // /proc/self/fd/1 and its like are links to open files, whose text
        // is a path only while that names the same file; a pipe's
        // ("pipe:[123]") or a removed file's is not, and the kernel alone
        // can follow those. Nobody else can plant links there.
        struct stat viaLink {}, viaText {};
        const std::string named = text[0] == '/' ? text : JoinPath(resolved, text);
        if (::stat(candidate.c_str(), &viaLink) != 0 || ::stat(named.c_str(), &viaText) != 0 ||
            !SameInode(viaLink, viaText)) {
          resolved = candidate;
          while (!rest.empty()) {
            resolved = JoinPath(resolved, rest.back());
            rest.pop_back();
          }
          return resolved;
        }
      }
      if (last && finalLink.empty()) finalLink = candidate;
      if (text[0] == '/') resolved.assign(1, '/');  // not = "/": GCC 12 at -O3 warns falsely (-Wrestrict)
      std::vector<std::string> more = Components(text);
      for (auto it = more.rbegin(); it != more.rend(); ++it) rest.push_back(*it);
      continue;
    }
    if (!last && !S_ISDIR(info.st_mode)) ThrowErrno("cannot write", path, ENOTDIR);
    resolved = candidate;
  }
  return resolved;
}

}  // namespace

OutputTarget CheckOutputPath(const std::string& path) {
  if (path.empty()) throw Failure("no file name was given");
  OutputTarget where;
  where.target = ResolveForWriting(path);
  where.folder = ParentOf(where.target);
  struct stat info {};
  if (::stat(where.target.c_str(), &info) == 0) {
    where.exists = true;
    if (S_ISDIR(info.st_mode)) throw Failure("cannot write " + path + ": it is a folder");
    if (!S_ISREG(info.st_mode)) {
      where.direct = true;
      if (::access(where.target.c_str(), W_OK) != 0) ThrowErrno("cannot write", path, errno);
      return where;
    }
    where.mode = info.st_mode & 07777;
    // Root may write anything, but a file without a single write bit was
    // made read-only on purpose, and replacing it would undo that.
    if ((info.st_mode & 0222) == 0)
      throw Failure("cannot write " + path +
                    ": the file is read-only; make it writable first or choose another file");
    if (::access(where.target.c_str(), W_OK) != 0) ThrowErrno("cannot write", path, errno);
  } else if (errno != ENOENT) {
    ThrowErrno("cannot write", path, errno);
  } else if (path.back() == '/') {
    // "out/" means a folder, which a file must not be made in place of.
    throw Failure("cannot write " + path + ": the folder " + path + " does not exist");
  }
  struct stat folderInfo {};
  if (::stat(where.folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode))
    throw Failure("cannot write " + path + ": the folder " + FolderOf(path) + " does not exist");
  // The replacement is made beside the file, so the folder must take it.
  if (::access(where.folder.c_str(), W_OK | X_OK) != 0)
    throw Failure("cannot write " + path + ": the folder " + where.folder + " cannot be written (" +
                  std::strerror(errno) + ")");
  return where;
}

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
