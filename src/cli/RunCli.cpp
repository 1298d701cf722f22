#include "cli/RunCli.h"

#include <CLI/CLI.hpp>
#include <new>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/TerminalPlatform.h"
#include "base/OutputSet.h"
#include "gis/Contours.h"
#include "picture/Picture.h"
#include "base/Printable.h"
#include "interactive/ProgramState.h"

#ifndef DTM_VERSION
#define DTM_VERSION "0.1.0"
#endif

namespace dtm {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;  // as a shell reports a program ended by Ctrl-C

// One "dtmgrid: " line for each line of a MessageLines failure, whose lines
// are fit to print already; any other message is one line, with whatever
// it holds from outside (a file name with a line feed) escaped.
void PrintFailure(std::ostream& err, const std::exception& failure) {
  std::vector<std::string> lines;
  if (const auto* many = dynamic_cast<const MessageLines*>(&failure)) {
    lines = many->Lines();
  } else {
    std::string line = EscapeControls(TrimMessage(failure.what()));
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.empty()) lines.push_back("failed");
  for (const std::string& line : lines) err << "dtmgrid: " << line << '\n';
  err << std::flush;
}

void PrintFailure(std::ostream& err, const std::string& message) { PrintFailure(err, Failure(message)); }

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

int RunCli(int argc, const char* const* argv, const CliStreams& streams) {
  CLI::App app{"dtmgrid: turns surveyed points (number, easting, northing, elevation) into a DTM "
               "grid by inverse-distance weighting of the points in the 4 x 4 block of grid cells "
               "around each node.",
               "dtmgrid"};
  app.set_version_flag("--version", std::string("dtmgrid ") + DTM_VERSION, "Print the version and exit");
  app.require_subcommand(1);

  std::vector<std::pair<CLI::App*, std::unique_ptr<Command>>> commands;
  auto add = [&](const char* name, const char* description, std::unique_ptr<Command> command) {
    CLI::App* sub = app.add_subcommand(name, description);
    command->Describe(*sub);
    commands.emplace_back(sub, std::move(command));
  };
  add("build", "Build a point database from a survey: coordinate file, point table, LAS file or GIS layer",
      MakeBuildCommand());
  add("info", "Open a point database and print its grid figures", MakeInfoCommand());
  add("grid", "Write the DTM of a point database", MakeGridCommand());
  add("dtm", "Build the point database and write the DTM in one go", MakeDtmCommand());
  add("export", "Write a DTM text file as a raster (GeoTIFF, ESRI ASCII grid, ...)", MakeExportCommand());
  add("contours", "Write the contour lines of a DTM text or raster (GeoPackage, Shapefile, GeoJSON, DXF)",
      MakeContoursCommand());
  add("render", "Draw a DTM text or raster as a shaded relief picture (PNG) with legend, scale bar and north arrow",
      MakeRenderCommand());
  add("validate", "Cross-validate: estimate every point from the others and compare exponents and cell sizes",
      MakeValidateCommand());
  add("plan", "Print the bands of node rows for a cluster run, balanced by the points they gather", MakePlanCommand());
  add("merge", "Put the parts of a banded run (grid --rows A:B --part OUT) together into the DTM", MakeMergeCommand());
  // The grid size guard of every command that makes a grid.
  int64_t maxNodes = 0;
  for (const auto& [sub, command] : commands) {
    const std::string& name = sub->get_name();
    if (name == "info" || name == "plan" || name == "merge") continue;
    const bool reads = name == "export" || name == "contours" || name == "render";
    sub->add_option("--max-nodes", maxNodes,
                    reads ? "Allow an input grid (DTM text or raster) of up to N nodes. Without it one of more "
                            "than 1000000000 nodes is refused before anything is read: a header or a sparse "
                            "raster can claim far more than its file holds"
                          : "Allow a grid of up to N nodes. Without it a grid of more than 1000000000 nodes, or of "
                            "more than 10000 nodes a point (beyond 1000000 nodes), is refused before anything is "
                            "written: it is almost always a cell size far too small")
        ->type_name("N")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->check(Unnamed(CLI::Range(int64_t{1}, int64_t{2147483647})));
  }
  // Every command may be asked to keep its progress to itself.
  bool quiet = false;
  for (const auto& [sub, command] : commands)
    sub->add_flag("-q,--quiet", quiet,
                  "No progress on standard error: no bar on a terminal, no lines of tenths done off it (which "
                  "work of more than a second prints, as GDAL's tools do); messages and warnings still show");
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

  // A first word that is no option and no command: say which commands
  // there are, rather than that one is missing.
  if (argc > 1 && argv[1][0] != '-') {
    std::string word = argv[1], names;
    bool known = false;
    for (const auto& [sub, command] : commands) {
      known = known || sub->get_name() == word;
      names += (names.empty() ? "" : ", ") + sub->get_name();
    }
    if (!known) {
      streams.err << "dtmgrid: unknown command '" << EscapeControls(word) << "'; the commands are " << names
                  << '\n'
                  << "Run 'dtmgrid --help' for the usage.\n"
                  << std::flush;
      return kExitUsage;
    }
  }
  try {
    app.parse(argc, argv);
    for (const auto& [sub, command] : commands)
      if (sub->parsed()) RefuseEmptyValues(*sub);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e, streams.out, streams.err);  // --help, --version
    std::string usage = "dtmgrid";
    for (const auto& [sub, command] : commands)
      if (sub->parsed()) usage += " " + sub->get_name();
    streams.err << "dtmgrid: " << EscapeControls(e.what()) << '\n'
                << "Run '" << usage << " --help' for the usage.\n"
                << std::flush;
    return kExitUsage;
  }

