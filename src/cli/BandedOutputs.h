#pragma once
// grid and dtm within --memory: a database too large for the budget is not
// opened whole but gridded in bands of node rows read from its file
// (grid/BandedGrid.h), with the same DTM text and rasters as the
// run over the whole database; and the report of a build in bands, whose
// database is not open for its duplicates to be found.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "cli/CliCommon.h"
#include "cli/SurveyInput.h"
#include "database/Duplicates.h"
#include "database/OutOfCoreOpening.h"

namespace dtm {

// Opens the database `db` for a grid run within `budget` bytes: in memory,
// as OpenExistingDatabase opens it, when it fits, when `whole` (a quality
// map measures the whole database at once), or when it is no database a
// run in bands can read (the opening in memory then says what is wrong, or
// opens a body out of cell order); otherwise only its figures, and the
// database on disk is given back for the bands. `justBuilt`: the body was
// written by this run, in cell order, and is not read through once more
// before the bands read it.
std::optional<DatabaseOnDisk> OpenWithinBudget(CliContext& context, const std::string& db, uint64_t budget,
                                               bool whole, bool justBuilt = false);

// The database of one band of a cluster run: its header alone, since the
// band reads and checks only the records it needs. A file whose header
// would be refused is opened whole, so that the reason is told as every
// command tells it.
DatabaseOnDisk OpenDatabaseForBand(CliContext& context, const std::string& db);

// WriteGridOutputs for a database on disk, band by band within `budget`
// (no quality map: that needs the database whole). The messages and
// failures are those of the run over the whole database.
GridOutputs WriteGridOutputsInBands(CliContext& context, const std::string& dtm, const GridChoice& grid,
                                    RasterWriter* raster, const DatabaseOnDisk& database, uint64_t budget);


}  // namespace dtm
