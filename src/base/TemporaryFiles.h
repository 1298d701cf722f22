#pragma once
// Temporary files and folders that a killed run cannot leave in the way:
// names that tell ours from anybody else's, locks that tell a live run's
// from a dead one's, and the sweep that removes what dead runs left.
#include <string>
#include <string_view>

struct stat;

namespace dtm {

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

// The pieces that the rest of the file layer (base/SafeFile.cpp,
// base/OutputPath.cpp) shares with the temporary files.
namespace file_layer {

// True for the name of a PrivateFolder: "dtmgrid-" or ".dtmgrid-", then a
// TemporaryName's suffix.
bool IsTempFolderName(std::string_view name);

std::string JoinPath(const std::string& folder, const std::string& name);

// Takes the lock that marks a temporary file or folder as in use. Held
// means a live run has it. On a file system without locks the creator goes
// on unlocked, and a sweeper, which needs Taken, never removes anything.
enum class Lock { Taken, Held, Unsupported };
Lock TryLock(int fd);

bool SameInode(const struct stat& a, const struct stat& b);

// A new file `folder`/TemporaryName(`prefix`), created exclusively and
// locked; its name goes to `name`. Throws Failure naming `shown`.
int CreateLockedUnique(const std::string& folder, const std::string& prefix, const std::string& shown,
                       std::string& name);

// A file without a name in `folder`, or -1 where the file system cannot
// make one (or it was asked not to).
int OpenNameless(const std::string& folder, int access);

}  // namespace file_layer

}  // namespace dtm
