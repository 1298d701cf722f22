#pragma once
// Where the bytes of an output go: the path checked, every link followed
// and judged, before anything is written (base/SafeFile.h writes them).
#include <string>

namespace dtm {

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

}  // namespace dtm
