#pragma once
// What kind of survey a file holds, told the same way by the command line
// and the desktop program: a LAS file by its signature, a GIS layer by its
// extension (or a CSV with a geometry column) when GDAL opens it, a point
// table by its header line; anything else is a coordinate file.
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

}  // namespace dtm
