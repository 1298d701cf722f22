#pragma once
// What both programs do first, before they open any file.
namespace dtm {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed,
// and notes which they were (WasClosedAtStart in base/SafeFile.h). A
// program started with standard output closed would otherwise get
// descriptor 1 for the first file it opens, the database say, and print
// its summary into it. The command line calls it from the loader's
// pre-initialisation, before any library can open a file; a later call
// changes nothing.
void OpenMissingStandardDescriptors();

// Closes again the descriptors OpenMissingStandardDescriptors opened, just
// before this program replaces itself with another (exec): that one must
// find them closed, as this one did, to know that nothing reads them.
void CloseFilledStandardDescriptors();

// A file-size limit (ulimit -f) or a pipe that closes early would end the
// process with SIGXFSZ or SIGPIPE in the middle of a write, with its
// temporary files still there. Ignored, they make the write fail with
// EFBIG or EPIPE instead, which is reported and cleaned up like any other
// failed write.
void IgnoreWriteSignals();

}  // namespace dtm
