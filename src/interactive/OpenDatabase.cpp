/*
 * Opens the chosen database through the engine and copies the header's figures into ProgramState,
 * then refreshes the labels from there. The window's opening keeps the body in memory and turns
 * the engine's exceptions into an Outcome. The two other openings give back a DatabaseOnDisk, hold
 * no body in the state and let exceptions through to the caller.
 */
#include "interactive/OpenDatabase.h"

#include "interactive/Messages.h"
#include "base/Numbers.h"
#include "database/DatabaseOpening.h"
#include "database/PointDatabase.h"
#include "interactive/FigureLabels.h"
#include "interactive/Platform.h"
#include "interactive/ProgramState.h"

namespace dtm {

// Dx and Dy are not set here and keep their earlier values.
void TakeHeaderFigures(ProgramState& state, const DatabaseHeader& h) {
  state.PointCount = h.PointCount;
  state.Xmin = h.Xmin;
  state.Ymin = h.Ymin;
  state.Zmin = h.Zmin;
  state.Nr = h.Nr;
  state.Nc = h.Nc;
  state.Xmax = h.Xmax;
  state.Ymax = h.Ymax;
  state.Zmax = h.Zmax;
  // Both products are 32 bits wide, hence the need for an accepted header. With Nr = 3 and Nc = 4
  // there are 12 nodes and 2 * 3 = 6 cells.
  state.NodeCount = h.Nr * h.Nc;
  state.CellCount = (h.Nr - 1) * (h.Nc - 1);
}

Outcome OpenDatabase(ProgramState& state, Platform& platform) {
  // Label7 shows this 0 unless a database is open at the end.
  std::string cellText = NumberText(int32_t{0});
  if (!state.Flags.DbChosen()) {
    platform.ShowMessage(text::kFirstEnterFiles);
    RefreshFigureLabels(state, platform, cellText);
    return Outcome::Shown(text::kFirstEnterFiles);
  }
  Outcome outcome;
  try {
    // A missing file is still created, empty, as the window's opening
    // always did.
    DatabaseOpenRequest request{state.DbPath, true, [&state] { state.Database.reset(); }};
    std::shared_ptr<PointDatabase> opened = OpenPointDatabase(request, platform);
    // Reached only when the opening threw nothing, so a failure leaves the figures and the flag
    // alone.
    state.Database = std::move(opened);
    TakeHeaderFigures(state, state.Database->Header());
    state.Flags.Raise(ReadyFlags::kDbLoaded);
    cellText = NumberText(state.Database->Header().CellSize);
  } catch (const NoPointDatabase& none) {
    platform.ShowMessage(text::kDatabaseEmpty);
    outcome = Outcome::Shown(text::kDatabaseEmpty);
    outcome.explanation = none.what();
  } catch (const Cancelled& c) {
    outcome = Outcome::Stopped(c);
  } catch (const Failure& f) {
    outcome = Outcome::Fail(f.what());
  }
  // After a failure the database that was open before is still open; its
  // cell size is what Label7 should go on showing.
  if (!outcome.ok && state.Database) cellText = NumberText(state.Database->Header().CellSize);
  RefreshFigureLabels(state, platform, cellText);
  return outcome;
}

namespace {

// The state as after OpenDatabase, but without the body.
void TakeFigures(ProgramState& state, Platform& platform, const DatabaseHeader& h) {
  // The body goes first, so that the state does not pair an earlier database with the new figures.
  state.Database.reset();
  TakeHeaderFigures(state, h);
  RefreshFigureLabels(state, platform, NumberText(h.CellSize));
}

}  // namespace

std::optional<DatabaseOnDisk> OpenDatabaseOnDisk(ProgramState& state, Platform& platform) {
  if (!state.Flags.DbChosen() || state.DbPath.empty()) return std::nullopt;
  std::optional<DatabaseOnDisk> db = OpenDatabaseOnDisk(state.DbPath, platform);
  // The state changes only after a successful opening; an empty result goes back as it came.
  if (db) TakeFigures(state, platform, db->header);
  return db;
}

std::optional<DatabaseOnDisk> OpenDatabaseHeaderOnly(ProgramState& state, Platform& platform) {
  if (!state.Flags.DbChosen() || state.DbPath.empty()) return std::nullopt;
  std::optional<DatabaseOnDisk> db = OpenDatabaseHeaderOnly(state.DbPath);
  if (db) TakeFigures(state, platform, db->header);
  return db;
}

}  // namespace dtm
