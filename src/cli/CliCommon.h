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
#include "grid/ExponentList.h"
#include "gis/QualityRaster.h"
#include "gis/RasterWriter.h"
#include "grid/RunGrid.h"
#include "base/Failure.h"

namespace CLI {
class App;
class Option;
class Validator;
}

namespace dtm {

// A check for an option whose name stays out of the help: the help would
// otherwise append it to the option's type name ("--tmp DIR:DIR",
// "--width W:INT in [1 - 20000]"); the option's own text says the range.
CLI::Validator Unnamed(CLI::Validator check);

// A line of a summary's two columns: the name, then the value from the
// 16th column on ("grid cell size  12.5", "Xmin            0"); a value
// keeps the sign position of a number (ShownFigure) or starts with a blank.
void FigureLine(std::ostream& out, const std::string& name, const std::string& value);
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

class Command {
 public:
  virtual ~Command() = default;
  // Declares the subcommand's arguments and help on its parser.
  virtual void Describe(CLI::App& app) = 0;
  // Runs after a successful parse; throws Failure on an error.
  virtual void Run(CliContext& context) = 0;
};

std::unique_ptr<Command> MakeBuildCommand();
std::unique_ptr<Command> MakeInfoCommand();
std::unique_ptr<Command> MakeGridCommand();
std::unique_ptr<Command> MakeDtmCommand();
std::unique_ptr<Command> MakeExportCommand();
std::unique_ptr<Command> MakeContoursCommand();
std::unique_ptr<Command> MakeRenderCommand();
std::unique_ptr<Command> MakeValidateCommand();
std::unique_ptr<Command> MakeMergeCommand();  // the parts of a banded run into the DTM
std::unique_ptr<Command> MakePlanCommand();   // the bands of a cluster run

// Options shared by several subcommands.
// --cell, checked by the parser: the proposal, a positive size, or neither
// (the size is asked for on the terminal).
struct CellChoice {
  bool proposed = false;
  std::optional<double> size;
};
void AddCellOption(CLI::App& app, CellChoice& cell);

struct GridChoice {
  double exponent = 2;
  int threads = 0;
  int32_t block = 4;  // the search block's cells on a side
};
// --exponent, --threads and --block.
void AddGridOptions(CLI::App& app, GridChoice& grid);

// --co NAME=VALUE, GDAL creation options, given as often as wanted; one
// that is not NAME=VALUE is a usage error.
CLI::Option* AddCreationOptions(CLI::App& app, std::vector<std::string>& options, const std::string& help);

// --block N: the search block's cells on a side, an even number from 2 to
// 64 (NeighbourGathering.h); anything else is a usage error.
CLI::Option* AddBlockOption(CLI::App& app, int32_t& block, const std::string& help);

// --memory SIZE (and --tmp DIR): the memory a build or a grid run may
// hold, beyond which a survey is built and a database gridded in bands,
// and where the temporary files of a build in bands go.
struct MemoryChoice {
  std::optional<uint64_t> budget;  // none: DefaultMemoryBudget()
  std::string temporaryFolder;     // empty: the system's temporary folder
  uint64_t Budget() const;
};
void AddMemoryOptions(CLI::App& app, MemoryChoice& memory, bool withTemporaryFolder);
// "512M", "2G", "1.5G", "64KiB", "4096": bytes, with K, M, G or T counting
// in powers of 1024; nullopt for anything else, for 0 and for sizes beyond
// 64 bits.
std::optional<uint64_t> ParseMemorySize(const std::string& text);

// Throws Failure unless `path` names a readable file (not a folder).
// `what` names the file in the message: "coordinate file", "database".
void RequireReadableFile(const std::string& path, const std::string& what);

// Both paths name one file: the same file now (links and hard links
// followed), or the same place for one that does not exist yet.
bool SamePlace(const std::string& a, const std::string& b);

// Throws Failure when both paths name the same file: writing one would
// destroy the other.
void RequireDistinctFiles(const std::string& input, const std::string& inputWhat,
                          const std::string& output, const std::string& outputWhat);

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

// "grid cell size  12.5" and the other figures of the main window, plus the
// number of points, rows and columns.
void PrintDatabaseFigures(const CliContext& context, std::ostream& out);

// Where the DTM went, the points, the grid size, the range of the written
// values and how many nodes had no point in their block (with a warning on
// standard error when there are any); with `withCellSize` also the cell
// size the grid was built with.
// An empty `dtm` leaves its line out; a `raster` gets a line of its own.
// Where the summary of a run that writes `dtm` goes: standard error when
// the DTM goes to standard output, else standard output.
std::ostream& SummaryStream(const CliContext& context, const std::string& dtm);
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

// A written file as a summary names it: its absolute path, or "standard
// output".
std::string ShownPath(const std::string& path);
// The summary of a run that writes the quality map alone (there is no grid
// run to sum up), lined up as the grid run's summary is.
void PrintQualitySummary(const CliContext& context, const std::string& path, const QualityFigures& figures,
                         bool withCellSize);
void PrintDtmSummary(const CliContext& context, const std::string& dtm, const GridFigures& figures,
                     bool withCellSize, const std::string& raster = {}, bool rasterNodata = false);


// For a command whose only output is what it prints (info, plan): refuses
// to run when standard output was closed when the program started, since
// its figures would go nowhere while it reported success.
void RequireOpenStandardOutput(const std::string& command);

}  // namespace dtm
