// The options several subcommands share: --cell, --exponent, --threads,
// --block, --co, --memory and --tmp, each checked by the parser.
#include "cli/CliOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "database/OutOfCore.h"
#include "grid/ExponentList.h"
#include "grid/NeighbourGathering.h"
#include "methods/Methods.h"
#include "methods/tin/CodedBreaklines.h"
#include "methods/tin/SurfaceGrid.h"
#include "base/Failure.h"
#include "base/Numbers.h"

namespace dtm {

// The validator comes in by value, so the blank description is set on a copy; the library's shared
// checks, such as CLI::NonNegativeNumber, keep theirs.
CLI::Validator Unnamed(CLI::Validator check) {
  check.description("");
  return check;
}

// An option given twice takes its last value, so a wrapper script's
// default (scripts/run passes --cell proposed) can be overridden. The text
// is checked here, once, and read as a typed answer would be.
void AddCellOption(CLI::App& app, CellChoice& cell) {
  app.add_option_function<std::string>(
         "--cell",
         [&cell](const std::string& text) {
           // Starting from an empty choice keeps `proposed` and `size` from both being set when
           // the same CellChoice is filled again.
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
            // Read with the same AnswerNumber as the callback above, so a text that passes here
            // also gives the callback a size. The finite test is needed beside the sign test: a
            // NaN is not <= 0 and would otherwise pass.
            std::optional<double> size = AnswerNumber(text);
            if (!size) return "needs a cell size or \"proposed\", not \"" + text + "\"";
            if (!std::isfinite(*size) || *size <= 0) return "the cell size must be a positive number, not " + text;
            return {};
          },
          ""));
}

void AddGridOptions(CLI::App& app, GridChoice& grid) {
  // The name check runs before this callback, so MethodKindNamed is handed only the four names
  // listed in it. A new method needs its name there too.
  app.add_option_function<std::string>(
         "--method", [&grid](const std::string& name) { grid.method.kind = MethodKindNamed(name); },
         "How the nodes are estimated: idw (inverse-distance weighting of the points in the search block, the "
         "default), tin (linear on the Delaunay triangulation of every point; honours --breaklines), natural "
         "(Sibson's natural neighbours on it) or nearest (the nearest point). Nodes outside the hull of the "
         "points are empty with tin, natural and nearest")
      ->type_name("NAME")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->default_str("idw")
      ->check(Unnamed(CLI::IsMember({"idw", "tin", "natural", "nearest"})));
  // "+3" and "3" are the same exponent; the text that reaches the typed
  // value is the number's shortest form, which reads back as the same one.
  grid.exponentOption = app.add_option("--exponent", grid.method.exponent,
                 "Exponent of the inverse-distance weights, a number from -32768 to 32767 (1.5 is one); "
                 "whole numbers weigh as the desktop program's exponent does")
      ->type_name("P")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->default_str("2")
      ->transform(CLI::Validator(
          [](std::string& text) -> std::string {
            // This is a transform, not a check, because it rewrites `text`: the string left here
            // is the one converted into grid.method.exponent.
            std::optional<double> value = ParseRealExponent(text);
            if (!value) return "must be a number from -32768 to 32767, not " + text;
            text = ExponentText(*value);
            return {};
          },
          ""));
  // The option pointers are kept because the value cannot tell a typed "--block 4" from the
  // default 4; RequireMethodOptions asks their count instead.
  grid.blockOption = AddBlockOption(app, grid.method.block,
                 "Cells on a side of the search block around each node, an even number from 2 to 64; 4 is "
                 "the grid's own rule. A larger block reaches further where points are sparse or the cells small");
  // The default_str is only what the help shows. The value used when the option is absent is
  // GridChoice's own initializer, so the two have to be changed together.
  app.add_option("--threads", grid.threads, "Threads for every phase of the run (reading the input as well as gridding); 0 uses every core")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->default_str("0")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // The number must use up the whole text: "8x" stops before the x and is refused, as
            // are an empty text and "+8", since from_chars takes no plus sign. "-1" parses but
            // fails the range.
            int value = -1;
            auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            bool good = error == std::errc() && stop == text.data() + text.size() && value >= 0 &&
                        value <= 4096;
            return good ? std::string() : "must be 0 (every core) or from 1 to 4096, not " + text;
          },
          ""));
}

