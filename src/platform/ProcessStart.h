#pragma once
// What both programs do first, before they open any file.
namespace dtm {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed. A
// program started with standard output closed would otherwise get
// descriptor 1 for the first file it opens, the database say, and print
// its summary into it.
void OpenMissingStandardDescriptors();

// A file-size limit (ulimit -f) or a pipe that closes early would end the
// process with SIGXFSZ or SIGPIPE in the middle of a write, with its
// temporary files still there. Ignored, they make the write fail with
// EFBIG or EPIPE instead, which is reported and cleaned up like any other
// failed write.
void IgnoreWriteSignals();

}  // namespace dtm
