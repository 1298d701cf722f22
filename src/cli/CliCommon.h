#pragma once
// What the subcommands of dtmgrid share: the streams they talk through, the
// one way to open inputs and to turn an engine outcome into an error, and
// the summaries they print. Every subcommand is one small Command; errors
// are thrown as Failure and reported once, by RunCli.
#include <cstdint>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "survey/PointSource.h"
#include "interactive/Outcome.h"
#include "grid/ExponentList.h"
#include "gis/QualityRaster.h"
#include "gis/RasterWriter.h"
#include "grid/GridRun.h"
#include "base/Failure.h"
#include "cli/CliOptions.h"
#include "cli/Command.h"
#include "cli/CommandRegistry.h"
#include "cli/FileChecks.h"
#include "cli/Summaries.h"

namespace CLI {
class App;
class Option;
class Validator;
}

namespace dtm {

struct BuildOptions;
struct DtmTextHeader;
struct ProgramState;
class TerminalPlatform;

struct CliStreams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool inIsTerminal = false;
  bool errIsTerminal = false;
  // The descriptor behind `out`, or -1: a DTM written to that very file
  // (dtmgrid grid DB /dev/stdout) gets its summary on `err` instead.
  int outFd = -1;
  // The descriptor behind `in`, or -1: a prompt waits on it in short polls,
  // so an interrupt that comes just before the read still ends the wait.
  int inFd = -1;
  // The clock of the progress report; none: the steady clock (tests pace
  // the report with their own).
  std::function<std::chrono::steady_clock::time_point()> clock;
};

struct CliContext {
  const CliStreams& streams;
  TerminalPlatform& platform;
  ProgramState& state;
  // The files the command has written so far, as a message names them
  // ("the database site.raf"): a failure after them, or an interrupt, must
  // not claim that earlier files are unchanged.
  std::vector<std::string> written;
  // The largest grid the command may make; 0 leaves the usual guard.
  int64_t maxNodes = 0;
};

// A failure of several lines, each one already fit to print: what the
// engine showed on the way, then the outcome's own message.
class MessageLines : public Failure {
 public:
  explicit MessageLines(std::vector<std::string> lines, bool cancelled = false);
  const std::vector<std::string>& Lines() const { return lines_; }
  // The user stopped the work: not a failure of the program.
  bool Cancelled() const { return cancelled_; }

 private:
  std::vector<std::string> lines_;
  bool cancelled_ = false;
};

// The coordinate system kept beside the database `db` (ReadDatabaseCrs in
// gis/Crs.h), with a note on standard error when it is read from the file's
// old name, which a raster or Shapefile of the same name would replace.
std::string DatabaseCrs(CliContext& context, const std::string& db);

// Throws Failure naming each figure that differs when the database `db`
// (of grid `grid`) is not the grid of the DTM file `dtm` with header `h`.
void RequireSameGridAsDtm(const GridShape& grid, const DtmTextHeader& h, const std::string& db,
                          const std::string& dtm);

// Turns a failed engine outcome into a MessageLines failure that carries the
// messages the engine showed on the way, the outcome's own and its
// explanation, once each. A stop by the user names the files the command
// has written already, if any, instead of calling every file unchanged.
void Require(const Outcome& outcome, CliContext& context);

// The engine steps as the window's commands run them, from a fresh state.
// `userFile` is false for a database the command removes again.
// `readPoints`, when given, reads the survey instead of the coordinate
// file reader (a point table, a LAS file, a vector layer). `adjust`, when
// given, sets what else the build is to do (its memory budget, where it
// reports) once the command's choices are in the options.
void BuildFromCoordinates(CliContext& context, const std::string& coords, const std::string& db,
                          const CellChoice& cell, bool userFile = true, const PointReader& readPoints = {},
                          const std::function<void(BuildOptions&)>& adjust = {});
// The state with `db` chosen as the window's file chooser leaves it, the
// file checked to be there and readable; nothing of it read yet.
ProgramState& ChooseDatabase(CliContext& context, const std::string& db);
void OpenExistingDatabase(CliContext& context, const std::string& db);
// `moreSinks` are written in the same run (a raster); an empty `dtm`
// writes no DTM text, only them.
GridFigures RunGridInto(CliContext& context, const std::string& dtm, const GridChoice& grid,
                        std::span<GridSink* const> moreSinks = {});
// The outputs of grid and dtm from the open database: the grid run into the
// DTM text (when `dtm` is given) and `raster`, then the quality map, a
// second pass, so the run and its files are the same with or without it.
// A run that writes the map alone skips the grid run (the blocks are all
// it measures), but not the grid size guard.
struct GridOutputs {
  bool gridRun = false;
  GridFigures figures;
  QualityFigures quality;
};
GridOutputs WriteGridOutputs(CliContext& context, const std::string& dtm, const GridChoice& grid,
                             RasterWriter* raster, QualityRaster* quality, const std::string& qualityPath);

// The run record beside a DTM file `dtm` that a grid run over the
// database `db` (as given; empty: a temporary one, named "none") wrote
// with `grid` (formats/RunRecord.h); it waits with the DTM.
void WriteRunRecordOf(const std::string& dtm, const GridChoice& grid, const std::string& db);

}  // namespace dtm
