#pragma once
// Large buffers (a survey's text, its points) are touched page by page as
// they fill; with 4 KiB pages that is a fault for every 4 KiB, and the
// faults, not the parsing, set the pace of the threads reading a large
// file. Asked before the first touch, the kernel backs the buffer with
// 2 MiB pages where it can.
#include <cstddef>
#include <string>
#include <vector>

namespace dtm {

// Advises huge pages for the whole 2 MiB pages inside [data, data + bytes).
// Only advice: where the kernel has none to give, nothing changes.
void AdviseHugePages(void* data, std::size_t bytes);

// Reserves room for `count` elements (allocated, not yet touched) and
// advises huge pages for it; for a vector about to be filled.
template <typename T>
void ReserveWithHugePages(std::vector<T>& v, std::size_t count) {
  v.reserve(count);
  AdviseHugePages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace dtm
