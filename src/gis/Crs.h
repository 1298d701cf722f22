#pragma once
// Coordinate systems, which the point database never holds: given on the
// command line, or kept beside the database in a WKT sidecar, DB.raf.prj.
#include <string>

class OGRSpatialReference;

namespace dtm {

// The WKT of a coordinate system given as anything GDAL reads for one
// (EPSG:2193, EPSG:2193+7839, WKT, a PROJ string, a .prj file); throws
// Failure naming the text when GDAL cannot make one of it. Nothing is
// fetched over the network.
std::string CrsWkt(const std::string& text);

// The authority code of a coordinate system given as WKT, "EPSG:2193", or
// empty when it has none. A compound system without a code of its own is
// named by its two parts' codes, "EPSG:27200+5759", as it is given.
std::string CrsAuthorityCode(const std::string& wkt);
// How a summary names a coordinate system: its code (CrsAuthorityCode),
// else "one without an authority code"; "no coordinate system" for none.
std::string CrsShownName(const std::string& wkt);
inline constexpr const char* kNoCrsName = "no coordinate system";

// Whether the system's easting and northing are angles (longitude and
// latitude), horizontal part of a compound system included: distances in
// them are no distances, so a survey in one cannot be gridded.
bool CrsIsGeographic(const std::string& wkt);
// Whether it is a projected system (of a compound one, its horizontal part).
bool CrsIsProjected(const std::string& wkt);

// GDAL's side file OUT.aux.xml holding the system, its axes in the order
// the file's coordinates have (easting or longitude first), which GDAL
// reads beside a file of any format; empty for a WKT it cannot read.
std::string CrsAuxXmlText(const std::string& wkt);

// The system as ESRI's WKT, the text of a .prj beside a file (a DXF
// drawing's), vertical part kept (VERTCS); the plain WKT when it has no
// ESRI form.
std::string EsriPrjText(const std::string& wkt);

// The WKT of a raster's or layer's coordinate system, or empty when it has
// none (or only the unnamed engineering system a GeoTIFF without one reads
// back with, or a GeoPackage's "Undefined geographic SRS" placeholder).
std::string CrsWktOf(const OGRSpatialReference* srs);

// The unit of a coordinate system's lengths as a legend names it: "m",
// "ft", "US ft", else the unit's own name; `vertical` takes a compound
// system's vertical part. Empty for none said, or angles (a geographic
// system's horizontal part).
std::string CrsUnitName(const std::string& wkt, bool vertical);

// The sidecar of a database: its path with .prj added (site.raf:
// site.raf.prj), which no GIS format claims for a file of its own.
std::string CrsSidecarPath(const std::string& database);
// The name older versions gave it: the path with its extension replaced by
// .prj (site.raf: site.prj), which is also the .prj of an ESRI ASCII grid
// or a Shapefile of that name. Read, never written.
std::string OldCrsSidecarPath(const std::string& database);

// The sidecar a database's coordinate system is read from: the current one
// when it exists, else the old one (unless that is the database itself),
// else none (an empty path). Throws Failure for one that another user put
// in a folder that everybody may write to (/tmp), as the links rule of
// CheckOutputPath refuses their links there.
// The rule for a file read beside another (a database's coordinate system
// file, an ASCII grid's .prj): in a folder that everybody may write to and
// only owners may delete from (/tmp), one that belongs to neither this user
// nor the folder's owner, itself or at any hop of its links, is refused:
// anybody could have put it there. Throws Failure naming `what` `sidecar`
// beside `beside` ("the database site.raf"), then `advice`.
void CheckPlantedSideFile(const std::string& sidecar, const std::string& what, const std::string& beside,
                          const std::string& advice);
struct CrsSidecar {
  std::string path;
  bool old = false;  // found under the old name
};
CrsSidecar FindCrsSidecar(const std::string& database);
// Whether either name is there, a look at the names only.
bool HasCrsSidecar(const std::string& database);
// What a command says when it reads the old name: which file and how to
// rename it. Empty for the current name or none.
std::string OldCrsSidecarNote(const std::string& database, const CrsSidecar& sidecar);

// The coordinate system kept beside `database`, as WKT; empty when there is
// no sidecar. Throws Failure when one is there but unreadable, no
// coordinate system, or planted (FindCrsSidecar).
std::string ReadDatabaseCrs(const std::string& database);

// Writes the sidecar of `database` through a replacement file.
void WriteDatabaseCrs(const std::string& database, const std::string& wkt);

}  // namespace dtm