  TerminalPlatform platform(streams.in, streams.err, streams.inIsTerminal, streams.errIsTerminal);
  platform.SetInputDescriptor(streams.inFd);
  platform.SetQuiet(quiet);
  if (streams.clock) platform.SetClock(streams.clock);
  ProgramState state;
  CliContext context{streams, platform, state, {}, maxNodes};
  // The command's outputs go in place together once the last is complete;
  // a failure anywhere leaves every old file as it was.
  OutputSet outputs;
  auto unreplaced = [&outputs, &streams] {
    if (outputs.Waiting())
      PrintFailure(streams.err, "no file was replaced: the complete " + EscapeControls(outputs.WaitingNames()) +
                                    " waited for the command's other files and " +
                                    (outputs.WaitingCount() == 1 ? "was" : "were") +
                                    " dropped; every old file is as it was");
  };
  // What the command prints waits with its files, so that a summary that
  // names a file as written is shown only once the file is in place.
  std::stringbuf held;
  struct HeldOutput {
    std::ostream& out;
    std::streambuf* real;
    bool shown = false;
    void Show(bool keep) {
      if (shown) return;
      shown = true;
      std::stringbuf* buffer = static_cast<std::stringbuf*>(out.rdbuf(real));
      if (keep) out << buffer->str();
    }
    ~HeldOutput() { Show(false); }
  } heldOutput{streams.out, streams.out.rdbuf(&held)};
  bool committing = false;
  try {
    for (const auto& [sub, command] : commands) {
      if (sub->parsed()) {
        const std::string& name = sub->get_name();
        platform.SetProgressPlan(name == "build" ? BuildPhases()
                                 : name == "grid" ? GridPhases()
                                 : name == "dtm"  ? DtmPhases()
                                 : name == "contours" ? ContourPhases()
                                 : name == "render" ? RenderPhases()
                                                  : std::vector<PhaseShare>{});
        command->Run(context);
        platform.FinishProgress();
        break;
      }
    }
    committing = true;
    outputs.CommitAll();
    heldOutput.Show(true);
    Require(Outcome::Success(), context);  // messages that came with a success are notes
  } catch (const std::bad_alloc&) {
    heldOutput.Show(!committing);
    platform.EndProgress();
    PrintFailure(streams.err, "not enough memory");
    unreplaced();
    return kExitFailure;
  } catch (const std::exception& e) {
    // What a failed command printed stays (a table of figures); a summary
    // of files that did not go in place does not.
    heldOutput.Show(!committing);
    platform.EndProgress();
    PrintFailure(streams.err, e);
    unreplaced();
    const auto* lines = dynamic_cast<const MessageLines*>(&e);
    return (lines && lines->Cancelled()) || dynamic_cast<const Cancelled*>(&e) ? kExitStopped : kExitFailure;
  }
  streams.out << std::flush;
  if (!streams.out.good()) {
    // The files are complete and in place; only the summary went nowhere.
    std::string done;
    for (const std::string& file : context.written) done += (done.empty() ? "" : " and ") + file;
    PrintFailure(streams.err, done.empty() ? std::string("cannot write to standard output")
                                           : EscapeControls(done) + (context.written.size() == 1 ? " was" : " were") +
                                                 " written; only the summary could not be written to standard output");
    return kExitFailure;
  }
  return 0;
}

}  // namespace dtm
