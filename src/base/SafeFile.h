#pragma once
// Files that replace others only once they are complete, temporary files
// and folders that a killed run cannot leave in the way, and whole-file
// reading. A failed or stopped write never leaves a half-written file in
// place of a good one.
#include <cstdint>
#include <string>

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

// Where writing `path` puts the bytes, found without writing anything.
struct OutputTarget {
  std::string target;    // the file that is replaced or created, links followed
  std::string folder;    // the folder of `target`, where its replacement is made
                         // (for a regular file; a pipe's has no meaning)
  bool exists = false;   // something is at `target` now
  bool direct = false;   // it is not a regular file (a pipe, a device): written in place
  unsigned mode = 0;     // permission bits of the file there now
};

// Checks that `path` can be written and says where the bytes would go;
// throws Failure naming the path and the reason otherwise. Refused are a
// folder, a path whose folder does not exist or cannot be written, a file
// whose owner made it read-only (no write bit at all: that stops root too),
// and a link that lies in a sticky, world-writable folder such as /tmp and
// belongs neither to this user nor to the folder's owner, at any hop of a
// chain of links: anybody may plant such a link, and following it would
// let them choose which file gets overwritten. A link whose chain ends at
// a file that does not exist yet is replaced itself, not followed.
//
// A path that names one of the standard descriptors that were closed when
// the program started (/dev/stdout, /proc/self/fd/1, "-" for standard
// output, or a link to one of them) is refused too: the descriptor holds
// /dev/null only so that no file lands on it (base/ProcessStart.h), and
// an output written there would be reported as written while nobody gets it.
OutputTarget CheckOutputPath(const std::string& path);

// Which of the descriptors 0, 1 and 2 were closed when the program started,
// as OpenMissingStandardDescriptors found them.
void NoteClosedAtStart(int fd);
bool WasClosedAtStart(int fd);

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

// The name a temporary file or folder starting with `prefix` gets: the
// prefix, six random letters or digits, and six more that check the rest.
// Only names that pass the check are ever swept, so that no name a person
// chose (a folder `dtmgrid-master`, a file `site.dtm.tmp-backup`) is taken
// for one that a killed run left.
std::string TemporaryName(const std::string& prefix);

// A file in `folder` for reading and writing that has no name, for data
// that lives only as long as the descriptor: O_TMPFILE where the file
// system allows it, otherwise a TemporaryName of `namePrefix` that is
// removed again at once (stale ones of this user are removed first).
// `shownPath` names the file in messages. Returns the descriptor;
// `nameUsed` gets the name it had for a moment, or empty.
int CreateNamelessFile(const std::string& folder, const std::string& namePrefix, const std::string& shownPath,
                       std::string* nameUsed = nullptr);

// Removes what killed runs of this user left in `folder`, and only that:
// - files named TemporaryName(`filePrefix`) (when it is not empty) that
//   have one name only and that no live run holds locked;
// - folders named TemporaryName of a PrivateFolder prefix ("dtmgrid-...",
//   ".dtmgrid-...") that no live run holds locked: the files and links
//   directly in them, then the folder itself when that left it empty. A
//   folder inside one is never looked into (this program makes none).
// Anything else, whatever its name looks like, is left alone.
void RemoveStaleTemporaries(const std::string& folder, const std::string& filePrefix);

// A folder of its own for one run, `base`/TemporaryName(`namePrefix`),
// locked while in use and removed with everything in it on destruction.
// `namePrefix` starts with "dtmgrid-" or ".dtmgrid-". Creating one first
// removes in `base` what killed runs left (RemoveStaleTemporaries).
class PrivateFolder {
 public:
  PrivateFolder(const std::string& base, const std::string& namePrefix);  // throws Failure
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// The folder for temporary files: TMPDIR when it names a folder, else /tmp.
std::string TemporaryFolder();

// Set DTMGRID_NAMED_TEMP_FILES=1 in the environment to give every temporary
// file a unique name even where the file system could keep it nameless: the
// way such file systems behave, for tests and for tracking a problem down.
// 0, false, no, off or an empty value leave it off.
bool NamelessFilesAllowed();

// Test hook: when set, every write through the file layer fails once this
// many bytes have been written in total, as a full disk would. Negative
// (the default) disables it.
void SetWriteFaultAfterBytes(int64_t bytes);
// Called by every writer before it writes `size` bytes.
void CheckInjectedWriteFault(const std::string& path, size_t size);

}  // namespace dtm
