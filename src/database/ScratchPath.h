#pragma once
#include <string>

namespace dtm {

// The scratch file's path: the database path up to the first "." of its
// file name (dots in folder names do not count, so the scratch file always
// sits beside the database), followed by ".scr".
std::string MakeScratchPath(const std::string& dbPath);

}  // namespace dtm
