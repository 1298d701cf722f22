// A part file of any bytes, read through its public reader as a stream
// and in pieces; the options byte may reseal its checksums (see
// CheckPartInput).
#include <cstddef>
#include <cstdint>

#include "FuzzMain.h"
#include "InputProperties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static dtm::reliability::CheckFolder folder;
  dtm::fuzz::Report(dtm::reliability::CheckPartInput(data, size, folder.Path()));
  return 0;
}
