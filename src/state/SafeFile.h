#pragma once
// Files that replace others only once they are complete, and whole-file
// reading. A failed or stopped write never leaves a half-written file in
// place of a good one.
#include <cstdint>
#include <string>

namespace dtm {

// Reads a whole file; throws Failure naming the path and the reason.
std::string ReadWholeFile(const std::string& path);

// True when both paths name one existing file (links and different
// spellings of a path included).
bool SameFile(const std::string& a, const std::string& b);

// A file being written to replace `path`. When `path` is a regular file or
// does not exist yet, the bytes go to a new temporary file beside it, which
// Commit() renames over `path` (keeping the old file's permissions); a path
// that is something else (a pipe, a device such as /dev/stdout) is written
// directly. A link is followed, so the file it points to is replaced. A file
// that its owner made read-only is refused, as writing into it would be.
// Destroying an uncommitted replacement removes its temporary file.
class ReplacementFile {
 public:
  explicit ReplacementFile(const std::string& path);  // throws Failure
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  void Write(const void* data, size_t size);  // sequential; throws Failure
  void Commit();                              // throws Failure
  void Abandon();                             // removes the temporary file
  bool Direct() const { return direct_; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;    // what the user named
  std::string target_;  // the file that gets replaced (links followed)
  std::string temp_;
  int fd_ = -1;
  bool direct_ = false;
  bool done_ = false;
  bool hadMode_ = false;
  unsigned mode_ = 0;
};

// Test hook: when set, every write through the file layer fails once this
// many bytes have been written in total, as a full disk would. Negative
// (the default) disables it.
void SetWriteFaultAfterBytes(int64_t bytes);
// Called by every writer before it writes `size` bytes.
void CheckInjectedWriteFault(const std::string& path, size_t size);

}  // namespace dtm
