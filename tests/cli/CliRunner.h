#pragma once
// Runs dtmgrid for the tests, either in-process through RunCli or as the
// real binary, with a given standard input; standard output and standard
// error are captured.
#include <string>
#include <vector>

namespace dtm::testing {

enum class CliMode { InProcess, Binary };

struct CliResult {
  int code = -1;
  std::string out, err;
};

// `args` leaves out the program name. Standard input is `input`, and never
// a terminal.
CliResult RunDtmgrid(CliMode mode, const std::vector<std::string>& args, const std::string& input = "");

// The program `binary` run with `args`, standard input `input`, in the
// environment `env` (this process's when empty).
CliResult RunProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& input = "",
                     const std::vector<std::string>& env = {});

// The command line run in this process, as a user runs it, with empty
// standard input: what most tests that only need the outcome call.
inline CliResult Dtmgrid(const std::vector<std::string>& args) { return RunDtmgrid(CliMode::InProcess, args); }

std::string ModeName(CliMode mode);

// The worked survey: three points and the terminator.
inline constexpr const char* kThreePoints = "1,3.2,1.5,10\n2,97.9,88,12\n3,50,40,11\n0,0,0,0\n";

// A deterministic survey of `count` points over rolling terrain, with some
// duplicates and points on grid lines of cell size 1, ended by 0,0,0,0.
std::string MakeSurvey(int count, unsigned seed);

}  // namespace dtm::testing
