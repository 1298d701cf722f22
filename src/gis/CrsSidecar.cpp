// The database's coordinate system file, DB.prj, by name and as written:
// WKT text that needs no GDAL to put beside the database (a LAS file's own
// WKT goes there as it came), so the dtmgrid that does not load GDAL
// writes it the same way. Reading one back checks it through GDAL (Crs.cpp).
#include <filesystem>

#include "gis/Crs.h"
#include "state/SafeFile.h"

namespace dtm {

std::string CrsSidecarPath(const std::string& database) {
  return std::filesystem::path(database).replace_extension(".prj").string();
}

void WriteDatabaseCrs(const std::string& database, const std::string& wkt) {
  ReplacementFile file(CrsSidecarPath(database));
  const std::string text = wkt + "\n";
  file.Write(text.data(), text.size());
  file.Commit();
}

}  // namespace dtm
