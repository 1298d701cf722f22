#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "cli/CliOptions.h"
#include "cli/Command.h"
#include "cli/CommandRegistry.h"
#include "cli/RunCli.h"

#ifndef DTM_VERSION
#define DTM_VERSION "0.1.0"
#endif

namespace dtm {

namespace {

// An empty value ('' from an unset shell variable) was read as the option
// not given: --layer '' read the first layer, --raster '' wrote no raster,
// all without a word. No option or argument of this program means anything
// by an empty text, so each is refused, named.
void RefuseEmptyValues(const CLI::App& command) {
  for (const CLI::Option* option : command.get_options()) {
    if (option->count() == 0 || option->get_expected_min() == 0) continue;  // not given, or a flag
    for (const std::string& value : option->results())
      if (value.empty()) {
        const std::string name = option->get_positional() ? option->get_name() : option->get_name(false, true);
        throw CLI::ValidationError(name, "needs a value, not an empty text");
      }
  }
}

}  // namespace

CommandLine::CommandLine()
    : app_(std::make_unique<CLI::App>(
          "dtmgrid: turns surveyed points (number, easting, northing, elevation) into a DTM grid by "
          "inverse-distance weighting of the points in the 4 x 4 block of grid cells around each node.",
          "dtmgrid")) {
  CLI::App& app = *app_;
  app.set_version_flag("--version", std::string("dtmgrid ") + DTM_VERSION, "Print the version and exit");
  app.require_subcommand(1);
  for (const CommandEntry& entry : Commands()) {
    CLI::App* sub = app.add_subcommand(entry.name, entry.help);
    std::unique_ptr<Command> command = entry.make();
    command->Describe(*sub);
    // The grid size guard of every command that makes or reads a grid.
    if (entry.nodes != NodeGuard::None)
      sub->add_option("--max-nodes", maxNodes_,
                      entry.nodes == NodeGuard::Read
                          ? "Allow an input grid (DTM text or raster) of up to N nodes. Without it one of more "
                            "than 1000000000 nodes is refused before anything is read: a header or a sparse "
                            "raster can claim far more than its file holds"
                          : "Allow a grid of up to N nodes. Without it a grid of more than 1000000000 nodes, or of "
                            "more than 10000 nodes a point (beyond 1000000 nodes), is refused before anything is "
                            "written: it is almost always a cell size far too small")
          ->type_name("N")
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
          ->check(Unnamed(CLI::Range(int64_t{1}, int64_t{2147483647})));
    // Every command may be asked to keep its progress to itself.
    sub->add_flag("-q,--quiet", quiet_,
                  "No progress on standard error: no bar on a terminal, no lines of tenths done off it (which "
                  "work of more than a second prints, as GDAL's tools do); messages and warnings still show");
    commands_.push_back({&entry, sub, std::move(command)});
  }
  // After the subcommands, which would otherwise inherit it.
  app.footer(
      "Examples:\n"
      "  dtmgrid dtm survey.txt survey-dtm.txt --cell proposed\n"
      "  dtmgrid build survey.txt survey.raf --cell 12.5\n"
      "  dtmgrid info survey.raf\n"
      "  dtmgrid grid survey.raf survey-dtm.txt --exponent 3 --threads 4\n"
      "  dtmgrid export survey-dtm.txt survey-dtm.tif --db survey.raf\n"
      "  dtmgrid contours survey-dtm.txt survey-contours.gpkg --interval 0.5 --db survey.raf\n"
      "\n"
      "Exit codes: 0 success, 1 failure (message on standard error), 2 usage error, 130 stopped by the "
      "user.\n"
      "Run 'dtmgrid COMMAND --help' for the options of a command.");
}

CommandLine::~CommandLine() = default;

void CommandLine::Parse(int argc, const char* const* argv) {
  NoteCommandLine(argc, argv);
  // A first word that is no option and no command: Run says which
  // commands there are, rather than that one is missing.
  if (argc > 1 && argv[1][0] != '-') {
    const std::string word = argv[1];
    if (std::none_of(commands_.begin(), commands_.end(),
                     [&](const Entry& c) { return c.parser->get_name() == word; })) {
      unknownWord_ = word;
      return;
    }
  }
  // CLI11 ends a subcommand at "++" and takes what follows for the main
  // program: a command line with one is no line this program's help
  // shows, so it is not judged by the command's arguments.
  for (int i = 2; i < argc; ++i) stoppedEarly_ = stoppedEarly_ || std::string_view(argv[i]) == "++";
  try {
    app_->parse(argc, argv);
    for (const Entry& c : commands_)
      if (c.parser->parsed()) RefuseEmptyValues(*c.parser);
  } catch (const CLI::ArgumentMismatch&) {
    // The line ran out before an option's value: the last argument is that
    // option. One that needs GDAL or Qt was asked for, and anything else the
    // parser could not tell goes to the full program.
    parseError_ = std::current_exception();
    const Entry* chosen = Chosen();
    const CLI::Option* last = chosen && argc > 1 ? chosen->parser->get_option_no_throw(argv[argc - 1]) : nullptr;
    stoppedEarly_ = !last || chosen->command->IsGisOption(last);
  } catch (const CLI::ParseError&) {
    parseError_ = std::current_exception();
  } catch (...) {
    // An option's check that failed otherwise than as a usage error: left
    // to the full program, whose checks are the same with GDAL and Qt.
    stoppedEarly_ = true;
    parseError_ = std::current_exception();
  }
}

void CommandLine::Parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"dtmgrid"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  Parse(static_cast<int>(argv.size() - 1), argv.data());
}

