#pragma once
// Work split over threads that all end before the call returns.
#include "base/Cores.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace dtm {

// How many threads are worth starting for `items` pieces of light work:
// none beyond the calling one below `perThread` items each.
inline int ThreadsFor(std::size_t items, std::size_t perThread) {
  const std::size_t cores = static_cast<unsigned>(ThreadBudget());
  return static_cast<int>(std::clamp<std::size_t>(items / std::max<std::size_t>(1, perThread), 1, cores));
}

// Calls part(t) for t = 0 .. threads - 1, part 0 on the calling thread and
// the others on threads of their own, and returns when all have ended. An
// exception of a part is thrown again here, that of the lowest t when
// several fail, so the outcome does not depend on timing. The calling
// thread's ThreadLimit holds on the others too.
template <typename Part>
void RunParts(int threads, Part&& part) {
  threads = std::max(1, threads);
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(threads));
  const int limit = CurrentThreadLimit();
  auto guarded = [&](int t) {
    try {
      const ThreadLimit inherited(limit);
      part(t);
    } catch (...) {
      errors[static_cast<std::size_t>(t)] = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(threads - 1));
  try {
    for (int t = 1; t < threads; ++t) pool.emplace_back(guarded, t);
  } catch (...) {
    // No thread to be had: the parts not started run here.
    for (int t = static_cast<int>(pool.size()) + 1; t < threads; ++t) guarded(t);
  }
  guarded(0);
  for (auto& thread : pool) thread.join();
  for (auto& error : errors)
    if (error) std::rethrow_exception(error);
}

// The first index of part t of n items split into `parts` nearly equal runs.
inline std::size_t PartBegin(std::size_t n, int parts, int t) {
  return n / static_cast<std::size_t>(parts) * static_cast<std::size_t>(t) +
         std::min(n % static_cast<std::size_t>(parts), static_cast<std::size_t>(t));
}

}  // namespace dtm
