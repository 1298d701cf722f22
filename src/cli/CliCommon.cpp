#include "cli/CliCommon.h"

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
#include "database/DatabaseBuilder.h"
#include "database/DatabaseOpening.h"
#include "database/GridSizeGuard.h"
#include "database/OutOfCore.h"
#include "gis/Crs.h"
#include "gis/DtmExport.h"
#include "formats/RunRecord.h"
#include "formats/DtmTextReader.h"
#include "grid/GridRun.h"
#include "grid/NeighbourGathering.h"
#include "base/Numbers.h"
#include "base/Printable.h"
#include "interactive/ProgramState.h"
#include "base/OutputSet.h"
#include "base/SafeFile.h"

namespace dtm {

CLI::Validator Unnamed(CLI::Validator check) {
  check.description("");
  return check;
}

void FigureLine(std::ostream& out, const std::string& name, const std::string& value) {
  constexpr size_t kNameWidth = 15;
  std::string line = name;
  if (line.size() < kNameWidth) line.append(kNameWidth - line.size(), ' ');
  out << line << value << '\n';
}

namespace {

constexpr const char* kCellNeeded = "the cell size is needed: pass --cell SIZE or --cell proposed";

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsSameFileAsDescriptor(const std::string& path, int fd) {
  if (fd < 0) return false;
  struct stat p {}, f {};
  return ::stat(path.c_str(), &p) == 0 && ::fstat(fd, &f) == 0 && SameFile(p, f);
}

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace

// An option given twice takes its last value, so a wrapper script's
// default (scripts/run passes --cell proposed) can be overridden. The text
// is checked here, once, and read as a typed answer would be.
void AddCellOption(CLI::App& app, CellChoice& cell) {
  app.add_option_function<std::string>(
         "--cell",
         [&cell](const std::string& text) {
           cell = {};
           if (text == "proposed") {
             cell.proposed = true;
           } else {
             cell.size = AnswerNumber(text);
           }
         },
         "Grid cell size, a positive number, or \"proposed\" for the size the survey suggests. Without "
         "it the size is asked for on the terminal, where an empty answer takes the proposed size.")
      ->type_name("SIZE|proposed")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            if (text == "proposed") return {};
            std::optional<double> size = AnswerNumber(text);
            if (!size) return "needs a cell size or \"proposed\", not \"" + text + "\"";
            if (!std::isfinite(*size) || *size <= 0) return "the cell size must be a positive number, not " + text;
            return {};
          },
          ""));
}

void AddGridOptions(CLI::App& app, GridChoice& grid) {
  // "+3" and "3" are the same exponent; the text that reaches the typed
  // value is the number's shortest form, which reads back as the same one.
  app.add_option("--exponent", grid.exponent,
                 "Exponent of the inverse-distance weights, a number from -32768 to 32767 (1.5 is one); "
                 "whole numbers weigh as the desktop program's exponent does")
      ->type_name("P")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->default_str("2")
      ->transform(CLI::Validator(
          [](std::string& text) -> std::string {
            std::optional<double> value = ParseRealExponent(text);
            if (!value) return "must be a number from -32768 to 32767, not " + text;
            text = ExponentText(*value);
            return {};
          },
          ""));
  AddBlockOption(app, grid.block,
                 "Cells on a side of the search block around each node, an even number from 2 to 64; 4 is "
                 "the grid's own rule. A larger block reaches further where points are sparse or the cells small");
  app.add_option("--threads", grid.threads, "Threads for the grid run; 0 uses every core")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->default_str("0")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            int value = -1;
            auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            bool good = error == std::errc() && stop == text.data() + text.size() && value >= 0 &&
                        value <= 4096;
            return good ? std::string() : "must be 0 (every core) or from 1 to 4096, not " + text;
          },
          ""));
}

CLI::Option* AddCreationOptions(CLI::App& app, std::vector<std::string>& options, const std::string& help) {
  return app.add_option("--co", options, help)
      ->type_name("NAME=VALUE")
      ->allow_extra_args(false)
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            const size_t equals = text.find('=');
            return equals != std::string::npos && equals > 0 ? std::string() : "must be NAME=VALUE, not " + text;
          },
          ""));
}

CLI::Option* AddBlockOption(CLI::App& app, int32_t& block, const std::string& help) {
  return app.add_option("--block", block, help)
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->default_str("4")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            int value = -1;
            auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            bool good = error == std::errc() && stop == text.data() + text.size() && IsBlockSize(value);
            return good ? std::string() : "must be an even number from 2 to 64, not " + text;
          },
          ""));
}

