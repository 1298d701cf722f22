/*
 * The steps that commands share: choosing or building a database, running the grid into its
 * outputs, and turning an Outcome into an exception. Input and output paths are compared before
 * the work starts, and the work then goes through the ProgramState and platform held by
 * CliContext. Require ends a failed step by throwing MessageLines. An output's name joins
 * context.written after its step has succeeded, because Require reads that list to tell a user who
 * stops the run what is already in place. A grid run relies on the state that an earlier opening
 * or build has filled.
 */
#include "cli/CliCommon.h"
#include "interactive/OpenDatabase.h"
#include "interactive/BuildDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <vector>

#include "cli/TerminalPlatform.h"
#include "cli/LibraryFront.h"
#include "library/Jobs.h"
#include "database/DatabaseBuilder.h"
#include "database/DatabaseOpening.h"
#include "database/GridSizeGuard.h"
#include "database/OutOfCore.h"
#include "gis/BreaklineLayer.h"
#include "gis/Crs.h"
#include "gis/DtmExport.h"
#include "formats/RunRecord.h"
#include "formats/DtmTextReader.h"
#include "interactive/CreateGrid.h"
#include "grid/NeighbourGathering.h"
#include "base/Numbers.h"
#include "base/Printable.h"
#include "interactive/ProgramState.h"
#include "base/OutputSet.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

constexpr const char* kCellNeeded = "the cell size is needed: pass --cell SIZE or --cell proposed";
}  // namespace

std::string DatabaseCrs(CliContext& context, const std::string& db) {
  // The note is worked out before the read but shown after it, so a read that throws leaves no
  // notice behind.
  const std::string note = OldCrsSidecarNote(db, FindCrsSidecar(db));
  const std::string wkt = ReadDatabaseCrs(db);
  if (!note.empty()) context.platform.Notice(note);
  return wkt;
}

// The DTM header holds each figure as printed, so the database's figure
// matches when it prints the same.
void RequireSameGridAsDtm(const GridShape& grid, const DtmTextHeader& h, const std::string& db,
                          const std::string& dtm) {
  const std::string differences = GridDifferences(grid, h);
  if (!differences.empty())
    throw Failure("the database " + db + " is not the grid of the DTM file " + dtm + ": " + differences);
}

// The base class is initialised before the members, so the joined text is made from the lines
// while they are still there; only then are they moved into lines_. Two lines "a" and "b" give the
// text "a\nb", while lines_ keeps them apart.
MessageLines::MessageLines(std::vector<std::string> lines, bool cancelled)
    : Failure([&] {
        std::string text;
        for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
        return text;
      }()),
      lines_(std::move(lines)),
      cancelled_(cancelled) {}

// Throws MessageLines unless the outcome is ok. The platform's messages go through OutcomeLines
// before that is tested, so those of a successful step are dealt with too. Call it before adding
// the step's own file to context.written, or a stopped step would be told as finished.
void Require(const Outcome& outcome, CliContext& context) {
  // While the command's outputs wait for each other, none is written
  // before the end (RunCli says which waited).
  std::string stopped;
  // With two files written the sentence reads "Stopped by the user; the database a.raf and the DTM
  // file b.dtm were written before the stop, ...". With none written, or with an OutputSet
  // current, stopped stays empty.
  if (!outcome.ok && outcome.cancelled && !context.written.empty() && !OutputSet::Current()) {
    // What the command finished before the stop is there to stay.
    std::string done;
    for (const std::string& file : context.written) done += (done.empty() ? "" : " and ") + file;
    stopped = "Stopped by the user; " + done + (context.written.size() == 1 ? " was" : " were") +
              " written before the stop, other files are unchanged.";
  }
  std::vector<std::string> lines =
      library::OutcomeLines(outcome, context.platform.TakeMessages(), context.platform, stopped, true);
  if (outcome.ok) return;
  // A failure thus carries at least one line, even when neither the outcome nor the platform gave
  // any.
  if (lines.empty()) lines.push_back("the command failed without saying why");
  throw MessageLines(std::move(lines), outcome.cancelled);
}

