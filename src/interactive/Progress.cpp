/*
 * Passes progress counts to the platform and turns its request to stop into a Cancelled exception.
 */
#include "interactive/Progress.h"

#include "base/Failure.h"
#include "base/Messages.h"

namespace dtm {

// A stride of 0 becomes 1.
ProgressGate::ProgressGate(Platform& platform, std::string phase, uint64_t total, uint64_t stride)
    : platform_(platform), phase_(std::move(phase)), total_(total), stride_(stride ? stride : 1) {
  Report(0);
}

void ProgressGate::Report(uint64_t done) {
  last_ = done;
  if (!platform_.Progress(phase_, done, total_)) throw Cancelled();
}

}  // namespace dtm
