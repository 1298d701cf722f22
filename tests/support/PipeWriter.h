#pragma once
// Writes a text into a pipe or a FIFO from a thread of its own, as another
// program would: the reader may stop early (the writer then sees a broken
// pipe, not a signal), and a reader that never comes is never waited for
// past the writer's destruction.
#include <atomic>
#include <string>
#include <thread>

namespace dtm::testing {

class PipeWriter {
 public:
  // Into the FIFO at `fifo` once a reader has opened it, or, with `fd` of
  // 0 or more, into that descriptor (which the writer closes).
  PipeWriter(std::string text, std::string fifo, int fd = -1);
  ~PipeWriter();
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

 private:
  std::string text_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace dtm::testing