namespace {

// The first field of a file's first line that is a word rather than a
// number ("GND"), empty when there is none or the file cannot be read.
std::string FirstLineWord(const std::string& path) {
  char head[4096];
  const long got = ReadFileHead(path, head, sizeof head);
  if (got <= 0) return {};
  std::string_view line(head, static_cast<size_t>(got));
  // Without a line end find_first_of gives npos, which min turns into the size; a first line
  // longer than the buffer is judged by its first 4096 bytes.
  line = line.substr(0, std::min(line.find_first_of("\r\n"), line.size()));
  // For 1,5000.12,2000.5,101.2,GND the fields start at 0, 2, 10, 17 and 23; the first four hold no
  // letter, and the last, ending at the line's size of 26, is returned. Empty fields between two
  // separators hold no letter and are passed over.
  for (size_t at = 0; at < line.size();) {
    const size_t end = std::min(line.find_first_of(",;\t ", at), line.size());
    const std::string_view field = line.substr(at, end - at);
    const bool word = std::any_of(field.begin(), field.end(), [](unsigned char c) { return std::isalpha(c); });
    // A field with a letter that ParseDecimal still takes for a number is no word. The cut to 40
    // characters keeps the message short.
    if (word && !ParseDecimal(field)) return std::string(field.substr(0, 40));
    at = end + 1;
  }
  return {};
}

}  // namespace

// Builds db from coords, with the size taken from cell when it has one. A failed outcome leaves
// through Require in the callback as an exception, not as a return value. With userFile false the
// database is marked as a working file and is not listed among the written outputs.
void BuildFromCoordinates(CliContext& context, const std::string& coords, const std::string& db,
                          const CellChoice& cell, bool userFile, const PointReader& readPoints,
                          const std::function<void(BuildOptions&)>& adjust) {
  RequireReadableFile(coords, "coordinate file");
  RequireDistinctFiles(coords, "coordinate file", db, "database");
  dtmgrid::BuildRequest request;
  request.survey.path = coords;
  request.database = db;
  if (cell.size) request.cell = dtmgrid::CellSize::Of(*cell.size);
  request.maxNodes = context.maxNodes;
  context.platform.SetMissingAnswerMessage(kCellNeeded);
  library::Front front{context.platform, context.state, [&](const Outcome& built) {
                         context.platform.EndProgress();
                         Outcome outcome = built;
                         if (!outcome.ok && !readPoints && outcome.explanation.empty() &&
                             outcome.message.find(" line 1: ") != std::string::npos &&
                             outcome.message.find("is not a number") != std::string::npos) {
                           // A field book's export without a header
                           // (1,5000.12,2000.5,101.2,GND) reads as a coordinate
                           // file whose point numbers run out of step.
                           const std::string word = FirstLineWord(coords);
                           if (!word.empty())
                             outcome.explanation =
                                 "its first line holds the word " + EscapeControls("\"" + word + "\"") +
                                 ": if it is a point table without a header, read it with --table --columns and "
                                 "its columns' letters, such as PNEZD (point, northing, easting, elevation, code)";
                         }
                         Require(outcome, context);
                       }};
  library::Build(
      request, front,
      [&](BuildOptions& options, const auto&) {
        // Neither --cell SIZE nor --cell proposed: the terminal asks.
        options.useProposed = cell.proposed;
        options.readPoints = readPoints;
        options.workingFile = !userFile;
        // Runs last, so the caller's changes win over the options set above.
        if (adjust) adjust(options);
      },
      nullptr, false);
  if (userFile) context.written.push_back("the database " + EscapeControls(db));
}

ProgramState& ChooseDatabase(CliContext& context, const std::string& db) {
  // The window's opening creates a missing file; asking about a database
  // that is not there should not leave an empty one behind.
  RequireReadableFile(db, "database");
  ProgramState& state = context.state;
  // The defaults are loaded before the path and its flag are set, so that loading them cannot undo
  // the choice. The database itself is not opened here.
  state.LoadDefaults();
  state.DbPath = db;
  state.Flags.Raise(ReadyFlags::kDbChosen);
  return state;
}

