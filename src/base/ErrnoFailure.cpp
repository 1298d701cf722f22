/*
 * Turns an errno value into a Failure naming the action and path.
 */
#include "base/ErrnoFailure.h"

#include <cstring>

#include "base/Failure.h"

namespace dtm {

void ThrowErrno(const std::string& what, const std::string& path, int err) {
  throw Failure(what + " " + path + ": " + std::strerror(err));
}

}  // namespace dtm
