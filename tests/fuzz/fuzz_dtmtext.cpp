// A DTM text of any bytes, read from a file and from a pipe (see
// CheckDtmTextInput).
#include <cstddef>
#include <cstdint>

#include "FuzzMain.h"
#include "InputProperties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static dtm::reliability::CheckFolder folder;
  dtm::fuzz::Report(dtm::reliability::CheckDtmTextInput(data, size, folder.Path()));
  return 0;
}
