#pragma once
// "Create DB from ASCII file" on ProgramState: the engine's build
// (database/DatabaseBuilder.h) with the window's prompt for the cell size,
// and the state's figures, flags and labels.
#include "interactive/Outcome.h"
#include "database/DatabaseBuilder.h"

namespace dtm {

struct ProgramState;
class Platform;

// Reads AsciiPath, asks for the cell size (unless the options give it),
// writes the database at DbPath in cell order and loads it. The whole input
// and the answer are read and checked before the first byte is written, and
// the database is replaced in one step, so a failure leaves an existing
// database, the open database and ProgramState as they were.
Outcome BuildDatabase(ProgramState& state, Platform& platform, const BuildOptions& options = {});

}  // namespace dtm
