#pragma once
// What the window's commands on ProgramState give back: the engine's
// calls throw their failures (base/Failure.h); the commands turn them into
// an outcome the windows and the command line show.
#include <string>
#include <utility>

#include "base/Failure.h"

namespace dtm {

// The outcome of a command on the state: ok, or the message to show.
// `shown` is true when the command has already shown the message through
// the platform (the program's own fixed messages, such as " Data base is
// empty"), so a front end must not show it a second time.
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
