/*
 * Rounds a buffer inward to 2 MiB boundaries before advising the kernel.
 */
#include "base/HugePages.h"

#include <sys/mman.h>

#include <cstdint>

namespace dtm {

void AdviseHugePages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  // Smaller buffers gain nothing worth a system call.
  if (data == nullptr || bytes < 2 * kHugePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Addresses from 3 to 9 MiB are advised from 4 to 8.
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  // The result is ignored: a refusal leaves the buffer usable.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace dtm