void AddBreaklineOptions(CLI::App& app, GridChoice& grid, bool fromSurvey) {
  // Without a survey the option is not declared, breaklineCodes stays empty and
  // BreaklineCodeReader passes its reader through. The comma delimiter turns "TOP,TOE" into two
  // codes.
  if (fromSurvey)
    app.add_option("--breakline-codes", grid.breaklineCodes,
                   "Hard breaklines for --method tin from the survey itself: the points of each code (as TOP,TOE; "
                   "matched as --code is) joined into a line in survey order. A point whose description's second "
                   "word is ST starts a new line of its code, one whose second word is END ends its line (\"TOP "
                   "ST\", \"TOP\", \"TOP END\"). Needs a point table with a code column or a GIS layer with a "
                   "code field")
        ->type_name("CODE,CODE")
        ->delimiter(',');
  app.add_option("--breaklines", grid.breaklines,
                 "Hard breaklines for --method tin: the 3D lines of a GIS layer (GeoPackage, Shapefile, GeoJSON, "
                 "DXF polylines and 3D polylines); no triangle crosses them, and their vertices are part of the "
                 "surface")
      ->type_name("FILE");
  app.add_option("--crossing-tolerance", grid.crossingTolerance,
                 "How far the elevations of two breaklines may differ where they cross (the crossing takes their "
                 "mean); more is refused")
      ->type_name("METRES")
      ->default_str("0.01")
      ->check(Unnamed(CLI::NonNegativeNumber));
}

// The returned reader holds `grid` by reference, so `grid` must outlive it. The coded breaklines
// exist only once that reader has run; anything that uses them has to come after the survey is
// read.
PointReader BreaklineCodeReader(PointReader reader, GridChoice& grid, const std::string& survey) {
  if (grid.breaklineCodes.empty()) return reader;
  if (!reader) throw Failure("--breakline-codes needs the survey read with its codes");
  return [reader = std::move(reader), &grid, survey](dtmgrid::Progress& progress) {
    PointList list = reader(progress);
    // An empty list that outlives the call, so `codes` can be a reference in both cases and the
    // survey's codes are not copied. `who` is borrowed from `list` and is null for a survey
    // without identities.
    static const std::vector<std::string> kNone;
    const PointIdentities* who = list.identities.get();
    const std::vector<std::string>& codes = who ? who->codes : kNone;
    // The last argument names a point for messages: by its recorded place when there is one,
    // otherwise by its position counted from 1, so index 0 reads "point 1".
    grid.codedBreaklines = BreaklinesFromCodes(list.points, codes, grid.breaklineCodes, survey, [who](size_t i) {
      if (who && i < who->place.size()) return who->placeName + " " + std::to_string(who->place[i]);
      return "point " + std::to_string(i + 1);
    });
    return list;
  };
}

// Call this after the parse, since it relies on option counts. Breaklines from a layer and from
// survey codes count alike for the method's fit. Then, for methods other than idw, --exponent or
// --block is refused whenever it was typed, even with its default value. A null pointer means the
// option was never declared and is passed over.
void RequireMethodOptions(const GridChoice& grid) {
  RequireBreaklinesFit(grid.method, !grid.breaklines.empty() || !grid.breaklineCodes.empty());
  if (grid.method.kind == MethodKind::Idw) return;
  const std::string name(MethodName(grid.method.kind));
  for (const CLI::Option* option : {grid.exponentOption, grid.blockOption})
    if (option && option->count() > 0)
      throw Failure(option->get_name() + " belongs to --method idw; the method " + name + " takes no " +
                    option->get_name());
}

CLI::Option* AddCreationOptions(CLI::App& app, std::vector<std::string>& options, const std::string& help) {
  // An option bound to a vector would otherwise take several values in a row; without extra
  // arguments each --co takes one, and a file name after it stays a positional argument.
  return app.add_option("--co", options, help)
      ->type_name("NAME=VALUE")
      ->allow_extra_args(false)
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // Only the first equals sign matters, and a name must stand before it: "A=" and
            // "A=B=C" pass, "=B" does not.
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
            // As with --threads, the whole text must be the number, so "4.0" is refused at the
            // point. IsBlockSize decides which sizes are allowed.
            int value = -1;
            auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            bool good = error == std::errc() && stop == text.data() + text.size() && IsBlockSize(value);
            return good ? std::string() : "must be an even number from 2 to 64, not " + text;
          },
          ""));
}

