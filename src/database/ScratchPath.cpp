#include "database/ScratchPath.h"

namespace dtm {

std::string MakeScratchPath(const std::string& dbPath) {
  // Only the file name counts: a dot in a folder name would otherwise put
  // the scratch file in another folder, even over somebody else's file.
  size_t nameStart = dbPath.find_last_of('/');
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  size_t dot = dbPath.find('.', nameStart);
  return (dot == std::string::npos ? dbPath : dbPath.substr(0, dot)) + ".scr";
}

}  // namespace dtm
