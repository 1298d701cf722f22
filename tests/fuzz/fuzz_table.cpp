// A point table of any bytes, read held whole, in pieces as from a pipe and
// from a file on one and on four threads. Input: the options byte, then the
// table (see CheckTableInput). DTM_FUZZ_TABLE_GROWN=1 also reads the grown
// copies that are read in slices; under the sanitizers that takes seconds
// an input, so it is for runs of their own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzMain.h"
#include "InputProperties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static dtm::reliability::CheckFolder folder;
  static const bool grown = std::getenv("DTM_FUZZ_TABLE_GROWN") != nullptr;
  dtm::fuzz::Report(dtm::reliability::CheckTableInput(data, size, folder.Path(), grown));
  return 0;
}
