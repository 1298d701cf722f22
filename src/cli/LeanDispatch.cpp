#include "cli/LeanDispatch.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

#include "survey/LasReader.h"
#include "gis/Crs.h"
#include "gis/SurveyKind.h"
#include "base/Printable.h"

namespace dtm {

// How dtmgrid tells whether a command line needs the full program, and why
// that is safe.
//
// Everything RunCli does before a command runs (the parsing, --help,
// --version, every usage error) is the same code in both programs and
// touches neither GDAL nor Qt: the format names the help lists are plain
// text (RasterFormats.cpp, ContourFormats.cpp). So only the command that
// runs matters, and dtmgrid keeps it only when every argument is accounted
// for by the table below:
//
// - before the command come at most --help, -h and --version;
// - the command is one of build, info, grid, dtm, validate, plan and
//   merge. Any other word, a command added later included, goes to the
//   full program (which says the same as this one about a word that is no
//   command);
// - every option after it is one of that command's options in the table,
//   given as --name or --name=value. An option that takes a value takes
//   the next argument whatever it is, as the parser does, so no argument
//   can pass for an option or the other way round. --raster, --quality,
//   --crs, the raster format options, a layer's options and any option
//   the table does not name (a misspelt one included) go to the full
//   program, and so do grid --part and info for a database with a
//   coordinate system file beside it (DB.raf.prj, or DB.prj by its old
//   name), which only GDAL reads (the one file this looks at, by name); so do
//   "--", "++" and every other argument that starts with "-", but for "-"
//   itself (standard input or output) and -h;
// - a value that needs GDAL is looked at: validate --residuals writes a
//   GeoPackage for a name ending in .gpkg;
// - the survey of build, dtm and validate (their first argument that is no
//   option) is no name SurveyKindOf would ask GDAL about (MayBeVectorLayer:
//   .gpkg, .shp, .csv, ...) and, when it is a regular file, whose first
//   bytes say no GIS layer either (GisLayerKind: a GeoPackage named .txt),
//   nor a LAS file with a coordinate system record (WKT or GeoTIFF keys:
//   only GDAL tells a system in degrees, which is refused, and only
//   libgeotiff reads the keys). The engine reads LAS files, point tables
//   and coordinate files itself, and standard input as a coordinate file
//   or a table;
// - there are no more such arguments than the command takes.
//
// Every mistake this can make sends a command to the full program, which
// then runs it as it would have run anyway; none keeps a command that needs
// GDAL or Qt. The GIS functions dtmgrid links in place of the real ones
// (LeanGis.cpp) fail loudly, should that ever be wrong. The arguments are
// all it looks at, with whether a coordinate system file exists and the
// first bytes of a survey that is a regular file: no stream is read, so a
// survey on standard input is still unread when the full program starts.

namespace {

struct OptionRule {
  std::string_view name;
  bool takesValue = false;
  // Given, the value needs the full program when this says so.
  bool (*valueNeedsFull)(std::string_view value) = nullptr;
};

struct CommandRule {
  std::string_view name;
  int positionals = 0;       // arguments that are no option, at most
  bool readsSurvey = false;  // the first of them is a survey
  std::vector<OptionRule> options;
};

bool WritesGeoPackage(std::string_view value) {
  std::string lower(value);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.ends_with(".gpkg");
}

std::vector<OptionRule> With(std::vector<OptionRule> options, const std::vector<OptionRule>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

const std::vector<CommandRule>& Rules() {
  // The survey input options the engine reads itself: tables and LAS files.
  static const std::vector<OptionRule> survey{
      {"--table"},        {"--columns", true}, {"--delimiter", true}, {"--decimal-comma"}, {"--code", true},
      {"--exclude-code", true}, {"--skip-bad-rows"}, {"--class", true},  {"--return", true}};
  static const std::vector<OptionRule> grid{
      {"--exponent", true}, {"--block", true}, {"--threads", true}, {"--max-nodes", true}};
  // The memory budget and the folder of a build in bands.
  static const std::vector<OptionRule> memory{{"--memory", true}, {"--tmp", true}};
  static const std::vector<CommandRule> rules{
      {"build", 2, true, With(With({{"--help"}, {"--cell", true}, {"--max-nodes", true}}, memory), survey)},
      {"info", 1, false, {{"--help"}}},
      {"grid", 2, false, With({{"--help"}, {"--memory", true}, {"--rows", true}, {"--part", true}}, grid)},
      {"dtm", 2, true, With(With(With({{"--help"}, {"--cell", true}, {"--db", true}}, grid), memory), survey)},
      {"validate", 1, true,
       With({{"--help"},
             {"--exponent", true},
             {"--cell", true},
             {"--block", true},
             {"--threads", true},
             {"--max-nodes", true},
             {"--report", true},
             {"--residuals", true, WritesGeoPackage}},
            survey)},
      {"plan", 1, false, {{"--help"}, {"--jobs", true}, {"--block", true}}},
      // Its parts, then the DTM text: as many as there are.
      {"merge", std::numeric_limits<int>::max(), false, {{"--help"}, {"--db", true}}},
  };
  return rules;
}

const CommandRule* FindCommand(std::string_view name) {
  for (const CommandRule& rule : Rules())
    if (rule.name == name) return &rule;
  return nullptr;
}

// Options every command has.
const std::vector<OptionRule>& CommonOptions() {
  static const std::vector<OptionRule> options{{"--quiet"}, {"-q"}};
  return options;
}

const OptionRule* FindOption(const CommandRule& command, std::string_view name) {
  for (const OptionRule& option : CommonOptions())
    if (option.name == name) return &option;
  for (const OptionRule& option : command.options)
    if (option.name == name) return &option;
  return nullptr;
}

bool IsMainFlag(std::string_view arg) { return arg == "--help" || arg == "-h" || arg == "--version"; }

}  // namespace

bool NeedsFullProgram(const std::vector<std::string>& args) {
  size_t at = 0;
  for (; at < args.size() && args[at].starts_with('-'); ++at)
    if (!IsMainFlag(args[at])) return true;
  // Only help, the version or a usage error: nothing runs.
  if (at == args.size()) return false;
  const CommandRule* command = FindCommand(args[at]);
  if (!command) return true;
  int positionals = 0;
  std::string firstPositional;
  bool part = false;
  for (size_t i = at + 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-" || !arg.starts_with('-')) {
      if (arg == "++") return true;
      if (++positionals > command->positionals) return true;
      if (positionals == 1) firstPositional = arg;
      if (positionals == 1 && command->readsSurvey &&
          (MayBeVectorLayer(arg) || !GisLayerKind(arg).empty() || LasHasCoordinateSystem(arg)))
        return true;
      continue;
    }
    if (arg == "-h") continue;
    if (arg == "--" || !arg.starts_with("--")) return true;
    const size_t equals = arg.find('=');
    const OptionRule* option = FindOption(*command, std::string_view(arg).substr(0, equals));
    if (!option) return true;
    if (option->name == "--part") part = true;
    if (!option->takesValue) continue;
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      continue;  // a usage error: the value is missing
    }
    if (option->valueNeedsFull && option->valueNeedsFull(value)) return true;
  }
  // A band's part carries the database's coordinate system, which only
  // GDAL reads from its file (DB.raf.prj, or DB.prj by the old name): a
  // database without one keeps the band lean (a cluster starts a band job
  // for every band). A look at the names, no read.
  if (part) {
    if (firstPositional.empty() || HasCrsSidecar(firstPositional)) return true;
  }
  // info names the database's coordinate system, which takes GDAL to read
  // as well; a database without a file of one is told so by this program.
  if (command->name == "info" && !firstPositional.empty() && HasCrsSidecar(firstPositional)) return true;
  return false;
}

