#pragma once
// A silent platform for the benchmark programs: no prompts (the cell size is
// passed in), messages kept for the error report, and the time of the first
// and the last progress report of every phase, which is how the engine
// tells where it is.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "interactive/Platform.h"

namespace dtm::bench {

using Clock = std::chrono::steady_clock;

inline double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Peak resident memory of this process so far, in MiB.
inline double PeakMemoryMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

struct PhaseTimes {
  std::string name;
  Clock::time_point first, last;
};

class BenchPlatform : public Platform {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  std::string InputBox(const std::string& prompt, const std::string&, int32_t, int32_t) override {
    // Every benchmark passes its answers in; a prompt means a mistake in the
    // benchmark, and an endless empty answer would hang it.
    std::fprintf(stderr, "unexpected prompt: %s\n", prompt.c_str());
    std::exit(1);
  }
  void SetLabel(LabelId, const std::string&) override {}
  bool Progress(std::string_view phase, uint64_t, uint64_t) override {
    const Clock::time_point now = Clock::now();
    if (phases.empty() || phases.back().name != phase) phases.push_back({std::string(phase), now, now});
    phases.back().last = now;
    return true;
  }

  // The phase whose name begins with `prefix`, or null.
  const PhaseTimes* Find(std::string_view prefix) const {
    for (const PhaseTimes& p : phases)
      if (p.name.compare(0, prefix.size(), prefix) == 0) return &p;
    return nullptr;
  }
  void Reset() {
    phases.clear();
    messages.clear();
  }

  std::vector<PhaseTimes> phases;
  std::vector<std::string> messages;
};

}  // namespace dtm::bench
