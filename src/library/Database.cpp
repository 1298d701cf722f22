/*
 * Implements the public calls that build, open and read a point database. There are two routes to
 * the engine: BuildPublic and OpenDatabase call it directly with a Progress, while Build and Open
 * fill a ProgramState as the main window would and report through a Front. Both build routes take
 * their options from BuildOptionsOf, which checks the request first. A Database handle owns an
 * Impl holding the shared point database with its figures, grid shape and path, prepared when the
 * handle is made.
 */
#include "dtmgrid/Database.h"
#include "interactive/OpenDatabase.h"
#include "interactive/BuildDatabase.h"
#include "interactive/CreateGrid.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "database/DatabaseBuilder.h"
#include "database/DatabaseOpening.h"
#include "database/PointDatabase.h"
#include "grid/GridRun.h"
#include "interactive/ProgramState.h"
#include "library/Bridge.h"
#include "library/Jobs.h"
#include "library/Readers.h"

namespace dtm::library {

BuildOptions BuildOptionsOf(const dtmgrid::BuildRequest& request, const std::vector<dtmgrid::Point>& points,
                            bool chooseReader, const std::shared_ptr<SurveyNotes>& notes) {
  CheckCellSize(request.cell);
  if (request.database.empty()) throw dtmgrid::UsageError("no database file given");
  // Points in memory take precedence: when there are some, the survey path is neither checked nor
  // read.
  const bool inMemory = !points.empty();
  if (!inMemory && request.survey.path.empty()) throw dtmgrid::UsageError("no survey given: neither points nor a file");
  if (!inMemory) RequireReadableInput(request.survey.path, "coordinate file");
  BuildOptions options;
  options.useProposed = !request.cell.size;
  options.cellSize = request.cell.size;
  options.emptyAnswerTakesProposal = true;
  options.maxNodes = request.maxNodes;
  // For a file with chooseReader false, both readers stay unset and are left to the caller's
  // adjustment.
  if (inMemory) {
    options.readPoints = MemoryReader(points, notes);
  } else if (chooseReader) {
    options.readPoints = CoreReaderFor(request.survey, notes);
    options.readPieces = CorePiecesFor(request.survey, notes);
  }
  options.memoryBudget = request.memoryBudget;
  options.temporaryFolder = request.temporaryFolder;
  options.durable = request.durable;
  return options;
}

std::string SurveyNameOf(const dtmgrid::BuildRequest& request, const std::vector<dtmgrid::Point>& points) {
  return points.empty() ? request.survey.path : std::string("points in memory");
}

BuildResult Build(const dtmgrid::BuildRequest& request, Front& front, const BuildAdjustment& adjust,
                  const std::vector<dtmgrid::Point>* points, bool chooseReader) {
  if (!points) points = &request.points;
  auto notes = std::make_shared<SurveyNotes>();
  BuildOptions options = BuildOptionsOf(request, *points, chooseReader, notes);
  ProgramState& state = front.state;
  // The paths and flags are set after the defaults are loaded, so that the defaults cannot replace
  // them.
  state.LoadDefaults();
  // As the two file choosers of the main window leave it.
  state.AsciiPath = SurveyNameOf(request, *points);
  state.Flags.Raise(ReadyFlags::kAsciiChosen);
  state.DbPath = request.database;
  state.Flags.Raise(ReadyFlags::kDbChosen);
  BuildResult result;
  // The engine reports straight into the local result, so this pointer serves just for the run
  // below.
  options.report = &result.engine;
  // The adjustment runs after all other options are set and can therefore override any of them.
  if (adjust) adjust(options, notes);
  result.outcome = BuildDatabase(state, front.platform, options);
  result.notes = notes;
  // Throws on a failed or cancelled build, so a returned result always belongs to a success.
  front.require(result.outcome);
  return result;
}

dtmgrid::BuildResult PublicBuildResult(const BuiltDatabase& built, const SurveyNotes& notes) {
  dtmgrid::BuildResult result;
  result.figures = FiguresOf(built.header);
  result.inBands = !built.database;
  // A build in bands leaves no database to search, so its duplicates come from the build's report;
  // otherwise the records are searched here.
  result.duplicates = PublicDuplicates(built.database ? FindDuplicates(built.database->Body()) : built.report.duplicates);
  result.surveyKind = notes.kind;
  result.crsWkt = notes.crsWkt;
  result.report = notes.report;
  result.skippedByFilter = notes.skippedByFilter;
  result.skippedRows = notes.skippedRows;
  return result;
}

BuiltDatabase BuildPublic(const dtmgrid::BuildRequest& request, const std::vector<dtmgrid::Point>& points,
                          dtmgrid::Progress& progress, SurveyNotes& notesOut, bool workingFile) {
  auto notes = std::make_shared<SurveyNotes>();
  BuildOptions options = BuildOptionsOf(request, points, true, notes);
  options.workingFile = workingFile;
  BuiltDatabase built = BuildPointDatabase({SurveyNameOf(request, points), request.database, options, {}}, progress);
  // Copied after the build, when the reader has finished with the notes; if the build throws,
  // notesOut stays as it was.
  notesOut = *notes;
  return built;
}

dtmgrid::Database DatabaseOf(std::shared_ptr<PointDatabase> database, const std::string& path) {
  auto impl = std::make_unique<dtmgrid::Database::Impl>();
  impl->figures = FiguresOf(database->Header());
  // Throws for a grid of fewer than 2 rows or columns or without extent, so no handle is made for
  // such a database.
  impl->shape = ShapeOf(database->Header());
  // Moved last, because the figures and the shape are read through this pointer.
  impl->database = std::move(database);
  impl->path = path;
  return dtmgrid::Database(std::move(impl));
}

void RequireReadableDatabase(const std::string& path) {
  // The window's opening makes a missing file; a library call must not
  // leave an empty one behind.
  RequireReadableInput(path, "database");
}

void Open(const std::string& path, Front& front) {
  RequireReadableDatabase(path);
  ProgramState& state = front.state;
  state.LoadDefaults();
  state.DbPath = path;
  state.Flags.Raise(ReadyFlags::kDbChosen);
  front.require(OpenDatabase(state, front.platform));
}

// Expects a state whose database was opened successfully. The handle shares ownership with the
// state, so it stays usable after the state is gone.
dtmgrid::Database TakeDatabase(ProgramState& state) {
  auto impl = std::make_unique<dtmgrid::Database::Impl>();
  impl->database = state.Database;
  impl->figures = FiguresOf(state);
  impl->shape = GridShapeOf(state);
  impl->path = state.DbPath;
  return dtmgrid::Database(std::move(impl));
}

}  // namespace dtm::library

