#pragma once
// Files that replace others only once they are complete, and whole-file
// reading. A failed or stopped write never leaves a half-written file in
// place of a good one. The output paths it checks (base/OutputPath.h) and
// the temporary files it makes (base/TemporaryFiles.h) come with it.
#include <cstdint>
#include <string>

#include "base/OutputPath.h"
#include "base/TemporaryFiles.h"

namespace dtm {

// Reads a whole file; throws Failure naming the path and the reason.
std::string ReadWholeFile(const std::string& path);

// The first bytes of a regular file, for telling what it holds: up to
// `size` of them into `buffer`, and the file's size into `fileSize` when
// given. Returns how many were read, -1 for a path that is no regular file
// (a folder, a pipe, a device) or cannot be read. Never blocks on a
// pipe or a device.
long ReadFileHead(const std::string& path, void* buffer, size_t size, uint64_t* fileSize = nullptr);

// True when both paths name one existing file (links and different
// spellings of a path included).
bool SameFile(const std::string& a, const std::string& b);

// A file being written to replace `path`. When `path` is a regular file or
// does not exist yet, the bytes go to a new file in the target's folder
// that has no name while it is written (O_TMPFILE) and gets one only when
// Commit() puts it over `path` (keeping the old file's permissions). Where
// the file system cannot make a file without a name, it gets the name
// TemporaryName(`target.tmp-`), locked while in use, so that one left by a
// killed run is recognised and removed by the next replacement of the same
// file (RemoveStaleTemporaries).
// A path that is something else (a pipe, a device such as /dev/stdout) is
// written directly. The path is checked as CheckOutputPath does. Destroying
// an uncommitted replacement leaves nothing behind.
class ReplacementFile {
 public:
  explicit ReplacementFile(const std::string& path);  // throws Failure
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  void Write(const void* data, size_t size);  // sequential; throws Failure
  // For a file that will be committed durably: the system is asked to
  // start writing each few MiB to the disk as soon as they are written, so
  // that the flush of the commit finds little left to do and the disk
  // works while the program does.
  void WriteBackAsWritten() { writeBack_ = true; }
  // Puts the file in place; throws Failure. A durable commit first flushes
  // it to the disk, so that a crash of the machine cannot leave a file
  // whose data never got there in place of the old one; a file that lives
  // only as long as the run need not wait for that. While an OutputSet
  // collects the command's outputs, the complete file waits there for the
  // others instead (base/OutputSet.h), unless CommitAlone() was called or
  // the file is in a PrivateFolder (a working file of the run).
  void Commit(bool durable = true);
  // A working file of the run (a temporary database) that is no output
  // of the command: it goes in place at its Commit(), set or no set.
  void CommitAlone() { alone_ = true; }
  void Abandon();                             // drops what was written
  bool Direct() const { return where_.direct; }
  const std::string& Path() const { return path_; }
  // The file that gets replaced, with its state before the replacement.
  const OutputTarget& Where() const { return where_; }

 private:
  ReplacementFile() = default;  // for the one that waits in an OutputSet
  void PutInPlace();

  std::string path_;   // what the user named
  OutputTarget where_;
  std::string temp_;   // the temporary file's name; empty while it has none
  int fd_ = -1;
  bool done_ = false;
  bool writeBack_ = false;
  bool alone_ = false;
  uint64_t written_ = 0, writtenBack_ = 0;  // bytes written, and asked to go to the disk
};

// Gives the file `replacement`, about to be renamed over `target`, the
// permissions of the file it replaces, or those of any new file (0666 less
// the umask) when there is none.
void GiveReplacedMode(const std::string& replacement, const std::string& target);
// Test hook: when set, every write through the file layer fails once this
// many bytes have been written in total, as a full disk would. Negative
// (the default) disables it.
void SetWriteFaultAfterBytes(int64_t bytes);
// Called by every writer before it writes `size` bytes.
void CheckInjectedWriteFault(const std::string& path, size_t size);

}  // namespace dtm
