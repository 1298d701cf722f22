/*
 * Sorts paths by what stands at them, before a window opens them for reading or writing.
 * NonRegularFileKind gives the kind that NonRegularFileRefusal puts into words, while KeptFileKind
 * and CrsSidecarInUse name files that must survive a write.
 */
#include "windows/GuardedPaths.h"

#include <sys/stat.h>

#include "database/OutOfCoreOpening.h"
#include "gis/Crs.h"
#include "base/Failure.h"
#include "base/WktText.h"

namespace dtm {

std::optional<std::string> NonRegularFileKind(const std::string& path) {
  struct stat info {};
  // stat looks at the path without opening it, so a pipe cannot block here; a path that fails stat
  // counts as no special kind.
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISFIFO(info.st_mode)) return "a pipe";
  if (S_ISSOCK(info.st_mode)) return "a socket";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
  return std::nullopt;
}

std::string NonRegularFileRefusal(const std::string& role, const std::string& path, const std::string& kind,
                               bool reading, const std::string& instead) {
  // Compares with the exact words NonRegularFileKind returns; a change there to "a pipe" would
  // give pipes the wording for devices.
  const std::string why = kind == "a pipe"
                              ? (reading ? "a pipe would hold the program until another program wrote to it"
                                         : "a pipe would hold the program until another program read from it")
                              : (reading ? "there is no telling when " + kind + " ends"
                                         : "what goes to " + kind + " cannot be looked at again");
  std::string text = "The " + role + " " + path + " is " + kind + ", not a regular file. The windows " +
                     (reading ? "read only from" : "write only to") + " regular files: " + why +
                     " (the command line dtmgrid " + (reading ? "reads from" : "writes to") + " pipes and devices).";
  if (!instead.empty()) text += " " + instead + ".";
  return text;
}

std::optional<std::string> KeptFileKind(const std::string& path) {
  if (IsPointDatabaseFile(path)) return "a point database";
  if (IsCrsFile(path)) return "a coordinate system file";
  return std::nullopt;
}

std::string CrsSidecarInUse(const std::string& database) {
  if (database.empty()) return {};
  try {
    // A lookup that throws Failure gives the same empty answer as no database.
    return FindCrsSidecar(database).path;
  } catch (const Failure&) {
    return {};
  }
}

}  // namespace dtm
