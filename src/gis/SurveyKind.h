#pragma once
// What kind of survey a file holds, told the same way by the command line
// and the desktop program: a LAS file by its signature, a GIS layer by its
// extension (or a CSV with a geometry column) when GDAL opens it, or by its
// name or first bytes when it does not (a damaged layer is still a layer),
// a point table by its header line; anything else is a coordinate file.
#include <string>

namespace dtm {

enum class SurveyKind { Coordinates, Table, Las, Vector };

// `asTable`: the user said it is a table (--table, --columns); `asVector`:
// gave a layer's options (--layer, --where, ...).
SurveyKind SurveyKindOf(const std::string& path, bool asTable = false, bool asVector = false);

// True when SurveyKindOf asks GDAL whether `path` is a vector layer: a
// name with a GIS layer's extension (or .csv, which may have a geometry
// column), or `asVector`. Told from the name alone, without GDAL, so the
// dtmgrid that does not load GDAL can hand such a survey to the one that
// does before reading anything.
bool MayBeVectorLayer(const std::string& path, bool asVector = false);

// The kind of GIS layer `path` says it is, by its first bytes (a SQLite or
// GeoPackage header, a Shapefile's file code, a DXF section, a GeoJSON
// object, XML) or else by its extension (.gpkg, .shp, .geojson, ..., not
// .csv, which names point tables too): "GeoPackage", "Shapefile",
// "GeoJSON", "DXF", ...; empty for anything else, standard input and
// other streams included (only a regular file's first bytes are read).
// A file that says it is a layer is reported as a layer when it cannot be
// read, not as a coordinate file or table whose first line is wrong. No
// GDAL here either.
std::string GisLayerKind(const std::string& path);

}  // namespace dtm
