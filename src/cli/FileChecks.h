#pragma once
// The checks of the files a command is given, made before anything is read
// or written: each throws Failure with a message that names the file.
#include <string>

namespace dtm {

// Throws Failure unless `path` names a readable file (not a folder).
// `what` names the file in the message: "coordinate file", "database".
void RequireReadableFile(const std::string& path, const std::string& what);

// Both paths name one file: the same file now (links and hard links
// followed), or the same place for one that does not exist yet.
bool SamePlace(const std::string& a, const std::string& b);

// Throws Failure when both paths name the same file: writing one would
// destroy the other.
void RequireDistinctFiles(const std::string& input, const std::string& inputWhat,
                          const std::string& output, const std::string& outputWhat);

// For a command whose only output is what it prints (info, plan): refuses
// to run when standard output was closed when the program started, since
// its figures would go nowhere while it reported success.
void RequireOpenStandardOutput(const std::string& command);

// True when `path` is the file open on descriptor `fd` (-1: none).
bool IsSameFileAsDescriptor(const std::string& path, int fd);

}  // namespace dtm
