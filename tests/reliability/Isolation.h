#pragma once
// Running part of a test in a child process that is set up the way a fault
// needs: as an unprivileged user, so that file permissions bite even when
// the tests run as root, or in a private mount namespace with a small
// tmpfs, so that a disk can fill up without touching the machine's disks.
//
// The part runs after fork() and reports back in text: what went wrong
// (empty when nothing did) or why it could not run at all (a skip).
#include <cstdint>
#include <functional>
#include <string>

namespace dtm::reliability {

struct ChildResult {
  std::string problems;  // empty: every expectation held
  std::string skipped;   // not empty: the setup was impossible, and why
};

// The user id an unprivileged child runs as when the tests run as root.
inline constexpr unsigned kUnprivilegedId = 65534;

// True when permissions restrict this process (it is not root), or when it
// is root and can become kUnprivilegedId.
bool UnprivilegedChildPossible();

// Runs `part` in a child that has dropped root, if it had it. A crash of
// the child is reported as a problem.
ChildResult RunUnprivileged(const std::function<std::string()>& part);

// Runs `part` in a child with a tmpfs of `bytes` mounted on `folder` (which
// must exist), visible to the child only.
ChildResult RunWithSmallDisk(const std::string& folder, uint64_t bytes, const std::function<std::string()>& part);

// Hands a path to the unprivileged user when this process is root, so that
// the child may write what a user may write.
void GiveToUnprivileged(const std::string& path);

// Collects what did not hold, for parts that run outside GoogleTest's view.
class Expectations {
 public:
  bool operator()(bool holds, const std::string& what) {
    if (!holds) text_ += (text_.empty() ? "" : "\n") + what;
    return holds;
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace dtm::reliability
