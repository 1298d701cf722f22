// A coordinate file with a cell size answer, read and built into a database
// over an older one. Input: the answer on the first line ("!N " in front
// makes writes fail after N bytes), the coordinate file after it.
#include <cstddef>
#include <cstdint>

#include "FuzzMain.h"
#include "InputProperties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static dtm::reliability::CheckFolder folder;
  dtm::fuzz::Report(dtm::reliability::CheckSurveyInput(data, size, folder.Path()));
  return 0;
}