namespace dtmgrid {

BuildResult BuildDatabase(const BuildRequest& request, Progress& progress) {
  // Running out of memory anywhere in the work, including the conversion of the result, reaches
  // the caller as a Failure.
  return dtm::library::Translated([&] {
    dtm::library::SurveyNotes notes;
    const dtm::BuiltDatabase built = dtm::library::BuildPublic(request, request.points, progress, notes, false);
    return dtm::library::PublicBuildResult(built, notes);
  });
}

Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from handle has no Impl, and the accessors below dereference it untested, so it may only
// be assigned to or destroyed.
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

// The reference points into the Impl, so it survives a move of the handle but not its destruction.
const DatabaseFigures& Database::Figures() const { return impl_->figures; }
const std::string& Database::Path() const { return impl_->path; }

// Returns a converted copy of every record, so a large database needs that memory a second time.
std::vector<Point> Database::Points() const {
  std::vector<Point> points;
  const auto body = impl_->database->Body();
  points.reserve(body.size());
  for (const dtm::PointRecord& r : body) points.push_back(dtm::library::PublicPoint(r));
  return points;
}

// Searches all records again on each call; nothing is kept between calls.
Duplicates Database::FindDuplicates() const {
  return dtm::library::PublicDuplicates(dtm::FindDuplicates(impl_->database->Body()));
}

Database OpenDatabase(const OpenRequest& request, Progress& progress) {
  return dtm::library::Translated([&] {
    dtm::library::RequireReadableDatabase(request.database);
    return dtm::library::DatabaseOf(dtm::OpenPointDatabase({request.database, false, {}}, progress), request.database);
  });
}

}  // namespace dtmgrid
