/*
 * Builds the failure message out of line for the inline checks.
 */
#include "base/Guarded.h"

namespace dtm {

void ThrowOverflow(const char* what) {
  throw Failure(std::string("arithmetic overflow while computing ") + what);
}

}  // namespace dtm
