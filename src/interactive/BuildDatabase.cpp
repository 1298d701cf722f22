/*
 * Runs the engine's build on behalf of the window and carries its result into ProgramState.
 * BuildDatabase hands over the paths, the options and two callbacks, one to let go of the open
 * database and one to prompt for the cell size; the returned figures then go into the state before
 * the labels are refreshed. A cancel or a Failure on the way comes back as an Outcome.
 */
#include "interactive/BuildDatabase.h"

#include <string>

#include "base/Numbers.h"
#include "interactive/FigureLabels.h"
#include "interactive/Messages.h"
#include "interactive/Platform.h"
#include "interactive/ProgramState.h"

namespace dtm {

namespace {

// The figures of a database just built, as the state shows them, whether
// it was built in memory or in bands.
void SetBuiltFigures(ProgramState& state, const BuiltDatabase& built) {
  const DatabaseHeader& h = built.header;
  state.Xmin = h.Xmin;
  state.Xmax = h.Xmax;
  state.Ymin = h.Ymin;
  state.Ymax = h.Ymax;
  state.Zmin = h.Zmin;
  state.Zmax = h.Zmax;
  state.PointCount = h.PointCount;
  state.Nr = h.Nr;
  state.Nc = h.Nc;
  state.Dx = built.Dx;
  state.Dy = built.Dy;
  state.NodeCount = built.NodeCount;
  state.CellCount = built.CellCount;
}

}  // namespace

Outcome BuildDatabase(ProgramState& state, Platform& platform, const BuildOptions& options) {
  try {
    // The open database is released by this callback, not here, so a build that throws before
    // calling it leaves that database open.
    BuildRequest request{state.AsciiPath, state.DbPath, options, [&state] { state.Database.reset(); }};
    if (!request.options.askCellSize) {
      request.options.askCellSize = [&platform](double proposed) {
        const std::string prompt = std::string(text::kCellPromptStart) + NumberText(proposed) + text::kCellPromptEnd;
        return platform.InputBox(prompt, "", text::kPromptLeft, text::kPromptTop);
      };
    }
    BuiltDatabase built = BuildPointDatabase(request, platform);
    const bool loaded = built.database != nullptr;
    // Without a returned database the figures below are still set, but kDbLoaded is not raised.
    if (loaded) state.Database = std::move(built.database);
    state.ScratchPath = built.scratchName;
    SetBuiltFigures(state, built);
    if (loaded) state.Flags.Raise(ReadyFlags::kDbLoaded);
    RefreshFigureLabels(state, platform, NumberText(built.cellSize));
    return Outcome::Success();
  } catch (const Cancelled& c) {
    return Outcome::Stopped(c);
  } catch (const Failure& f) {
    return Outcome::Fail(f.what());
  }
}

}  // namespace dtm
