#pragma once
// Survey points from sources other than the coordinate file: point tables
// with headers (CSV and its kin), LAS point clouds, GIS vector layers. Each
// reader turns its input into the same point list the equivalent
// coordinate file gives, so the database built from it is the same, byte
// for byte: point numbers as 32-bit integers (a fraction rounded half to
// even, as the coordinate file does), coordinates as doubles read with
// ParseDecimal's rules (base/Numbers.h) wherever they are text, in the
// order the source holds them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dtmgrid/Progress.h"
#include "database/PointRecord.h"

namespace dtm {


// Who each point of a list is in its source, for a user to find it there
// again: kept beside the points only when asked (a residuals file), never
// in the database. Each vector is empty or holds one entry a point, in
// list order.
struct PointIdentities {
  // What `place` counts: "line" (a text file's line, from 1), "record" (a
  // LAS file's point record, from 1, filtered points counted), "fid" (a
  // layer's feature id) or "point" (the n-th point of a coordinate file).
  std::string placeName;
  std::vector<uint64_t> place;
  std::vector<std::string> names;  // the name as the source writes it (a table's "R2410")
  std::vector<std::string> codes;  // the code or description field
  std::vector<uint8_t> classes;    // a LAS point's classification, its code
};

// A coordinate system given as GeoTIFF keys (LAS 1.0 to 1.3 keep it so):
// the three records as the file holds them, the GeoKeyDirectory (34735),
// its doubles (34736) and its text (34737). The engine only carries them;
// the GIS layer makes a coordinate system of them (gis/GeoKeys.h).
struct GeoTiffKeys {
  std::vector<uint16_t> directory;
  std::vector<double> doubles;
  std::string ascii;
  bool Empty() const { return directory.empty(); }
};

struct PointList {
  // Cell and Placed are 0; the builder assigns them.
  std::vector<PointRecord> points;
  // The kind of input as a user would name it: "point table (semicolons,
  // decimal commas)", "LAS 1.4, point format 6", "GeoPackage layer spots".
  std::string kind;
  // The source's coordinate system as WKT; empty when it says none.
  std::string crsWkt;
  // A LAS file's coordinate system as GeoTIFF keys, when it has no WKT.
  GeoTiffKeys geoKeys;
  // What a user should know about the reading, one line each, for the
  // build's report: the columns used ("easting: column 2, East"), points
  // skipped by code or class, rows skipped, point names renumbered.
  std::vector<std::string> report;
  // What the user most likely did not mean, to be shown as warnings (a code
  // chosen that matches no point).
  std::vector<std::string> warnings;
  // Counts for the summary and for tests.
  int64_t skippedByFilter = 0;  // by code, class or return
  int64_t skippedRows = 0;      // rows or records that could not be read (--skip-bad-rows)
  int64_t emptyRows = 0;        // table rows of delimiters only (a spreadsheet's empty rows), passed over
  bool renumbered = false;      // names that are not whole numbers got running numbers
  // Filled only when the reader was asked to keep them.
  std::shared_ptr<PointIdentities> identities;
};

// Reads the points of an input; throws Failure naming the input (and the
// line or record), Cancelled when the platform's progress asks to stop.
using PointReader = std::function<PointList(dtmgrid::Progress& progress)>;

}  // namespace dtm
