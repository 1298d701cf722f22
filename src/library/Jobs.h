#pragma once
// The library's jobs with the engine's Platform in place of a Progress: the
// public calls run them over a ProgressPlatform, and the command line over
// its terminal, so that its prompts, messages and progress stay its own.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dtmgrid/Database.h"
#include "interactive/Outcome.h"
#include "dtmgrid/Dtm.h"
#include "dtmgrid/Grid.h"
#include "base/Failure.h"
#include "database/DatabaseBuilder.h"
#include "grid/GridRun.h"

namespace dtm {
struct ProgramState;
class Platform;
}

namespace dtm::library {

struct SurveyNotes;

// Who a job works for: the platform that hears its progress and answers
// its prompts, the state it leaves its figures in, and what becomes of an
// engine outcome (a failure thrown with the messages shown on the way; the
// command line words it as it always has).
struct Front {
  Platform& platform;
  ProgramState& state;
  std::function<void(const Outcome& outcome)> require;
};

// What an engine outcome comes down to: for a failure, the messages the
// engine showed on the way (`shown`), then the outcome's message (or
// `insteadOfMessage` when that is not empty), then its explanation, each
// trimmed, escaped for a terminal with `escape`, and once, in that order;
// for a success no line, its messages handed to `notices` as notes. The
// library's Require and the command line's word their failures from these.
std::vector<std::string> OutcomeLines(const Outcome& outcome, const std::vector<std::string>& shown,
                                      Platform& notices, const std::string& insteadOfMessage = {},
                                      bool escape = false);

struct BuildResult {
  Outcome outcome;
  BuildReport engine;
  std::shared_ptr<SurveyNotes> notes;
};
// Sets what else a build is to do once the request is in the options (the
// command line's readers of GIS layers, its report).
using BuildAdjustment = std::function<void(BuildOptions& options, const std::shared_ptr<SurveyNotes>& notes)>;

// The build of `request` into `state`, as the window's "Create DB from
// ASCII file" leaves it; the outcome says whether it got through.
// The outcome has been through front.require.
// `points`, when given, are the survey in place of request.points. With
// `chooseReader` false the survey's reader is left to `adjust` (none: the
// builder reads a coordinate file), and the survey is not looked at before
// the build (standard input is read once).
BuildResult Build(const dtmgrid::BuildRequest& request, Front& front, const BuildAdjustment& adjust = {},
                  const std::vector<dtmgrid::Point>* points = nullptr, bool chooseReader = true);
// The build of the public call: the engine's, with no state and no prompt.
// `workingFile`: the database is the run's own, removed at its end.
BuiltDatabase BuildPublic(const dtmgrid::BuildRequest& request, const std::vector<dtmgrid::Point>& points,
                          dtmgrid::Progress& progress, SurveyNotes& notes, bool workingFile);
dtmgrid::BuildResult PublicBuildResult(const BuiltDatabase& built, const SurveyNotes& notes);
// An open database as the public handle.
dtmgrid::Database DatabaseOf(std::shared_ptr<PointDatabase> database, const std::string& path);

// "Open existing DB" of `path` into `state`, the file checked to be there
// first (the window's opening would make it).
void RequireReadableDatabase(const std::string& path);
void Open(const std::string& path, Front& front);
// The open database of `state`, shared with it.
dtmgrid::Database TakeDatabase(ProgramState& state);

// The grid run of `request` over `database` into `sinks`, the size guard
// first; the engine's figures.
GridFigures Grid(const dtmgrid::Database& database, const dtmgrid::GridRequest& request,
                 std::span<dtm::GridSink* const> sinks, const GridProgress& progress);
// A grid run's progress as the caller's phase "Computing the grid".
GridProgress GridReport(dtmgrid::Progress& progress);
dtmgrid::GridResult PublicGridResult(const GridFigures& figures, const GridShape& shape);

}  // namespace dtm::library
