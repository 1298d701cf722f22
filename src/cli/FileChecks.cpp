// The checks of the files a command is given, made before anything is read
// or written.
#include "cli/FileChecks.h"
#include "library/Bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/Failure.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

// An inode number is unique only within its device, so both must match.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool IsSameFileAsDescriptor(const std::string& path, int fd) {
  if (fd < 0) return false;
  struct stat p {}, f {};
  // A path or descriptor that cannot be examined counts as a different file.
  return ::stat(path.c_str(), &p) == 0 && ::fstat(fd, &f) == 0 && SameFile(p, f);
}

void RequireReadableFile(const std::string& path, const std::string& what) {
  library::RequireReadableInput(path, what);
}

bool SamePlace(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // Comparing inodes also catches hard links, whose paths differ even when fully resolved; the
  // path comparison below is therefore only for when a stat fails.
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) return SameFile(sa, sb);
  // One of them does not exist yet: compare where they would be.
  std::error_code leftError, rightError;
  // Resolves the part of the path that exists and tidies the rest by text: from /data,
  // "new/../a.tif" becomes /data/a.tif even when "new" does not exist.
  const auto left = std::filesystem::weakly_canonical(std::filesystem::absolute(a), leftError);
  const auto right = std::filesystem::weakly_canonical(std::filesystem::absolute(b), rightError);
  return !leftError && !rightError && left == right;
}

void RequireDistinctFiles(const std::string& input, const std::string& inputWhat,
                          const std::string& output, const std::string& outputWhat) {
  if (SamePlace(input, output))
    throw Failure("the " + outputWhat + " " + output + " is the " + inputWhat +
                  " itself; writing it would destroy the " + inputWhat);
}
void RequireOpenStandardOutput(const std::string& command) {
  // Asks about the start, not the present, because a file opened since may have been given the
  // free descriptor 1.
  if (WasClosedAtStart(STDOUT_FILENO))
    throw Failure("standard output was closed when dtmgrid started, so what " + command +
                  " prints would be lost; run it with its standard output open (to a file or a pipe)");
}

}  // namespace dtm
