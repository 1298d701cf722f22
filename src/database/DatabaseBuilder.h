#pragma once
// Building a point database from a survey: the survey read and checked,
// the grid fitted to it with the chosen cell size, the points ordered by
// cell and written, in memory or, for a survey beyond the memory budget,
// in bands of cells.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "database/Duplicates.h"
#include "database/OutOfCoreReading.h"
#include "database/PointDatabase.h"
#include "dtmgrid/Progress.h"
#include "survey/PointSource.h"
#include "base/Failure.h"

namespace dtm {

// What a build did beyond the database's figures, for the caller's report.
struct BuildReport {
  // False when the survey was too large for the memory budget: the
  // database was built in bands and written, but is not open
  // (BuiltDatabase::database is null); a grid run reads it from its file.
  bool loaded = true;
  // The buckets of cells the body was ordered in, one after the other; 0
  // for a build in memory.
  int64_t bands = 0;
  // Buckets that held more than the budget allows and were sorted out
  // again into smaller ones.
  int64_t resorted = 0;
  // The largest temporary file the bands took, in bytes.
  uint64_t temporaryBytes = 0;
  // The duplicates of a database built in bands (FindDuplicates over its
  // body); a loaded database has its body for them.
  Duplicates duplicates;
};

// How a build gets its cell size and which grids it accepts. The window
// builds with the defaults (its prompt, no size guard); the command line
// fills them from its flags.
struct BuildOptions {
  // When set, the cell size answer is taken from here instead of the prompt
  // (the command line's --cell). The text is read like a typed answer.
  std::optional<std::string> cellAnswer;
  bool useProposed = false;  // take the proposed size without asking
  // A cell size checked already (the command line's --cell SIZE, a
  // positive finite number): taken as it is, without a prompt.
  std::optional<double> cellSize;
  // Asked for the cell size when none of the above gives it, with the
  // proposed size; the answer is read like a typed one. Without it the
  // proposed size is taken.
  std::function<std::string(double proposed)> askCellSize;
  // An empty answer takes the proposed size (the terminal's prompt); else
  // the size is asked for again (the window's box).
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
  // A database that is no output of the command but a working file of it
  // (the one dtmgrid dtm builds only for its grid) is put in place at
  // once, while the command's outputs wait for each other (OutputSet).
  // Built in memory, it is not written at all: the open database holds
  // its records, and no file (BuiltDatabase::database has no path).
  bool workingFile = false;
  // The memory the build may hold, in bytes; 0: no limit. A coordinate
  // file whose points (and the sort's working room) would take more is
  // built in bands of cells: read once for its extent, then again to sort
  // its points into buckets of cells in a temporary file, each bucket
  // ordered in memory and appended to the database. The database is the
  // same, byte for byte, and so are the figures, the proposal, the notes
  // and the duplicates. A survey given by readPieces is built so too; point
  // tables and layers are read whole by their readers, and built in memory
  // whatever the limit.
  uint64_t memoryBudget = 0;
  // The survey of readPoints once more, read a piece at a time (a LAS
  // file): taken instead when its `points` (at most) would not fit the
  // memory budget. Each `read` is one reading of all its points in order,
  // in pieces of about `pieceBytes` of points, whose progress goes to
  // `progress` up to `size`.
  struct PointPieces {
    uint64_t points = 0;
    uint64_t size = 0;
    std::function<void(ProgressGate& progress, uint64_t pieceBytes, const PointBatch& use)> read;
  };
  PointPieces readPieces;
  // Where the temporary files of a build in bands go; empty: the system's
  // temporary folder.
  std::string temporaryFolder;
  // How a build in bands reads the coordinate file (tests make the pieces
  // small).
  PieceReading pieces;
  // The threads of every phase of the build (reading, cells, ordering,
  // writing); 0: every core, or the limit the caller set (ThreadLimit,
  // base/Cores.h). The database is the same for any number.
  int threads = 0;
  // Where the build tells what it did too (BuiltDatabase::report); none:
  // not asked.
  BuildReport* report = nullptr;
};

struct BuildRequest {
  // The coordinate file, or what BuildOptions::readPoints reads (it names
  // the input in messages then).
  std::string surveyPath;
  std::string databasePath;
  BuildOptions options;
  // Called once the new database file is in place, before it is set up
  // in memory: a caller that holds the database it replaced open lets go
  // of it here (it is not the file at the path any more), so that the two
  // never take the memory at once.
  std::function<void()> whenReplaced;
};

// What a build made: the database's header and figures, and the open
// database unless it was built in bands.
struct BuiltDatabase {
  DatabaseHeader header;
  double cellSize = 0;  // as chosen; the header keeps its whole part
  double Dx = 0, Dy = 0;  // the spacings of the columns and rows
  int32_t NodeCount = 0, CellCount = 0;
  std::shared_ptr<PointDatabase> database;  // null when built in bands
  // The name the scratch copy had: none where the file system keeps a file
  // nameless, else a unique one for a moment only.
  std::string scratchName;
  BuildReport report;
};

// Reads the survey, fits the grid of the chosen cell size to it, writes
// the database in cell order in place of the file at databasePath and opens
// it. The whole input and the cell size are read and checked before the
// first byte is written, and the database is replaced in one step, so a
// failure leaves an existing database as it was. Throws Failure naming the
// problem, Cancelled when `progress` asks to stop.
BuiltDatabase BuildPointDatabase(const BuildRequest& request, dtmgrid::Progress& progress);

}  // namespace dtm
