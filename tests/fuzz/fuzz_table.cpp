// A point table of any bytes, read held whole, in pieces as from a pipe and
// from a file on one and on four threads. Input: the options byte, then the
// table (see CheckTableInput).
#include <cstddef>
#include <cstdint>

#include "FuzzMain.h"
#include "InputProperties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static dtm::reliability::CheckFolder folder;
  dtm::fuzz::Report(dtm::reliability::CheckTableInput(data, size, folder.Path()));
  return 0;
}
