#pragma once
// A failure that stops the operation in which it happens: a guarded
// arithmetic fault, a conversion that cannot be done, a file that cannot be
// read or written. Commands catch it once and turn its message into a
// message box or an exit code; nothing deep in the engine prints or exits.
#include <stdexcept>
#include <string>

namespace dtm {

class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

// The outcome of a command: empty on success, otherwise the message to show.
struct Outcome {
  bool ok = true;
  std::string message;
  static Outcome Success() { return {}; }
  static Outcome Fail(std::string text) { return {false, std::move(text)}; }
  explicit operator bool() const { return ok; }
};

}  // namespace dtm
