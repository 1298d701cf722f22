#pragma once
// The residuals of validate's recommended row, point by point in the
// database's order, with who each point is in the survey it came from: the
// name the file gives it (a table's "R2410", renumbered 411 in the
// database), its code, and its place in the file (the line of a table, the
// record of a LAS file counted with the points filtered out, the feature id
// of a layer, the n-th point of a coordinate file).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database/CellOrder.h"
#include "database/PointRecord.h"
#include "survey/PointSource.h"
#include "gis/Residuals.h"

namespace dtm {

struct ResidualRows {
  std::vector<PointRecord> points;
  std::vector<double> estimate;
  std::vector<uint8_t> estimated;
  // Empty where the source says nothing (a database given as the input).
  std::vector<std::string> names, codes;
  std::vector<uint64_t> inFile;
  ResidualIdentities Who() const { return {names, codes, inFile}; }
};

// What a reader gave before the build ordered it: the identities, and each
// point's easting and northing to find it again among the database's.
struct SourcePoints {
  std::shared_ptr<PointIdentities> who;
  std::vector<std::pair<double, double>> at;
};

// `read`, with what it gives kept in `into` as well.
PointReader KeepingSource(PointReader read, SourcePoints& into);

// Gives `rows`, whose points are the database's body built from `source`
// on `grid`, the identities of their points: the build orders the points
// stably by cell, so the same order of the source's points finds each
// one. Throws Failure when the points do not match (which would be a fault).
void IdentifyResiduals(ResidualRows& rows, const SourcePoints& source, const CellGrid& grid);

// A text field of a CSV file: quoted, with its quotes doubled, when it
// holds a comma, a quote or a line end.
std::string CsvField(const std::string& text);

// The CSV text of the residuals, in pieces of about a MiB handed to `put`:
// point,easting,northing,elevation,estimate,residual,name,code,in_file.
void ResidualsCsv(const ResidualRows& rows, const std::function<void(const std::string&)>& put);

}  // namespace dtm
