#pragma once
// The point database (.raf): the survey ordered by the cells of a grid, so
// that a grid run reads only the points around each node.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dtmgrid/Progress.h"
#include "dtmgrid/Survey.h"

namespace dtmgrid {

// The cell size of a build: a positive number, or the size the survey
// proposes (its mean spacing of points, as the desktop program proposes it).
struct CellSize {
  std::optional<double> size;  // none: the proposal
  static CellSize Proposed() { return {}; }
  static CellSize Of(double size) { return {size}; }
};

// The figures of a database: its extent, its grid and its points.
struct DatabaseFigures {
  double Xmin = 0, Xmax = 0, Ymin = 0, Ymax = 0, Zmin = 0, Zmax = 0;
  int64_t points = 0;
  int32_t Nr = 0, Nc = 0;      // node rows and columns of its grid
  double Dx = 0, Dy = 0;       // the spacing of the nodes: the cell size
};

// Two or more points on one easting and northing.
struct Duplicates {
  int64_t points = 0;  // points that share their place with another
  struct Pair {
    Point a, b;
  };
  std::vector<Pair> first;  // the first few pairs, in database order
};

struct BuildRequest {
  // The survey: `points` when not empty, else the file `survey` (read as
  // ReadSurvey reads it).
  std::vector<Point> points;
  SurveyRequest survey;
  std::string database;  // the .raf to write; an existing one is replaced only when the new one is complete
  CellSize cell;
  // The memory the build may hold, in bytes; 0: no limit. A coordinate file
  // or LAS file that needs more is built in bands through temporary files
  // in `temporaryFolder` (empty: the system's), with the same bytes.
  uint64_t memoryBudget = 0;
  std::string temporaryFolder;
  // The largest grid accepted, in nodes; 0: the usual guard, -1: none.
  int64_t maxNodes = 0;
  // Flush the database to the disk before it replaces the old one.
  bool durable = true;
};

struct BuildResult {
  DatabaseFigures figures;
  Duplicates duplicates;
  std::string surveyKind;               // as Survey::kind
  std::string crsWkt;                   // the survey's own coordinate system, if it said one
  std::vector<std::string> report;      // what the reading did, as Survey::report
  std::vector<std::string> notices;     // remarks of the build (points far off the others, ...)
  int64_t skippedByFilter = 0, skippedRows = 0;
  bool inBands = false;  // built in bands of cells for the memory budget
};

// Builds the database request.database from the survey. The whole survey
// is read and checked before the first byte is written. Throws Failure,
// UsageError (no cell size, a bad one), Cancelled.
BuildResult BuildDatabase(const BuildRequest& request, Progress& progress);

struct OpenRequest {
  std::string database;
};

// An open database, held in memory with its cell index. Moves, does not
// copy; the file may be removed or replaced while it is open.
class Database {
 public:
  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  const DatabaseFigures& Figures() const;
  const std::string& Path() const;
  // The points in database order (by cell).
  std::vector<Point> Points() const;
  Duplicates FindDuplicates() const;

  // The library's own: OpenDatabase makes one.
  struct Impl;
  explicit Database(std::unique_ptr<Impl> impl);
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Opens and checks the database request.database. Throws Failure naming
// the problem (a short body, an impossible grid, an empty database).
Database OpenDatabase(const OpenRequest& request, Progress& progress);

}  // namespace dtmgrid
