#include "database/ScratchPath.h"

namespace dtm {

std::string ScratchNamePrefix(const std::string& dbPath) {
  // The whole file name: cutting it at a dot would give site.v1.raf and
  // site.v2.raf one scratch name.
  size_t slash = dbPath.find_last_of('/');
  return (slash == std::string::npos ? dbPath : dbPath.substr(slash + 1)) + ".scr-";
}

}  // namespace dtm
