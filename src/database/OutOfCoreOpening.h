#pragma once
// Opening a database for a grid run in bands: its header read and its body
// checked as the opening in memory (DatabaseOpening.h) checks them, part by
// part as it is read, and checked to be in cell order, without ever holding
// the body.
#include <cstdint>
#include <optional>
#include <string>

#include "database/PointDatabase.h"
#include "database/RecordFile.h"
#include "dtmgrid/Progress.h"

namespace dtm {


struct DatabaseOnDisk {
  RecordFile file;
  DatabaseHeader header;
};

// The database at `path` opened without its body held. nullopt for
// anything the opening in memory would refuse or report (no such file, no
// database, a damaged header or body) and for a body that is not in cell
// order (which that opening opens, and a run in bands cannot read):
// OpenPointDatabase then says what, or opens it. The body is read once, on
// all cores, as the phase "Reading the database", which may be stopped
// (Cancelled).
std::optional<DatabaseOnDisk> OpenDatabaseOnDisk(const std::string& path, dtmgrid::Progress& progress);

// The same with the header alone checked, for a run that reads a few of
// the body's records and checks each of them itself (a band of a cluster
// run: BandedGridRequest::checkRecords).
std::optional<DatabaseOnDisk> OpenDatabaseHeaderOnly(const std::string& path);

// True when `path` is a regular file that begins with a header the
// opening accepts: a point database, which an output of another kind (a
// DTM text, a part, a raster) named after it by mistake must not replace.
// Reads 72 bytes; a folder, a pipe or a device is no database.
bool IsPointDatabaseFile(const std::string& path);

}  // namespace dtm
