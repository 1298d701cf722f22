#pragma once
// Failures of system calls, worded the same way wherever a file is read or
// written: "cannot open /data/site.raf: No such file or directory".
#include <string>

namespace dtm {

// Throws Failure("<what> <path>: <the system's text for err>").
[[noreturn]] void ThrowErrno(const std::string& what, const std::string& path, int err);

}  // namespace dtm