// The default is worked out at each call, not at the parse, and value_or evaluates it even when a
// budget was given.
uint64_t MemoryChoice::Budget() const { return budget.value_or(DefaultMemoryBudget()); }

// Splits the text into a number and a unit, turns the unit into a shift, then adds whole part and
// fraction separately. "1.5G" gives shift 30, 1073741824 for the 1 and 536870912 for the .5,
// together 1610612736.
std::optional<uint64_t> ParseMemorySize(const std::string& text) {
  std::string_view rest(text);
  size_t digits = 0;
  // The cast matters because isdigit is undefined for negative char values. A sign or a leading
  // space ends the scan at once, which leaves the number empty and refused.
  while (digits < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[digits])) || rest[digits] == '.'))
    ++digits;
  const std::string_view number = rest.substr(0, digits);
  // The empty test comes first because front and back need a character. ".5G", "1.G" and "1.2.3G"
  // are refused.
  if (number.empty() || number.front() == '.' || number.back() == '.' ||
      std::count(number.begin(), number.end(), '.') > 1)
    return std::nullopt;
  std::string unit(rest.substr(digits));
  std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char c) { return std::toupper(c); });
  int shift = 0;
  if (!unit.empty()) {
    const std::string_view letters = "KMGT";
    // The position gives the power: K at 0 shifts by 10, M by 20, G by 30, T by 40. A lone "B"
    // leaves the shift at 0.
    const size_t at = letters.find(unit[0]);
    if (at == std::string_view::npos) {
      if (unit != "B") return std::nullopt;
    } else {
      shift = 10 * static_cast<int>(at + 1);
      const std::string tail = unit.substr(1);
      // "K", "KB" and "KiB" all mean 1024, the unit being in capitals by now; any other ending is
      // refused.
      if (!tail.empty() && tail != "B" && tail != "IB") return std::nullopt;
    }
  }
  // The whole part exactly, a fraction (1.5G) to the nearest byte.
  const size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  uint64_t value = 0;
  auto [stop, error] = std::from_chars(whole.data(), whole.data() + whole.size(), value);
  if (error != std::errc() || stop != whole.data() + whole.size()) return std::nullopt;
  // Tested before the shift, which would silently drop high bits: with T the limit is 16777215, so
  // "16777216T" is refused.
  if (shift > 0 && value > (UINT64_MAX >> shift)) return std::nullopt;
  value <<= shift;
  if (point != std::string_view::npos) {
    if (shift == 0) return std::nullopt;  // no fraction of a byte
    const double fraction = std::strtod(("0" + std::string(number.substr(point))).c_str(), nullptr);
    // Rounding can carry a fraction just under 1 up to a full unit, hence the overflow test that
    // follows: at 16777215T a whole further unit would pass 64 bits.
    const double extra = std::round(fraction * std::ldexp(1.0, shift));
    if (static_cast<double>(UINT64_MAX - value) < extra) return std::nullopt;
    value += static_cast<uint64_t>(extra);
  }
  // Also catches fractions that round away: "0.0001K" is 0.1024 bytes, so 0.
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
            // The same parser serves as check and as reader, so the callback cannot leave the
            // budget empty after a --memory that was accepted.
            return ParseMemorySize(text) ? std::string()
                                         : "must be a size such as 512M or 2G (K, M, G, T: powers of 1024), not " +
                                               text;
          },
          ""));
  // Commands that pass false get no --tmp, and temporaryFolder keeps its empty default. Where the
  // option exists, the folder must already be there at the parse.
  if (!withTemporaryFolder) return;
  app.add_option("--tmp", memory.temporaryFolder,
                 "Folder for the temporary files of a build in bands: 36 bytes a point, and a survey from "
                 "standard input its own size beside (dtm's database too, when --db is not given); default: the "
                 "system's temporary folder (TMPDIR or /tmp)")
      ->type_name("DIR")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check(Unnamed(CLI::ExistingDirectory));
}

}  // namespace dtm