const CommandLine::Entry* CommandLine::Chosen() const {
  for (const Entry& c : commands_)
    if (c.parser->parsed()) return &c;
  return nullptr;
}

// How dtmgrid, the program without GDAL and Qt, tells whether a command
// line needs dtmgrid-gis, and why that is safe.
//
// Everything before a command runs (the parsing, --help, --version, every
// usage error) is the same code in both programs and touches neither GDAL
// nor Qt: the format names the help lists and the options check are plain
// text (RasterFormats.cpp, ContourFormats.cpp). The line is parsed by the
// very parser that runs it, so an argument is an option's value, an option
// or a file exactly as it will be when the command runs. Then:
//
// - a line that names no command (help, the version, nothing) runs here;
// - a word that is no command, an argument the parser could not give the
//   command (an option it does not have, a misspelt one included, one
//   more file than it takes, an option's missing value, a "++"), goes to
//   the full program, which says the same about it: only a line whose
//   every argument found its place is judged by its command;
// - export, contours and render need GDAL or Qt whatever they are given
//   (GisUse::Always in the registry);
// - any other command says itself (Command::NeedsGis): one of its options
//   marked so was given (--raster, --quality, --crs, a raster format
//   option, a layer's options, ...), or a value asks for it: a survey that
//   may be a GIS layer by its name or first bytes, or a LAS file with a
//   coordinate system record (SurveyReaders.h), an output whose format
//   needs GDAL (OutputFormats.h: validate --residuals *.gpkg), a database
//   with a coordinate system file beside it (DB.raf.prj, or DB.prj by its
//   old name) for info and for a band's part, which only GDAL reads.
//
// A usage error the command's own arguments make (a wrong value, an option
// that needs another) is reported here, as the full program would: nothing
// runs. Every mistake the commands' answers can make sends a command to
// the full program, which runs it as it would have anyway; the GIS
// functions dtmgrid links in place of the real ones (LeanGis.cpp) fail
// loudly, should one ever be wrong. No stream is read: a survey on
// standard input is still unread when the full program starts.
bool CommandLine::NeedsFullProgram() const {
  if (!unknownWord_.empty() || stoppedEarly_ || !app_->remaining(true).empty()) return true;
  const Entry* chosen = Chosen();
  if (!chosen) return false;
  return chosen->entry->gis == GisUse::Always || chosen->command->NeedsGis(*chosen->parser);
}

const CLI::App* CommandLine::CommandParser(const std::string& command) const {
  for (const Entry& c : commands_)
    if (c.parser->get_name() == command) return c.parser;
  return nullptr;
}

bool CommandLine::IsGisOption(const std::string& command, const std::string& option) const {
  for (const Entry& c : commands_)
    if (c.parser->get_name() == command)
      for (const CLI::Option* o : c.parser->get_options())
        if (o->check_name(option)) return c.command->IsGisOption(o);
  return false;
}

}  // namespace dtm
