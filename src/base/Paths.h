#pragma once
// The two halves of a path as text: the folder a file is in and its name
// within it. Plain text work, no file system access, so a path that does
// not exist yet (a database about to be written) splits the same way.
#include <string>

namespace dtm {

// The folder part: "." for a bare name, "/" for a name right under the root.
std::string FolderOf(const std::string& path);

// The part behind the last '/', or the whole path when it has none.
std::string BaseName(const std::string& path);

}  // namespace dtm
