// The database's coordinate system file, DB.raf.prj, by name and as
// written: WKT text that needs no GDAL to put beside the database (a LAS
// file's own WKT goes there as it came), so the dtmgrid that does not load
// GDAL writes it the same way. Reading one back checks it through GDAL
// (Crs.cpp).
//
// The file is the database's name with .prj added, a name no GIS format
// gives a file of its own. Older versions put it at the database's name
// with its extension replaced (site.raf: site.prj), which is also the .prj
// an ESRI ASCII grid or a Shapefile of the same name writes: a raster
// site.asc then changed or removed the coordinate system of site.raf. Such
// a file is still read beside a database that has no new one, so old
// databases keep their system; it is never written again.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "gis/Crs.h"
#include "base/Failure.h"
#include "base/Paths.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The rule for links in folders that everybody may write to, applied to
// the file itself (and to every hop of a link): in /tmp and its like,
// anybody may put a site.raf.prj beside somebody else's database, and
// reading it would label that user's rasters with a system of their
// choosing. Only a file of this user or of the folder's owner is read.
}  // namespace

void CheckPlantedSideFile(const std::string& sidecar, const std::string& what, const std::string& beside,
                          const std::string& advice) {
  std::string at = sidecar;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {}, folderInfo {};
    if (::lstat(at.c_str(), &info) != 0) return;  // the reading names what is wrong
    const std::string folder = FolderOf(at);
    if (::stat(folder.c_str(), &folderInfo) == 0 && (folderInfo.st_mode & S_ISVTX) &&
        (folderInfo.st_mode & S_IWOTH) && info.st_uid != ::geteuid() && info.st_uid != folderInfo.st_uid)
      throw Failure("the " + what + " " + sidecar + " beside " + beside +
                    (at == sidecar ? std::string() : " (through " + at + ")") + " belongs to user " +
                    std::to_string(info.st_uid) + " in the folder " + folder +
                    " that everybody may write to; it is not read, as anybody could have put it there. " + advice);
    if (!S_ISLNK(info.st_mode)) return;
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(at, error);
    if (error) return;
    if (target.is_relative()) target = std::filesystem::path(folder) / target;
    at = target.lexically_normal().string();
  }
}

namespace {

void CheckSidecarOwner(const std::string& sidecar, const std::string& database) {
  CheckPlantedSideFile(sidecar, "coordinate system file", "the database " + database,
                       "Keep the database in a folder of its own, or give the coordinate system with --crs");
}

}  // namespace

std::string CrsSidecarPath(const std::string& database) { return database + ".prj"; }

std::string OldCrsSidecarPath(const std::string& database) {
  return std::filesystem::path(database).replace_extension(".prj").string();
}

CrsSidecar FindCrsSidecar(const std::string& database) {
  CrsSidecar found;
  const std::string current = CrsSidecarPath(database), old = OldCrsSidecarPath(database);
  if (Exists(current)) {
    found.path = current;
  } else if (old != database && Exists(old) && !SameFile(old, database)) {
    found.path = old;
    found.old = true;
  } else {
    return found;
  }
  CheckSidecarOwner(found.path, database);
  return found;
}

bool HasCrsSidecar(const std::string& database) {
  const std::string old = OldCrsSidecarPath(database);
  return Exists(CrsSidecarPath(database)) || (old != database && Exists(old));
}

std::string OldCrsSidecarNote(const std::string& database, const CrsSidecar& sidecar) {
  if (!sidecar.old) return {};
  return "the coordinate system of the database " + database + " is read from " + sidecar.path +
         ", the name older versions gave its file; rename it to " + CrsSidecarPath(database) +
         ", the name a raster or Shapefile of the same name cannot replace";
}

void WriteDatabaseCrs(const std::string& database, const std::string& wkt) {
  ReplacementFile file(CrsSidecarPath(database));
  const std::string text = wkt + "\n";
  file.Write(text.data(), text.size());
  file.Commit();
}

}  // namespace dtm
