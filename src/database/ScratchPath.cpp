#include "database/ScratchPath.h"

#include "base/Paths.h"

namespace dtm {

std::string ScratchNamePrefix(const std::string& dbPath) {
  // The whole file name: cutting it at a dot would give site.v1.raf and
  // site.v2.raf one scratch name.
  return BaseName(dbPath) + ".scr-";
}

}  // namespace dtm
