/*
 * Tells whether a command line needs the full program with GDAL and Qt, lists what the lean one
 * offers, and hands the process over when needed. Each question about a command line is put to a
 * CommandLine made for that call, so no state is shared between calls. The handover looks for the
 * full program in the folder of the running executable.
 */
#include "cli/LeanDispatch.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/CommandLine.h"
#include "cli/CommandRegistry.h"
#include "base/Printable.h"

namespace dtm {

// The decision is the parsed command line's own: CommandLine.cpp says how
// it is made and why it is safe.
bool NeedsFullProgram(const std::vector<std::string>& args) {
  CommandLine line;
  line.Parse(args);
  return line.NeedsFullProgram();
}

bool NeedsFullProgram(int argc, const char* const* argv) {
  CommandLine line;
  line.Parse(argc, argv);
  return line.NeedsFullProgram();
}

std::vector<std::string> LeanCommands() {
  std::vector<std::string> names;
  // Commands that need GIS only for some options or inputs stay in the list.
  for (const CommandEntry& entry : Commands())
    if (entry.gis != GisUse::Always) names.emplace_back(entry.name);
  return names;
}

// An unknown command gives an empty list. The parser is reached through the local line, so the
// names are copied out before it goes.
std::vector<LeanOption> LeanOptionsOf(const std::string& command) {
  std::vector<LeanOption> options;
  const CommandLine line;
  const CLI::App* parser = line.CommandParser(command);
  if (!parser) return options;
  for (const CLI::Option* option : parser->get_options()) {
    if (option->get_positional() || line.IsGisOption(command, option->get_name())) continue;
    // The long name: the help lists a short one only beside its long one.
    options.push_back({option->get_name(false, false), option->get_expected_min() > 0});
  }
  return options;
}

std::string FullProgramPath() {
  std::error_code error;
  // The link names the running executable itself, whatever argv[0], PATH or the working folder
  // say. An empty result tells the caller that it could not be read.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !self.is_absolute()) return {};
  return (self.parent_path() / kFullProgramName).string();
}

// On success execv replaces this process and never returns, so everything after it, including the
// exit status 1, is the failure path.
int HandOverToFullProgram(char** argv) {
  const std::string path = FullProgramPath();
  std::string message;
  if (path.empty()) {
    message = std::string("dtmgrid: this command needs ") + kFullProgramName +
              ", the dtmgrid with GDAL and Qt, but the folder of this program cannot be told from /proc/self/exe\n";
  } else {
    ::execv(path.c_str(), argv);
    // Saved at once, since building the message may change errno.
    const int error = errno;
    message = "dtmgrid: this command needs " + EscapeControls(path) +
              ", the dtmgrid with GDAL and Qt beside this program, which cannot be started: " +
              std::strerror(error) + "\n";
  }
  // A write may take only part: after 120 of 200 bytes the next starts at byte 120.
  for (size_t done = 0; done < message.size();) {
    const ssize_t wrote = ::write(STDERR_FILENO, message.data() + done, message.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  return 1;
}

}  // namespace dtm
