#pragma once
// What the three fuzz targets share: a property that does not hold is a
// finding like a crash, so it is printed and the run aborts, and libFuzzer
// saves the input.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace dtm::fuzz {

inline void Report(const std::string& problems) {
  if (problems.empty()) return;
  std::fprintf(stderr, "property violated:\n%s\n", problems.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace dtm::fuzz
