#pragma once
// dtmgrid comes as two programs in one folder. `dtmgrid-gis` is the whole
// command line, linked with GDAL and Qt for rasters, layers, contours and
// pictures. `dtmgrid` is the same command line (the same parser, commands,
// options and help) without them, so a run that needs neither does not pay
// for loading them: some 140 shared libraries, 40 MiB and most of the
// start-up time of every process. Before it runs anything, `dtmgrid`
// parses its arguments and asks the parsed command whether it could reach
// GDAL or Qt, and if so replaces itself with `dtmgrid-gis`, arguments,
// standard streams and process id unchanged. CommandLine.cpp says how the
// command line decides.
#include <string>
#include <vector>

namespace dtm {

// The name of the full program, which lives beside `dtmgrid`.
inline constexpr const char* kFullProgramName = "dtmgrid-gis";

// True unless the command line `argv` (argv[0] the program) certainly runs
// without GDAL and Qt (CommandLine::NeedsFullProgram on a parse of it):
// one of the commands build, info, grid, dtm, validate, plan or merge
// with options that need neither, and a survey that is no GIS layer.
// Looks at the arguments, the names of files and the first bytes of a
// regular file, never at a stream.
bool NeedsFullProgram(int argc, const char* const* argv);
// The same for `args`, the arguments after the program's name.
bool NeedsFullProgram(const std::vector<std::string>& args);

// The commands dtmgrid may run itself (those of the registry that need
// GDAL or Qt only for some arguments), and the options of `command` that
// need neither, each with whether it takes a value, as the parser has
// them: for the tests that hold the decision against the help.
struct LeanOption {
  std::string name;
  bool takesValue = false;
};
std::vector<std::string> LeanCommands();
std::vector<LeanOption> LeanOptionsOf(const std::string& command);

// The full program's path: `kFullProgramName` in the folder of the running
// program (/proc/self/exe), never one found through PATH or any other
// setting a user could change. Empty when that folder cannot be told.
std::string FullProgramPath();

// Replaces this process with the full program, `argv` and the environment
// unchanged. Returns only when that fails, after saying why on standard
// error: the exit code to end with, 1.
int HandOverToFullProgram(char** argv);

}  // namespace dtm
