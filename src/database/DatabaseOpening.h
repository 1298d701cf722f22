#pragma once
#include "base/Failure.h"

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

}  // namespace dtm