uint64_t MemoryChoice::Budget() const { return budget.value_or(DefaultMemoryBudget()); }

std::optional<uint64_t> ParseMemorySize(const std::string& text) {
  std::string_view rest(text);
  size_t digits = 0;
  while (digits < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[digits])) || rest[digits] == '.'))
    ++digits;
  const std::string_view number = rest.substr(0, digits);
  if (number.empty() || number.front() == '.' || number.back() == '.' ||
      std::count(number.begin(), number.end(), '.') > 1)
    return std::nullopt;
  std::string unit(rest.substr(digits));
  std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char c) { return std::toupper(c); });
  int shift = 0;
  if (!unit.empty()) {
    const std::string_view letters = "KMGT";
    const size_t at = letters.find(unit[0]);
    if (at == std::string_view::npos) {
      if (unit != "B") return std::nullopt;
    } else {
      shift = 10 * static_cast<int>(at + 1);
      const std::string tail = unit.substr(1);
      if (!tail.empty() && tail != "B" && tail != "IB") return std::nullopt;
    }
  }
  // The whole part exactly, a fraction (1.5G) to the nearest byte.
  const size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  uint64_t value = 0;
  auto [stop, error] = std::from_chars(whole.data(), whole.data() + whole.size(), value);
  if (error != std::errc() || stop != whole.data() + whole.size()) return std::nullopt;
  if (shift > 0 && value > (UINT64_MAX >> shift)) return std::nullopt;
  value <<= shift;
  if (point != std::string_view::npos) {
    if (shift == 0) return std::nullopt;  // no fraction of a byte
    const double fraction = std::strtod(("0" + std::string(number.substr(point))).c_str(), nullptr);
    const double extra = std::round(fraction * std::ldexp(1.0, shift));
    if (static_cast<double>(UINT64_MAX - value) < extra) return std::nullopt;
    value += static_cast<uint64_t>(extra);
  }
  if (value == 0) return std::nullopt;
  return value;
}

void AddMemoryOptions(CLI::App& app, MemoryChoice& memory, bool withTemporaryFolder) {
  app.add_option_function<std::string>(
         "--memory", [&memory](const std::string& text) { memory.budget = ParseMemorySize(text); },
         "Memory the command may hold, such as 512M or 2G (powers of 1024). A coordinate file, a LAS file or "
         "a database too large for it is built and gridded in bands of cells, with the same files as in one "
         "piece (refused for point tables and layers, which are read whole); default: a quarter of the "
         "machine's memory, at most 4G")
      ->type_name("SIZE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return ParseMemorySize(text) ? std::string()
                                         : "must be a size such as 512M or 2G (K, M, G, T: powers of 1024), not " +
                                               text;
          },
          ""));
  if (!withTemporaryFolder) return;
  app.add_option("--tmp", memory.temporaryFolder,
                 "Folder for the temporary files of a build in bands: 36 bytes a point, and a survey from "
                 "standard input its own size beside (dtm's database too, when --db is not given); default: the "
                 "system's temporary folder (TMPDIR or /tmp)")
      ->type_name("DIR")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check(Unnamed(CLI::ExistingDirectory));
}

void RequireReadableFile(const std::string& path, const std::string& what) {
  if (path.empty()) throw Failure("no " + what + " given");
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    throw Failure("cannot open the " + what + " " + path + ": " + ErrorText(errno));
  if (S_ISDIR(info.st_mode)) throw Failure("the " + what + " " + path + " is a folder, not a file");
  // A FIFO is not opened to try it: a writer waiting for a reader would be
  // let through by this opening and, writing after it closed, find nobody
  // reading and break off, leaving the real reading waiting for a writer
  // that never comes again.
  if (S_ISFIFO(info.st_mode)) {
    if (::access(path.c_str(), R_OK) != 0)
      throw Failure("cannot read the " + what + " " + path + ": " + ErrorText(errno));
    return;
  }
  // Without O_NONBLOCK, opening a device could wait here (for a carrier).
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw Failure("cannot read the " + what + " " + path + ": " + ErrorText(errno));
  ::close(fd);
}

