#pragma once
// A failure that stops the operation in which it happens: a guarded
// arithmetic fault, a conversion that cannot be done, a file that cannot be
// read or written. Commands catch it once and show its message to their
// user or end with an exit code; nothing deep in the engine prints or exits.
#include <string>

#include "dtmgrid/Error.h"

namespace dtm {

// The library's own error types (include/dtmgrid/Error.h), so that what the
// engine throws is what a caller of the library catches.
using Failure = dtmgrid::Failure;
// The work was stopped by the user (Cancel on a progress dialog).
using Cancelled = dtmgrid::Cancelled;

// The outcome of a command: ok, or the message to show. `shown` is true when
// the engine has already shown the message through the platform (the
// program's own fixed messages, such as " Data base is empty"), so a front
// end must not show it a second time.
struct Outcome {
  bool ok = true;
  std::string message;
  bool shown = false;
  bool cancelled = false;
  // What a shown message of the program's own leaves unsaid (which file,
  // and why), shown after it.
  std::string explanation;
  static Outcome Success() { return {}; }
  static Outcome Fail(std::string text) { return {false, std::move(text), false, false, {}}; }
  static Outcome Shown(std::string text) { return {false, std::move(text), true, false, {}}; }
  static Outcome Stopped(const Cancelled& c) { return {false, c.what(), false, true, {}}; }
  explicit operator bool() const { return ok; }
};

}  // namespace dtm
