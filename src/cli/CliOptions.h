#pragma once
// The options several subcommands share, each checked by the parser so that
// a wrong value is a usage error.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "methods/Method.h"
#include "methods/tin/DelaunaySurface.h"
#include "survey/PointSource.h"

namespace CLI {
class App;
class Option;
class Validator;
}  // namespace CLI

namespace dtm {

// A check for an option whose name stays out of the help: the help would
// otherwise append it to the option's type name ("--tmp DIR:DIR",
// "--width W:INT in [1 - 20000]"); the option's own text says the range.
CLI::Validator Unnamed(CLI::Validator check);
// --cell, checked by the parser: the proposal, a positive size, or neither
// (the size is asked for on the terminal).
struct CellChoice {
  bool proposed = false;
  std::optional<double> size;
};
void AddCellOption(CLI::App& app, CellChoice& cell);

struct GridChoice {
  Method method{};  // --method, --exponent and --block
  int threads = 0;
  // --breaklines (a GIS layer of 3D lines, for --method tin) and
  // --crossing-tolerance.
  std::string breaklines;
  double crossingTolerance = 0.01;
  // --breakline-codes: the codes whose points string breaklines, and the
  // lines the survey's reading made of them (see CodedBreaklines.h).
  std::vector<std::string> breaklineCodes;
  std::vector<Breakline> codedBreaklines;
  // Whether --exponent or --block was given: they belong to --method idw.
  const CLI::Option* exponentOption = nullptr;
  const CLI::Option* blockOption = nullptr;
};
// --method, --exponent, --threads and --block.
void AddGridOptions(CLI::App& app, GridChoice& grid);
// --breaklines FILE, --crossing-tolerance and, on a command that reads a
// survey (`fromSurvey`), --breakline-codes (they need GDAL).
void AddBreaklineOptions(CLI::App& app, GridChoice& grid, bool fromSurvey = false);
// Turns `reader` into one that keeps the points' codes and strings the
// lines of --breakline-codes from them into `grid` as it reads (the same
// reader when no codes are given); `survey` names the input in messages.
PointReader BreaklineCodeReader(PointReader reader, GridChoice& grid, const std::string& survey);
// Throws Failure for options the chosen method does not take.
void RequireMethodOptions(const GridChoice& grid);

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

}  // namespace dtm
