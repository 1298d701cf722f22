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

}  // namespace dtm
