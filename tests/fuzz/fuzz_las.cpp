// A LAS file of any bytes, read on one thread and on three. Input: the
// options byte (classes, last returns, a grown copy), then the file (see
// CheckLasInput).
#include <cstddef>
#include <cstdint>

#include "FuzzMain.h"
#include "InputProperties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static dtm::reliability::CheckFolder folder;
  dtm::fuzz::Report(dtm::reliability::CheckLasInput(data, size, folder.Path()));
  return 0;
}
