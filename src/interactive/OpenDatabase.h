#pragma once
// "Open existing DB" and the openings of the command line's runs in bands,
// on ProgramState: the engine's openings (database/DatabaseOpening.h,
// database/OutOfCoreOpening.h) with the state's figures, flags and labels.
#include <optional>

#include "interactive/Outcome.h"
#include "database/OutOfCoreOpening.h"

namespace dtm {

struct ProgramState;
struct DatabaseHeader;
class Platform;

// The figures of a database the state shows (point count, extent, rows,
// columns, nodes and cells), from its header, which must be one the
// opening accepts (its node and cell counts fit).
void TakeHeaderFigures(ProgramState& state, const DatabaseHeader& header);

// "Open existing DB": reads the database at DbPath, loads its figures into
// ProgramState, raises DbLoaded and refreshes the labels in every outcome.
// The messages " First enter files of: (a) coordinates, (b) Data base" and
// " Data base is empty" are shown through the platform; a damaged file gets
// a message of its own that names the problem. A failed opening leaves an
// already open database, its figures and the flags as they were.
Outcome OpenDatabase(ProgramState& state, Platform& platform);

// The database at state.DbPath opened without its body held: on success
// the state holds its figures as after OpenDatabase, but no Database (and
// DbLoaded is left as it was), and the labels are refreshed. nullopt, with
// the state untouched, when no database is chosen or the engine's
// OpenDatabaseOnDisk gives none.
std::optional<DatabaseOnDisk> OpenDatabaseOnDisk(ProgramState& state, Platform& platform);

// The same with the header alone checked (OpenDatabaseHeaderOnly).
std::optional<DatabaseOnDisk> OpenDatabaseHeaderOnly(ProgramState& state, Platform& platform);

}  // namespace dtm
