// Typed answers and number texts: the input is an answer as typed, and its
// first 8 bytes are also taken as a double to be written and read back.
#include <cstddef>
#include <cstdint>

#include "FuzzMain.h"
#include "InputProperties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dtm::fuzz::Report(dtm::reliability::CheckNumberInput(data, size));
  return 0;
}
