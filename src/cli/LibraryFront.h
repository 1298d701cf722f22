#pragma once
// A command's way into the library's jobs: its terminal as the platform,
// its state, and its own wording of a failed engine step (Require).
#include "cli/CliCommon.h"
#include "interactive/Outcome.h"
#include "cli/TerminalPlatform.h"
#include "library/Jobs.h"

namespace dtm {

// A step's progress bar is ended before its outcome is judged, as after
// every engine step of a command.
inline library::Front FrontOf(CliContext& context) {
  return {context.platform, context.state, [&context](const Outcome& outcome) {
            context.platform.EndProgress();
            Require(outcome, context);
          }};
}

}  // namespace dtm
