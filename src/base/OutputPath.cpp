#include "base/OutputPath.h"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <linux/magic.h>
#include <string_view>
#include <vector>

#include "base/ErrnoFailure.h"
#include "base/Failure.h"
#include "base/Paths.h"
#include "base/TemporaryFiles.h"

namespace dtm {

// ------------------------------------------------------------ output paths

namespace {

using file_layer::JoinPath;
using file_layer::SameInode;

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

}  // namespace dtm
