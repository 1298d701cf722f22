#pragma once
// Coordinate systems, which the point database never holds: given on the
// command line, or kept beside the database in a WKT sidecar, DB.prj.
#include <string>

class OGRSpatialReference;

namespace dtm {

// The WKT of a coordinate system given as anything GDAL reads for one
// (EPSG:2193, EPSG:2193+7839, WKT, a PROJ string, a .prj file); throws
// Failure naming the text when GDAL cannot make one of it. Nothing is
// fetched over the network.
std::string CrsWkt(const std::string& text);

// The authority code of a coordinate system given as WKT, "EPSG:2193", or
// empty when it has none.
std::string CrsAuthorityCode(const std::string& wkt);

// The WKT of a raster's or layer's coordinate system, or empty when it has
// none (or only the unnamed engineering system a GeoTIFF without one reads
// back with).
std::string CrsWktOf(const OGRSpatialReference* srs);

// The sidecar of a database: its path with the extension .prj (site.raf:
// site.prj).
std::string CrsSidecarPath(const std::string& database);

// The coordinate system kept beside `database`, as WKT; empty when there is
// no sidecar. Throws Failure when one is there but unreadable or no
// coordinate system.
std::string ReadDatabaseCrs(const std::string& database);

// Writes the sidecar of `database` through a replacement file.
void WriteDatabaseCrs(const std::string& database, const std::string& wkt);

}  // namespace dtm