void OpenExistingDatabase(CliContext& context, const std::string& db) {
  library::Front front = FrontOf(context);
  library::Open(db, front);
}

// Runs the grid over the database already open in the state. An empty dtm means no text: the path
// and flag stay as they were, and the results go to moreSinks alone. CreateGrid fills the returned
// figures through the pointer in options.
GridFigures RunGridInto(CliContext& context, const std::string& dtm, const GridChoice& grid,
                        std::span<GridSink* const> moreSinks) {
  ProgramState& state = context.state;
  if (!dtm.empty()) {
    RequireDistinctFiles(state.DbPath, "database", dtm, "DTM file");
    if (!state.AsciiPath.empty()) RequireDistinctFiles(state.AsciiPath, "coordinate file", dtm, "DTM file");
    state.DtmPath = dtm;
    state.Flags.Raise(ReadyFlags::kDtmChosen);
  }
  std::vector<Breakline> breaklines;
  if (!grid.breaklines.empty()) breaklines = ReadBreaklines(grid.breaklines);
  // Lines read from the breakline file come first, those coded in the survey after them; either
  // may be empty.
  breaklines.insert(breaklines.end(), grid.codedBreaklines.begin(), grid.codedBreaklines.end());
  GridFigures figures;
  GridOptions options;
  options.method = grid.method;
  options.breaklines = breaklines;
  options.crossingTolerance = grid.crossingTolerance;
  options.threads = grid.threads;
  options.maxNodes = context.maxNodes;
  options.figures = &figures;
  options.moreSinks = moreSinks;
  options.writeText = !dtm.empty();
  Outcome outcome = CreateGrid(state, context.platform, options);
  // Progress is ended before Require, which may throw, so that it is closed after a failure as
  // well.
  context.platform.EndProgress();
  Require(outcome, context);
  if (!dtm.empty()) context.written.push_back("the DTM file " + EscapeControls(dtm));
  return figures;
}
// Text and raster come from one grid run, and the quality map is measured after it. With only a
// quality map asked for there is no grid run, and figures keeps its initial value.
GridOutputs WriteGridOutputs(CliContext& context, const std::string& dtm, const GridChoice& grid,
                             RasterWriter* raster, QualityRaster* quality, const std::string& qualityPath) {
  GridOutputs outputs;
  outputs.gridRun = !dtm.empty() || raster;
  if (outputs.gridRun) {
    GridSink* sinks[] = {raster};
    // Without a raster the array holds a null pointer, so an empty span is passed in its place.
    outputs.figures = RunGridInto(context, dtm, grid, raster ? std::span<GridSink* const>(sinks)
                                                             : std::span<GridSink* const>());
  } else {
    const ProgramState& s = context.state;
    // CreateGrid, which is given the node limit otherwise, is not called on this path, so the size
    // is checked here before the map is measured.
    CheckGridSize(s.Nr, s.Nc, s.PointCount, context.maxNodes);
  }
  if (raster) context.written.push_back("the raster " + EscapeControls(raster->Path()));
  if (quality) {
    TerminalPlatform& platform = context.platform;
    // This reads the database through the state's pointer, so it must be open whole; one opened by
    // its header for a run in bands does not serve here.
    outputs.quality = quality->Write(*context.state.Database, GridShapeOf(context.state), grid.threads,
                                     [&platform](uint64_t done, uint64_t total) {
                                       return platform.Progress("Measuring the blocks", done, total);
                                     },
                                     grid.method.block);
    platform.EndProgress();
    context.written.push_back("the quality map " + EscapeControls(qualityPath));
  }
  return outputs;
}

void WriteRunRecordOf(const std::string& dtm, const GridChoice& grid, const std::string& db) {
  // A database kept by dtm --db may still wait to take its place.
  WriteRunRecord(dtm, RecordOfRun(grid.method, db, db.empty() ? std::string() : ReadableOutput(db)));
}
}  // namespace dtm
