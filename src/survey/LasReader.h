#pragma once
// The points of a LAS point cloud (uncompressed LAS 1.0 to 1.4, point
// formats 0 to 10), read by the program itself: the fixed-size point
// records are decoded side by side on all cores, in file order, into the
// same point list a coordinate file listing the same points gives.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "dtmgrid/Progress.h"
#include "survey/PointSource.h"

namespace dtm {

class ProgressGate;
struct PointRecord;

struct LasOptions {
  // Classification values to keep (--class 2, --class 2,8); empty: all
  // (--class all). Each must lie in 0 .. 255, the range of the field.
  std::vector<int> classes;
  // --return last: only points whose return number equals their number of
  // returns.
  bool lastReturnOnly = false;
  // Keep each point's record number and class (PointList::identities).
  bool keepIdentities = false;
};

// True when `path` is a regular file that begins with the LAS signature
// "LASF". Never throws: a file that cannot be opened, a folder or a pipe
// (which must not be read ahead of its reader) is simply not a LAS file.
bool IsLasFile(const std::string& path);

// True when `path` is a LAS file with a coordinate system record (WKT or
// GeoTIFF keys), which only the GIS layer reads. A look at the header and
// the records before the points; never throws.
bool LasHasCoordinateSystem(const std::string& path);

// The points of an uncompressed LAS file, numbered 1, 2, 3 ... in file
// order among the points kept. Coordinates are the record's integers with
// the header's scale and offset applied; where the scale is a power of ten
// (0.01, 0.001 ...) and the offset a whole multiple of it, each coordinate
// is the double the decimal a user sees printed reads as (ParseDecimal),
// bit for bit. The coordinate system is the header's WKT record, when it
// has one, else its GeoTIFF key records as they are (PointList::geoKeys). `threads` 0 means all cores. Throws Failure naming the file for
// a header that does not fit the file, a compressed LAZ file, a format not
// known, and when no point is left after the filters; Cancelled when the
// platform's progress asks to stop.
PointList ReadLas(const std::string& path, const LasOptions& options, dtmgrid::Progress& progress, int threads = 0);

// The same points handed to `use` a piece of about `pieceRecords` records
// at a time, in file order, with the index among the points kept of the
// piece's first: a file larger than the memory read within it. The list
// returned holds no points, but the kind, the report, the coordinate system
// and the counts of ReadLas. `progress` counts records, LasReadingSize of
// them for the whole reading. Identities are not kept (Failure).
using LasPiece = std::function<void(std::span<PointRecord> points, uint64_t first)>;
PointList ReadLasInPieces(const std::string& path, const LasOptions& options, ProgressGate& progress,
                          uint64_t pieceRecords, const LasPiece& use, int threads = 0);
uint64_t LasReadingSize(const std::string& path, const LasOptions& options);
// The point records the file's header counts, before any filter.
uint64_t LasRecordCount(const std::string& path);

}  // namespace dtm
