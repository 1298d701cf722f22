/*
 * Passes progress on, starting with 0 at construction, and throws Cancelled when Update returns
 * false.
 */
#include "base/ProgressGate.h"

#include "base/Failure.h"

namespace dtm {

ProgressGate::ProgressGate(dtmgrid::Progress& progress, std::string phase, uint64_t total, uint64_t stride)
    : progress_(progress), phase_(std::move(phase)), total_(total), stride_(stride ? stride : 1) {
  Report(0);
}

void ProgressGate::Report(uint64_t done) {
  // Step() measures its next stride from here.
  last_ = done;
  if (!progress_.Update(phase_, done, total_)) throw Cancelled();
}

}  // namespace dtm
