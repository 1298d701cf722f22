#include "database/OutOfCore.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace dtm {

namespace {

// The limit of the control group, or 0 when there is none (or it cannot
// be read): a container's machine has more memory than the container.
uint64_t GroupLimit() {
  for (const char* path : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text == "max") continue;
    try {
      const unsigned long long limit = std::stoull(text);
      // cgroup v1 says "no limit" with a number near the top of the range.
      if (limit > 0 && limit < (uint64_t{1} << 60)) return limit;
    } catch (const std::exception&) {
    }
  }
  return 0;
}

}  // namespace

uint64_t DefaultMemoryBudget() {
  constexpr uint64_t kMost = uint64_t{4} << 30;
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  uint64_t memory = pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
  const uint64_t group = GroupLimit();
  if (group > 0 && (memory == 0 || group < memory)) memory = group;
  if (memory == 0) return kMost;
  return std::min(kMost, memory / 4);
}

}  // namespace dtm
