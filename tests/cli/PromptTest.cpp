// The cell-size prompt of dtmgrid build on a real terminal: the binary runs
// on a pseudo-terminal and the test types the answers.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "cli/CliRunner.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

constexpr const char* kPrompt = "Dx = Dy =  47.35 Enter Grid cell size";
// A keystroke that is not text: Ctrl-C as the terminal's interrupt.
constexpr const char* kInterrupt = "<interrupt>";

struct Session {
  int code = -1;
  int prompts = 0;
  std::string output;  // all the terminal showed
};

int CountPrompts(const std::string& output) {
  int count = 0;
  for (size_t at = output.find(kPrompt); at != std::string::npos; at = output.find(kPrompt, at + 1))
    ++count;
  return count;
}

// Runs dtmgrid with `args` on a new pseudo-terminal and types answer k as
// soon as the prompt has been shown k + 1 times.
Session RunOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& answers) {
  std::string binary = DTM_BINARY_DIR "/bin/dtmgrid";
  std::vector<std::string> copies(args);
  std::vector<char*> argv{binary.data()};
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // The program starts with the signals as a shell would hand them over,
    // whatever the test runner blocked or ignored.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  Session session;
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return session;
  }
  size_t typed = 0;
  // A guard against a hang, far beyond what a run needs.
  for (int waited = 0; waited < 600;) {
    pollfd p{master, POLLIN, 0};
    int ready = poll(&p, 1, 100);
    if (ready == 0) {
      ++waited;
      continue;
    }
    char buffer[4096];
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the program ended and the terminal closed
    session.output.append(buffer, static_cast<size_t>(got));
    while (typed < answers.size() && CountPrompts(session.output) > static_cast<int>(typed)) {
      const std::string& answer = answers[typed++];
      if (answer == kInterrupt) {
        kill(pid, SIGINT);
      } else {
        ssize_t put = write(master, answer.data(), answer.size());
        EXPECT_EQ(put, static_cast<ssize_t>(answer.size()));
      }
    }
  }
  // The terminal closes while the program is still ending: give it time.
  int status = 0;
  pid_t ended = 0;
  for (int tries = 0; tries < 600 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++tries)
    usleep(10000);
  if (ended == 0) {
    ADD_FAILURE() << "dtmgrid did not end; it showed:\n" << session.output;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(master);
  session.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  session.prompts = CountPrompts(session.output);
  return session;
}

TEST(PromptTest, TheCellSizeIsAskedOnTheTerminal) {
  struct Case {
    std::string name;
    std::vector<std::string> answers;
    int code;
    int prompts;
    std::string shown;  // a part of what the terminal shows at the end
    bool built;
  };
  const std::vector<Case> cases = {
      // Dy0 = 43.25, Dx0 = 47.35: the proposal.
      {"an empty line takes the proposed size", {"\n"}, 0, 1, "grid cell size  47.35\r\n", true},
      {"the answer is read like a typed one", {" 12.5 \n"}, 0, 1, "grid cell size  12.5\r\n", true},
      {"end of input stops", {"\x04"}, 130, 1, "dtmgrid: Stopped by the user", false},
      {"an interrupt stops", {kInterrupt}, 130, 1, "dtmgrid: Stopped by the user", false},
      {"a bad answer fails", {"abc\n"}, 1, 1, "dtmgrid: the cell size", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string coords = dir.File("points.txt"), db = dir.File("points.raf");
    WriteFile(coords, kThreePoints);
    Session s = RunOnTerminal({"build", coords, db}, c.answers);
    EXPECT_EQ(s.code, c.code) << s.output;
    EXPECT_EQ(s.prompts, c.prompts) << s.output;
    EXPECT_NE(s.output.find(c.shown), std::string::npos) << s.output;
    EXPECT_EQ(std::filesystem::exists(db), c.built);
  }
}

}  // namespace
}  // namespace dtm::testing