bool NeedsFullProgram(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return NeedsFullProgram(args);
}

std::vector<std::string> LeanCommands() {
  std::vector<std::string> names;
  for (const CommandRule& rule : Rules()) names.emplace_back(rule.name);
  return names;
}

std::vector<LeanOption> LeanOptionsOf(const std::string& command) {
  std::vector<LeanOption> options;
  if (const CommandRule* rule = FindCommand(command)) {
    // The long names: the help lists a short one only beside its long one.
    for (const OptionRule& option : CommonOptions())
      if (option.name.starts_with("--")) options.push_back({std::string(option.name), option.takesValue});
    for (const OptionRule& option : rule->options) options.push_back({std::string(option.name), option.takesValue});
  }
  return options;
}

std::string FullProgramPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !self.is_absolute()) return {};
  return (self.parent_path() / kFullProgramName).string();
}

int HandOverToFullProgram(char** argv) {
  const std::string path = FullProgramPath();
  std::string message;
  if (path.empty()) {
    message = std::string("dtmgrid: this command needs ") + kFullProgramName +
              ", the dtmgrid with GDAL and Qt, but the folder of this program cannot be told from /proc/self/exe\n";
  } else {
    ::execv(path.c_str(), argv);
    const int error = errno;
    message = "dtmgrid: this command needs " + EscapeControls(path) +
              ", the dtmgrid with GDAL and Qt beside this program, which cannot be started: " +
              std::strerror(error) + "\n";
  }
  for (size_t done = 0; done < message.size();) {
    const ssize_t wrote = ::write(STDERR_FILENO, message.data() + done, message.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  return 1;
}

}  // namespace dtm
