#pragma once
// dtmgrid comes as two programs in one folder. `dtmgrid-gis` is the whole
// command line, linked with GDAL and Qt for rasters, layers, contours and
// pictures. `dtmgrid` is the same command line (the same parser, commands,
// options and help) without them, so a run that needs neither does not pay
// for loading them: some 140 shared libraries, 40 MiB and most of the
// start-up time of every process. Before it runs anything, `dtmgrid`
// decides from its arguments alone whether the command could reach GDAL
// or Qt, and if so replaces itself with `dtmgrid-gis`, arguments, standard
// streams and process id unchanged. LeanDispatch.cpp says how it decides.
#include <string>
#include <vector>

namespace dtm {

// The name of the full program, which lives beside `dtmgrid`.
inline constexpr const char* kFullProgramName = "dtmgrid-gis";

// True unless the command line `argv` (argv[0] the program) certainly runs
// without GDAL and Qt: one of the commands build, info, grid, dtm,
// validate, plan or merge with options that need neither, and a survey
// that is no GIS layer. Looks at nothing but the arguments.
bool NeedsFullProgram(int argc, const char* const* argv);
// The same for `args`, the arguments after the program's name.
bool NeedsFullProgram(const std::vector<std::string>& args);

// The commands dtmgrid may run itself, and the options of `command` it
// runs itself, each with whether it takes a value: the table
// NeedsFullProgram decides by, for the tests that hold it against the
// parser.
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
