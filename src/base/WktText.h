#pragma once
// The text of a coordinate system as WKT, looked at without GDAL: enough to
// tell a coordinate system file from other files, and to keep a damaged
// WKT record of a LAS file out of a database's coordinate system file,
// where it would make every later raster of the database fail.
#include <string>
#include <string_view>

namespace dtm {

// True when `text` begins, after blanks (and a UTF-8 byte-order mark), with
// the keyword of a coordinate system in WKT 1 or 2 (PROJCS, GEOGCRS, ...)
// followed by "[" or "(".
bool LooksLikeWkt(std::string_view text);

// What is wrong with `text` as the WKT of a coordinate system, empty when
// nothing is: it must begin as LooksLikeWkt says, pair its brackets, close
// its quotes, hold outside quotes only what WKT holds (keywords, numbers,
// commas, blanks) and end with its last bracket. GDAL may still refuse a
// text that passes; one that fails is no WKT at all.
std::string WktSyntaxProblem(std::string_view text);

// True when `path` is a regular file of at most 1 MiB whose text begins as
// WKT: a coordinate system file (a .prj), which an output of another kind
// must not replace.
bool IsCrsFile(const std::string& path);

}  // namespace dtm
