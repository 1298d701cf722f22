#pragma once
// Throttled progress reporting for long loops: Step() is cheap enough to
// call for every item; the caller's Progress hears of it only every
// `stride` items.
#include <cstdint>
#include <string>

#include "dtmgrid/Progress.h"

namespace dtm {

class ProgressGate {
 public:
  ProgressGate(dtmgrid::Progress& progress, std::string phase, uint64_t total, uint64_t stride = 1 << 14);
  // Throws Cancelled when the caller asked to stop.
  void Step(uint64_t done) {
    if (done - last_ >= stride_) Report(done);
  }
  void Report(uint64_t done);
  void Finish() { Report(total_); }

 private:
  dtmgrid::Progress& progress_;
  std::string phase_;
  uint64_t total_, stride_, last_ = 0;
};

}  // namespace dtm
