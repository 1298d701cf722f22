/*
 * Forks a child, puts it into a restricted state, runs a test part there and brings its text back
 * through a pipe. The runners differ in the setup they hand to RunInChild: dropping root, or
 * mounting a small tmpfs. The exit code tells the parent how to read the text: kSkipCode marks a
 * skip reason, 0 the part's problems. Setup comes after the fork, so the test process keeps its
 * own ids and mounts.
 */
#include "Isolation.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace dtm::reliability {

namespace {

constexpr int kSkipCode = 77;

// A pipe may take less than it is given, so the loop goes on where the last write stopped.
// Failures other than EINTR end it silently.
void WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t put = ::write(fd, p, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    p += put;
    left -= static_cast<size_t>(put);
  }
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Forks; the child runs `setup` (which returns a reason to skip, or empty)
// and then `part`, and reports through a pipe.
ChildResult RunInChild(const std::function<std::string()>& setup, const std::function<std::string()>& part) {
  int fds[2];
  if (::pipe(fds) != 0) return {Errno("pipe"), ""};
  pid_t pid = ::fork();
  if (pid < 0) return {Errno("fork"), ""};
  if (pid == 0) {
    ::close(fds[0]);
    int code = 0;
    std::string text;
    try {
      std::string skip = setup();
      if (!skip.empty()) {
        text = skip;
        code = kSkipCode;
      } else {
        text = part();
      }
    } catch (const std::exception& e) {
      // The code stays 0, so the parent returns this text as a problem, not as a skip.
      text = std::string("the child stopped with an exception: ") + e.what();
    } catch (...) {
      text = "the child stopped with an unknown exception";
    }
    WriteAll(fds[1], text);
    ::close(fds[1]);
    ::_exit(code);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  // Reading to the end comes before waitpid: a child with more text than the pipe holds would
  // otherwise block in write while the parent waits for its exit.
  for (;;) {
    ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status))
    return {"the child was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
                strsignal(WTERMSIG(status)) + ")" + (text.empty() ? "" : ": " + text),
            ""};
  if (WIFEXITED(status) && WEXITSTATUS(status) == kSkipCode) return {"", text};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {"the child ended with status " + std::to_string(status) + ": " + text, ""};
  return {text, ""};
}

std::string DropRoot() {
  if (::geteuid() != 0) return "";
  // The user id goes last, since giving it up also gives up the right to change the groups.
  if (::setgroups(0, nullptr) != 0) return Errno("cannot drop the supplementary groups");
  if (::setresgid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0) return Errno("cannot change the group");
  if (::setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0) return Errno("cannot change the user");
  if (::geteuid() == 0) return "still root after setresuid";
  return "";
}

bool WriteText(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The kernel wants an id map in a single write, so a short one counts as failure instead of
  // being continued.
  bool good = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return good;
}

}  // namespace

bool UnprivilegedChildPossible() {
  if (::geteuid() != 0) return true;
  // The trial needs a child, as the test process could not get root back after dropping it.
  ChildResult r = RunInChild(DropRoot, [] { return std::string(); });
  return r.skipped.empty() && r.problems.empty();
}

ChildResult RunUnprivileged(const std::function<std::string()>& part) { return RunInChild(DropRoot, part); }

ChildResult RunWithSmallDisk(const std::string& folder, uint64_t bytes, const std::function<std::string()>& part) {
  auto setup = [&]() -> std::string {
    // Read before unshare: in a new user namespace without a map, geteuid gives the overflow id
    // instead.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (uid != 0) {
      // A user namespace of our own makes us root enough to mount a tmpfs.
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return Errno("no private mount namespace for a small disk (unshare)");
      // An unprivileged process may write gid_map only once setgroups is denied.
      WriteText("/proc/self/setgroups", "deny");
      // Inside id, outside id, length: user 1000 writes "1000 1000 1" and keeps its number.
      if (!WriteText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
          !WriteText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
        return Errno("cannot map the user into its namespace");
    } else if (::unshare(CLONE_NEWNS) != 0) {
      return Errno("no private mount namespace for a small disk (unshare)");
    }
    // Under shared propagation the tmpfs would otherwise show up in the parent's namespace too.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return Errno("cannot make the mounts private");
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("dtmgrid-small-disk", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      return Errno("cannot mount a small tmpfs");
    return "";
  };
  return RunInChild(setup, part);
}

void GiveToUnprivileged(const std::string& path) {
  if (::geteuid() == 0) (void)::chown(path.c_str(), kUnprivilegedId, kUnprivilegedId);
}

}  // namespace dtm::reliability
