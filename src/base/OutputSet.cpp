/*
 * Collects finished outputs as callbacks and runs them one after another in a single commit, so
 * that files made by one command change together. Constructing a set makes it the process's
 * current one, which PutInPlaceWithOthers and ReadableOutput look up; without a set, the callback
 * runs at once. CommitAll first locks the folders of the waiting targets, then empties the list
 * from the front. Sets may nest, and must be destroyed in the reverse order of their construction,
 * because each restores the one it displaced.
 */
#include "base/OutputSet.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/Failure.h"

namespace dtm {

namespace {

std::atomic<OutputSet*> g_current{nullptr};

// "/out/a.tif" gives "/out", "/a.tif" gives "/", and a bare "a.tif" gives ".", so the result can
// be opened as a folder in each case.
std::string FolderOfTarget(const std::string& target) {
  const size_t slash = target.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : target.substr(0, slash);
}

// Three names read "a, b and c", two "a and b"; an empty list gives an empty text.
std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

// The locks of the folders a set writes in, each taken once, in the order
// of their device and inode, so that two runs never wait for each other
// in a circle.
class FolderLocks {
 public:
  FolderLocks(const std::vector<std::string>& folders, double patience) {
    struct Folder {
      dev_t dev;
      ino_t ino;
      int fd;
      std::string path;
    };
    std::vector<Folder> open;
    for (const std::string& path : folders) {
      int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st {};
      if (fd < 0) continue;  // the rename names the problem
      // Compared by inode, as two paths may lead to one folder. A second descriptor from its own
      // open() would conflict with the first one's flock, and the run would wait for itself until
      // the deadline.
      if (::fstat(fd, &st) != 0 || std::any_of(open.begin(), open.end(), [&](const Folder& f) {
            return f.dev == st.st_dev && f.ino == st.st_ino;
          })) {
        ::close(fd);
        continue;
      }
      open.push_back({st.st_dev, st.st_ino, fd, path});
    }
    std::sort(open.begin(), open.end(),
              [](const Folder& a, const Folder& b) { return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino; });
    for (const Folder& f : open) fds_.push_back(f.fd);
    // One deadline covers all the folders together, not each in turn.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(patience);
    for (const Folder& f : open) {
      for (;;) {
        // LOCK_NB returns at once when another holds the lock, which lets the loop check the
        // deadline between tries 5 ms apart.
        if (::flock(f.fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        // A file system without locks: the renames go on unguarded.
        if (errno != EWOULDBLOCK) break;
        if (std::chrono::steady_clock::now() > deadline)
          throw Failure("another dtmgrid run is putting its files in place in the folder " + f.path +
                        " and has not finished in " + std::to_string(static_cast<int>(patience)) +
                        " seconds");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  ~FolderLocks() {
    // Closing the descriptor also releases its flock.
    for (int fd : fds_) ::close(fd);
  }
  FolderLocks(const FolderLocks&) = delete;
  FolderLocks& operator=(const FolderLocks&) = delete;

 private:
  std::vector<int> fds_;
};

}  // namespace

OutputSet::OutputSet() : previous_(g_current.exchange(this)) {}

OutputSet::~OutputSet() {
  // Cleared first, so that the outputs are dropped while this set is still the current one.
  waiting_.clear();  // each output's own destruction drops it
  g_current = previous_;
}

OutputSet* OutputSet::Current() { return g_current.load(); }

void OutputSet::Add(const std::string& target, const std::string& shown, std::function<void()> putInPlace,
                    const std::string& readable) {
  waiting_.push_back({target, shown, readable, std::move(putInPlace)});
}

std::string OutputSet::ReadablePath(const std::string& path) const {
  struct stat wanted {};
  const bool exists = ::stat(path.c_str(), &wanted) == 0;
  // Newest first: when two waiting outputs replace the same file, the later one is read.
  for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it) {
    if (it->readable.empty()) continue;
    struct stat there {};
    const bool same = it->target == path || it->shown == path ||
                      (exists && ::stat(it->target.c_str(), &there) == 0 && there.st_dev == wanted.st_dev &&
                       there.st_ino == wanted.st_ino);
    if (same) return it->readable;
  }
  return path;
}

std::string OutputSet::WaitingNames() const {
  std::vector<std::string> names;
  for (const Entry& e : waiting_) names.push_back(e.shown);
  return Listed(names);
}

void OutputSet::CommitAll(double patienceSeconds) {
  if (waiting_.empty()) return;
  std::vector<std::string> folders;
  for (const Entry& e : waiting_) folders.push_back(FolderOfTarget(e.target));
  // Held until the function returns or throws, so the locks span every rename below.
  FolderLocks locks(folders, patienceSeconds);
  std::vector<std::string> placed;
  while (!waiting_.empty()) {
    Entry& next = waiting_.front();
    try {
      next.putInPlace();
    } catch (const Failure& f) {
      std::vector<std::string> rest;
      // The output that failed is still at the front, so it is listed among those left as before.
      for (const Entry& e : waiting_) rest.push_back(e.shown);
      waiting_.clear();
      std::string said = f.what();
      if (!placed.empty())
        said += "; " + Listed(placed) + (placed.size() == 1 ? " was" : " were") + " replaced already, " +
                Listed(rest) + (rest.size() == 1 ? " is" : " are") + " as before";
      else
        said += "; nothing was replaced: " + Listed(rest) + (rest.size() == 1 ? " is" : " are") + " as before";
      throw Failure(said);
    }
    placed.push_back(next.shown);
    // Removed only after its callback succeeded; the failure message relies on this.
    waiting_.erase(waiting_.begin());
  }
}

void PutInPlaceWithOthers(const std::string& target, const std::string& shown, std::function<void()> putInPlace,
                          const std::string& readable) {
  if (OutputSet* set = OutputSet::Current()) {
    set->Add(target, shown, std::move(putInPlace), readable);
    return;
  }
  putInPlace();
}

std::string ReadableOutput(const std::string& path) {
  const OutputSet* set = OutputSet::Current();
  return set ? set->ReadablePath(path) : path;
}

}  // namespace dtm
