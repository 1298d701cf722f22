/*
 * Starts the program in a forked child under the conditions a Launch asks for and turns its end
 * into an Exit. Strings, argument arrays and output files are prepared before the fork; the child
 * then sets descriptors, limits, signals and user, in that order, and calls execve. The parent
 * polls until the child ends or the deadline passes, and reads the captured files only after
 * reaping it.
 */
#include "Launch.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Isolation.h"
#include "support/TempDir.h"

extern char** environ;

namespace dtm::reliability {

using testing::ReadFile;
using testing::TempDir;

bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

std::string Exit::Describe() const {
  // The timeout is tested first because a program killed at the deadline also carries a signal,
  // SIGKILL.
  std::string text = timedOut ? "timed out" : signal ? "ended by signal " + std::to_string(signal)
                                                     : "exit code " + std::to_string(code);
  return text + "; stdout: " + out + "; stderr: " + err;
}

Exit Start(const Launch& launch) {
  TempDir io;
  const std::string outPath = launch.stdoutPath.empty() ? io.File("out") : launch.stdoutPath;
  const std::string errPath = io.File("err");
  const std::string binary = DTM_BINARY_DIR "/bin/dtmgrid";
  // execve wants mutable, null-terminated arrays. The pointers refer into these copies, so the
  // vector must not grow once they are taken.
  std::vector<std::string> copies(launch.args);
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envCopies;
  // The extra entries first: a lookup takes the first of a name.
  for (const std::string& extra : launch.environment) envCopies.push_back(extra);
  for (char** e = environ; *e; ++e) envCopies.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : envCopies) envp.push_back(e.data());
  envp.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  if (launch.stdoutToClosedPipe && ::pipe(pipeFds) != 0) return {};
  // The files exist before the child starts: a child killed before it has
  // opened them (a kill a few milliseconds in) leaves them empty, not missing.
  if (launch.stdoutPath.empty()) testing::WriteFile(outPath, "");
  testing::WriteFile(errPath, "");

  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    int in = ::open("/dev/null", O_RDONLY);
    int out = launch.stdoutToClosedPipe ? pipeFds[1] : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Codes 120 to 122 mean the child failed before the program ran: opening files, changing user,
    // or execve.
    if (in < 0 || out < 0 || err < 0) ::_exit(120);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The test spares descriptors 0 to 2 and skips the -1 of an unused pipe. The child's copy of
    // the reading end must go too, or the pipe would still have a reader.
    for (int fd : {in, out, err, pipeFds[0]})
      if (fd > 2) ::close(fd);
    if (launch.closeStdin) ::close(0);
    if (launch.closeStdout) ::close(1);
    if (launch.closeStderr) ::close(2);
    // Soft and hard limit are equal, so an unprivileged program cannot raise its own.
    rlimit size{launch.fileSizeLimit, launch.fileSizeLimit};
    if (launch.fileSizeLimit != RLIM_INFINITY) ::setrlimit(RLIMIT_FSIZE, &size);
    rlimit space{launch.addressSpaceLimit, launch.addressSpaceLimit};
    if (launch.addressSpaceLimit != RLIM_INFINITY) ::setrlimit(RLIMIT_AS, &space);
    // A clean signal state, whatever the test runner handed down.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals stay ignored across execve, so they are reset by hand.
    for (int s : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM}) ::signal(s, SIG_DFL);
    // Comes after the output files are opened, so the unprivileged user needs no right to open
    // them.
    if (launch.unprivileged && ::geteuid() == 0) {
      gid_t group = kUnprivilegedId;
      if (::setgroups(1, &group) != 0 || ::setgid(kUnprivilegedId) != 0 || ::setuid(kUnprivilegedId) != 0)
        ::_exit(121);
    }
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(122);
  }
  if (launch.stdoutToClosedPipe) {
    ::close(pipeFds[0]);  // nobody will read: the first write breaks the pipe
    ::close(pipeFds[1]);
  }
  Exit outcome;
  if (pid < 0) return outcome;
  // Whole milliseconds: 0.25 seconds become 250.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(launch.deadlineSeconds * 1000));
  bool watching = static_cast<bool>(launch.watch);
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      outcome.timedOut = true;
      break;
    }
    if (watching) {
      // The child was not yet reaped, so its pid still belongs to it. After the one signal the
      // loop keeps waiting, and the deadline still holds.
      if (int signal = launch.watch()) {
        ::kill(pid, signal);
        watching = false;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  // With a path of the caller's or a closed pipe, nothing was captured and out stays empty.
  if (launch.stdoutPath.empty() && !launch.stdoutToClosedPipe) outcome.out = ReadFile(outPath);
  outcome.err = ReadFile(errPath);
  return outcome;
}

}  // namespace dtm::reliability
