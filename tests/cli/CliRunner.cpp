#include "cli/CliRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <stdexcept>

#include "cli/RunCli.h"
#include "support/TempDir.h"

extern char** environ;

namespace dtm::testing {

namespace {

// Standard error without the progress lines ("40% Writing the database,
// about 1 s left"), which a command prints off a terminal once it has run
// for a second: under the sanitizers on two cores any run may take that
// long, and the tests that compare what a run says mean its messages. The
// lines themselves are tested on a clock of their own (ProgressTest.cpp).
std::string WithoutProgressLines(const std::string& text) {
  std::string kept;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    const size_t percent = line.find("% ");
    const bool progress = percent != std::string::npos && percent > 0 && percent <= 3 &&
                          line.find_first_not_of("0123456789") == percent;
    if (!progress) kept += line + (end < text.size() ? "\n" : "");
    at = end + 1;
  }
  return kept;
}

CliResult RunInProcess(const std::vector<std::string>& args, const std::string& input) {
  std::vector<const char*> argv{"dtmgrid"};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::istringstream in(input);
  std::ostringstream out, err;
  CliStreams streams{in, out, err, false, false, -1, -1, {}};
  CliResult result;
  result.code = RunCli(static_cast<int>(argv.size() - 1), argv.data(), streams);
  result.out = out.str();
  result.err = WithoutProgressLines(err.str());
  return result;
}

CliResult RunBinary(const std::vector<std::string>& args, const std::string& input) {
  return RunProgram(DTM_BINARY_DIR "/bin/dtmgrid", args, input);
}

}  // namespace

CliResult RunProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& input,
                     const std::vector<std::string>& env) {
  // Files, not pipes, for the three streams: nothing can fill up and block.
  TempDir io;
  const std::string inPath = io.File("in"), outPath = io.File("out"), errPath = io.File("err");
  WriteFile(inPath, input);
  std::vector<std::string> copies(args);
  std::string program = binary;
  std::vector<char*> argv{program.data()};
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envCopies(env);
  std::vector<char*> envp;
  for (auto& e : envCopies) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + binary);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  CliResult result;
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(outPath);
  result.err = WithoutProgressLines(ReadFile(errPath));
  return result;
}

CliResult RunDtmgrid(CliMode mode, const std::vector<std::string>& args, const std::string& input) {
  return mode == CliMode::InProcess ? RunInProcess(args, input) : RunBinary(args, input);
}

std::string ModeName(CliMode mode) { return mode == CliMode::InProcess ? "InProcess" : "Binary"; }

std::string MakeSurvey(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> east(-20.0, 20.0), north(-15.0, 15.0);
  std::string text;
  char line[128];
  for (int i = 1; i <= count; ++i) {
    double x = east(random), y = north(random);
    if (i % 17 == 0) x = std::round(x);  // on a grid line
    if (i % 23 == 0) y = std::round(y);
    double z = 100 + 8 * std::sin(x / 6) + 5 * std::cos(y / 4);
    std::snprintf(line, sizeof line, "%d,%.3f,%.3f,%.2f\n", i, x, y, z);
    text += line;
    if (i % 31 == 0) text += line;  // a duplicate point
  }
  return text + "0,0,0,0\n";
}

}  // namespace dtm::testing
