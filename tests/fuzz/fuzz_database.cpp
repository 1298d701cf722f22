// A database file of any bytes, opened, then gridded into a DTM file that
// replaces an older one. Input: exponent (2 bytes), options, step answers,
// then the database file (see CheckDatabaseInput).
#include <cstddef>
#include <cstdint>

#include "FuzzMain.h"
#include "InputProperties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static dtm::reliability::CheckFolder folder;
  dtm::fuzz::Report(dtm::reliability::CheckDatabaseInput(data, size, folder.Path()));
  return 0;
}