bool SamePlace(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) return SameFile(sa, sb);
  // One of them does not exist yet: compare where they would be.
  std::error_code leftError, rightError;
  const auto left = std::filesystem::weakly_canonical(std::filesystem::absolute(a), leftError);
  const auto right = std::filesystem::weakly_canonical(std::filesystem::absolute(b), rightError);
  return !leftError && !rightError && left == right;
}

void RequireDistinctFiles(const std::string& input, const std::string& inputWhat,
                          const std::string& output, const std::string& outputWhat) {
  if (SamePlace(input, output))
    throw Failure("the " + outputWhat + " " + output + " is the " + inputWhat +
                  " itself; writing it would destroy the " + inputWhat);
}

std::string DatabaseCrs(CliContext& context, const std::string& db) {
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

MessageLines::MessageLines(std::vector<std::string> lines, bool cancelled)
    : Failure([&] {
        std::string text;
        for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
        return text;
      }()),
      lines_(std::move(lines)),
      cancelled_(cancelled) {}

void Require(const Outcome& outcome, CliContext& context) {
  TerminalPlatform& platform = context.platform;
  std::vector<std::string> lines;
  auto add = [&](const std::string& message) {
    std::string line = EscapeControls(TrimMessage(message));
    if (!line.empty() && std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
  };
  for (const std::string& shown : platform.TakeMessages()) {
    if (outcome.ok) {
      if (!TrimMessage(shown).empty()) platform.Notice(shown);
    } else {
      add(shown);
    }
  }
  if (outcome.ok) return;
  // While the command's outputs wait for each other, none is written
  // before the end (RunCli says which waited).
  if (outcome.cancelled && !context.written.empty() && !OutputSet::Current()) {
    // What the command finished before the stop is there to stay.
    std::string done;
    for (const std::string& file : context.written) done += (done.empty() ? "" : " and ") + file;
    add("Stopped by the user; " + done + (context.written.size() == 1 ? " was" : " were") +
        " written before the stop, other files are unchanged.");
  } else {
    add(outcome.message);
  }
  add(outcome.explanation);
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
  line = line.substr(0, std::min(line.find_first_of("\r\n"), line.size()));
  for (size_t at = 0; at < line.size();) {
    const size_t end = std::min(line.find_first_of(",;\t ", at), line.size());
    const std::string_view field = line.substr(at, end - at);
    const bool word = std::any_of(field.begin(), field.end(), [](unsigned char c) { return std::isalpha(c); });
    if (word && !ParseDecimal(field)) return std::string(field.substr(0, 40));
    at = end + 1;
  }
  return {};
}

}  // namespace

void BuildFromCoordinates(CliContext& context, const std::string& coords, const std::string& db,
                          const CellChoice& cell, bool userFile, const PointReader& readPoints,
                          const std::function<void(BuildOptions&)>& adjust) {
  RequireReadableFile(coords, "coordinate file");
  RequireDistinctFiles(coords, "coordinate file", db, "database");
  ProgramState& state = context.state;
  state.LoadDefaults();
  // As the two file choosers of the main window leave it.
  state.AsciiPath = coords;
  state.Flags.Raise(ReadyFlags::kAsciiChosen);
  state.DbPath = db;
  state.Flags.Raise(ReadyFlags::kDbChosen);
  BuildOptions options;
  options.useProposed = cell.proposed;
  options.cellSize = cell.size;
  options.emptyAnswerTakesProposal = true;
  options.maxNodes = context.maxNodes;
  options.readPoints = readPoints;
  options.workingFile = !userFile;
  if (adjust) adjust(options);
  context.platform.SetMissingAnswerMessage(kCellNeeded);
  Outcome outcome = BuildDatabase(state, context.platform, options);
  context.platform.EndProgress();
  if (!outcome.ok && !readPoints && outcome.explanation.empty() &&
      outcome.message.find(" line 1: ") != std::string::npos &&
      outcome.message.find("is not a number") != std::string::npos) {
    // A field book's export without a header (1,5000.12,2000.5,101.2,GND)
    // reads as a coordinate file whose point numbers run out of step.
    const std::string word = FirstLineWord(coords);
    if (!word.empty())
      outcome.explanation = "its first line holds the word " + EscapeControls("\"" + word + "\"") +
                            ": if it is a point table without a header, read it with --table --columns and its "
                            "columns' letters, such as PNEZD (point, northing, easting, elevation, code)";
  }
  Require(outcome, context);
  if (userFile) context.written.push_back("the database " + EscapeControls(db));
}

ProgramState& ChooseDatabase(CliContext& context, const std::string& db) {
  // The window's opening creates a missing file; asking about a database
  // that is not there should not leave an empty one behind.
  RequireReadableFile(db, "database");
  ProgramState& state = context.state;
  state.LoadDefaults();
  state.DbPath = db;
  state.Flags.Raise(ReadyFlags::kDbChosen);
  return state;
}

void OpenExistingDatabase(CliContext& context, const std::string& db) {
  ProgramState& state = ChooseDatabase(context, db);
  Outcome outcome = OpenDatabase(state, context.platform);
  context.platform.EndProgress();
  Require(outcome, context);
}

GridFigures RunGridInto(CliContext& context, const std::string& dtm, const GridChoice& grid,
                        std::span<GridSink* const> moreSinks) {
  ProgramState& state = context.state;
  if (!dtm.empty()) {
    RequireDistinctFiles(state.DbPath, "database", dtm, "DTM file");
    if (!state.AsciiPath.empty()) RequireDistinctFiles(state.AsciiPath, "coordinate file", dtm, "DTM file");
    state.DtmPath = dtm;
    state.Flags.Raise(ReadyFlags::kDtmChosen);
  }
  GridFigures figures;
  GridOptions options;
  options.exponent = grid.exponent;
  options.block = grid.block;
  options.threads = grid.threads;
  options.maxNodes = context.maxNodes;
  options.figures = &figures;
  options.moreSinks = moreSinks;
  options.writeText = !dtm.empty();
  Outcome outcome = CreateGrid(state, context.platform, options);
  context.platform.EndProgress();
  Require(outcome, context);
  if (!dtm.empty()) context.written.push_back("the DTM file " + EscapeControls(dtm));
  return figures;
}

// "12.5 %" of a part of a whole, with one decimal, "0 %" for none.
static std::string ShareText(int64_t part, int64_t whole) {
  if (part == 0 || whole == 0) return "0 %";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

static std::string CellSizeText(const ProgramState& s) {
  // The spacing of the grid's nodes, which a build makes the cell size: the
  // header keeps only its whole part, for the window's label. Far from the
  // origin the edges hold the spacing only to some 12 digits (10.9658888889
  // comes back as 10.9658888888852), so it is shown to 12.
  auto shown = [](double spacing) {
    char text[40];
    std::snprintf(text, sizeof text, "%.12g", spacing);
    return ShownFigure(std::strtod(text, nullptr));
  };
  const std::string across = shown((s.Xmax - s.Xmin) / (s.Nc - 1)), down = shown((s.Ymax - s.Ymin) / (s.Nr - 1));
  return across == down ? across : across + " by" + down;
}

void PrintDatabaseFigures(const CliContext& context, std::ostream& out) {
  const ProgramState& s = context.state;
  FigureLine(out, "grid cell size", CellSizeText(s));
  FigureLine(out, "Xmin", ShownFigure(s.Xmin));
  FigureLine(out, "Xmax", ShownFigure(s.Xmax));
  FigureLine(out, "Ymin", ShownFigure(s.Ymin));
  FigureLine(out, "Ymax", ShownFigure(s.Ymax));
  FigureLine(out, "Zmin", ShownFigure(s.Zmin));
  FigureLine(out, "Zmax", ShownFigure(s.Zmax));
  FigureLine(out, "points", ShownFigure(s.PointCount));
  FigureLine(out, "rows (Nr)", ShownFigure(s.Nr));
  FigureLine(out, "columns (Nc)", ShownFigure(s.Nc));
}

std::ostream& SummaryStream(const CliContext& context, const std::string& dtm) {
  // A DTM sent to standard output must not get the summary mixed into it.
  return !dtm.empty() && IsSameFileAsDescriptor(dtm, context.streams.outFd) ? context.streams.err
                                                                            : context.streams.out;
}

GridOutputs WriteGridOutputs(CliContext& context, const std::string& dtm, const GridChoice& grid,
                             RasterWriter* raster, QualityRaster* quality, const std::string& qualityPath) {
  GridOutputs outputs;
  outputs.gridRun = !dtm.empty() || raster;
  if (outputs.gridRun) {
    GridSink* sinks[] = {raster};
    outputs.figures = RunGridInto(context, dtm, grid, raster ? std::span<GridSink* const>(sinks)
                                                             : std::span<GridSink* const>());
  } else {
    const ProgramState& s = context.state;
    CheckGridSize(s.Nr, s.Nc, s.PointCount, context.maxNodes);
  }
  if (raster) context.written.push_back("the raster " + EscapeControls(raster->Path()));
  if (quality) {
    TerminalPlatform& platform = context.platform;
    outputs.quality = quality->Write(*context.state.Database, GridShapeOf(context.state), grid.threads,
                                     [&platform](uint64_t done, uint64_t total) {
                                       return platform.Progress("Measuring the blocks", done, total);
                                     },
                                     grid.block);
    platform.EndProgress();
    context.written.push_back("the quality map " + EscapeControls(qualityPath));
  }
  return outputs;
}

void WriteRunRecordOf(const std::string& dtm, const GridChoice& grid, const std::string& db) {
  // A database kept by dtm --db may still wait to take its place.
  WriteRunRecord(dtm, RecordOfRun(grid.block, grid.exponent, db, db.empty() ? std::string() : ReadableOutput(db)));
}

std::string ShownPath(const std::string& path) {
  if (path == "/dev/stdout") return "standard output";
  std::error_code ec;
  auto where = std::filesystem::absolute(path, ec);
  return EscapeControls(ec ? path : where.lexically_normal().string());
}

void PrintQualitySummary(const CliContext& context, const std::string& path, const QualityFigures& figures,
                         bool withCellSize) {
  std::ostream& out = context.streams.out;
  const ProgramState& s = context.state;
  out << "quality map written to " << ShownPath(path) << '\n';
  FigureLine(out, "points", ShownFigure(s.PointCount));
  if (withCellSize) FigureLine(out, "grid cell size", CellSizeText(s));
  FigureLine(out, "grid size", " " + GridSizeText(s.Nr, s.Nc));
  FigureLine(out, "empty blocks", ShownFigure(static_cast<double>(figures.emptyBlocks)) + " nodes (" +
                                      ShareText(figures.emptyBlocks, figures.nodes) + ")");
  out << std::flush;
}

void PrintDtmSummary(const CliContext& context, const std::string& dtm, const GridFigures& figures,
                     bool withCellSize, const std::string& raster, bool rasterNodata) {
  std::ostream& out = SummaryStream(context, dtm);
  const ProgramState& s = context.state;
  auto shown = ShownPath;
  if (!dtm.empty()) out << "DTM written to " << shown(dtm) << '\n';
  if (!raster.empty()) out << "raster written to " << shown(raster) << '\n';
  FigureLine(out, "points", ShownFigure(s.PointCount));
  if (withCellSize) FigureLine(out, "grid cell size", CellSizeText(s));
  FigureLine(out, "grid size", " " + GridSizeText(s.Nr, s.Nc));
  if (figures.nodes > 0) {
    // The texts the file holds for these values: a lower value never has
    // a higher text.
    FigureLine(out, "elevations",
               ShownElevationFigure(figures.lowest) + " to" + ShownElevationFigure(figures.highest));
  }
  const std::string share = ShareText(figures.emptyBlocks, figures.nodes);
  const std::string block = std::to_string(figures.block) + " x " + std::to_string(figures.block);
  if (figures.block != kStandardBlock) FigureLine(out, "search block", " " + block + " cells");
  FigureLine(out, "empty blocks", ShownFigure(static_cast<double>(figures.emptyBlocks)) + " nodes (" + share + ")");
  out << std::flush;
  if (figures.emptyBlocks > 0) {
    // In the DTM text they look like any other value; only this says so.
    std::string where;
    if (!dtm.empty()) where = " took the survey's lowest elevation, " + ShownElevation(s.Zmin) + ", in the DTM text";
    if (!raster.empty())
      where += std::string(where.empty() ? "" : " and") +
               (rasterNodata ? " are nodata in the raster" : " hold the survey's lowest elevation in the raster");
    context.streams.err << "dtmgrid: warning: " << figures.emptyBlocks << " of " << figures.nodes << " nodes ("
                        << share << ") had no point in their " << block << " block of cells and" << where
                        << "; a larger cell size or --block leaves fewer such nodes\n"
                        << std::flush;
  }
}

void RequireOpenStandardOutput(const std::string& command) {
  if (WasClosedAtStart(STDOUT_FILENO))
    throw Failure("standard output was closed when dtmgrid started, so what " + command +
                  " prints would be lost; run it with its standard output open (to a file or a pipe)");
}

}  // namespace dtm
