#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "database/PointSource.h"
#include "state/Failure.h"

namespace dtm {

struct ProgramState;
class Platform;

// "Create DB from ASCII file": reads AsciiPath, asks for the cell size,
// writes the database at DbPath in cell order and loads it. The whole input
// and the answer are read and checked before the first byte is written, and
// the database is replaced in one step, so a failure leaves an existing
// database, the open database and ProgramState as they were.
Outcome BuildDatabase(ProgramState& state, Platform& platform);

// How a build gets its cell size and which grids it accepts. The window
// builds with the defaults (the prompt, no size guard); the command line
// fills them from its flags.
struct BuildOptions {
  // When set, the cell size answer is taken from here instead of the prompt
  // (the command line's --cell). The text is read like a typed answer.
  std::optional<std::string> cellAnswer;
  bool useProposed = false;  // take the proposed size without asking
  // A cell size checked already (the command line's --cell SIZE, a
  // positive finite number): taken as it is, without a prompt.
  std::optional<double> cellSize;
  // At the terminal's prompt an empty answer takes the proposed size; the
  // window's box asks again instead.
  bool emptyAnswerTakesProposal = false;
  // The grid size guard (database/GridSizeGuard.h); none by default.
  int64_t maxNodes = -1;
  // Reads the points instead of the coordinate file at AsciiPath (a point
  // table, a LAS file, a vector layer); AsciiPath still names the input.
  // The reader's PointList is handed to `pointsRead` before the grid is
  // fitted, for the caller's report.
  PointReader readPoints;
  std::function<void(const PointList&)> pointsRead;
  // The database is flushed to the disk before it replaces the old file,
  // so that a crash of the machine right after the build cannot leave a
  // file whose data never reached the disk in its place. A database that
  // is removed again at the end of the run (the one dtmgrid dtm builds
  // only for its grid) need not wait for the disk.
  bool durable = true;
};
Outcome BuildDatabase(ProgramState& state, Platform& platform, const BuildOptions& options);

}  // namespace dtm
