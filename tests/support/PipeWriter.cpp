/*
 * Feeds a text to a reader from a thread started in the constructor and joined in the destructor,
 * with an atomic flag to end the wait for a reader.
 */
#include "support/PipeWriter.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>

namespace dtm::testing {

PipeWriter::PipeWriter(std::string text, std::string fifo, int fd) : text_(std::move(text)) {
  thread_ = std::thread([this, fifo, fd] {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    int out = fd;
    while (out < 0 && !stop_) {
      // Without a reader, a non-blocking open for writing fails at once instead of hanging, so the
      // loop can check stop_ between tries and the destructor's join can return.
      out = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (out < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (out < 0) return;
    ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) & ~O_NONBLOCK);
    for (size_t at = 0; at < text_.size();) {
      ssize_t put = ::write(out, text_.data() + at, std::min<size_t>(text_.size() - at, 4096));
      if (put <= 0) break;
      at += static_cast<size_t>(put);
    }
    ::close(out);
  });
}

PipeWriter::~PipeWriter() {
  stop_ = true;
  thread_.join();
}

}  // namespace dtm::testing
