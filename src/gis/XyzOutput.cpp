/*
 * Filters an XYZ file line by line into a sibling file ending in ".kept", then renames that over
 * the original. The original stays as it was until the copy has been written and closed, so a
 * failure on the way leaves it whole.
 */
#include "gis/XyzOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/ErrnoFailure.h"
#include "base/Failure.h"

namespace dtm {

namespace {

// Closes the files on every way out, the throwing ones included.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The value of an XYZ line: its last field, after any of GDAL's column
// separators (blank, tab, comma, semicolon). False for a line that holds no
// number there (a header line).
bool LineValue(const char* line, size_t length, double* value) {
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
  // Scans back from the end: "12.5 40 -9999" yields "-9999".
  size_t begin = length;
  while (begin > 0 && !std::strchr(" \t,;", line[begin - 1])) --begin;
  if (begin == length) return false;
  const std::string field(line + begin, length - begin);
  char* end = nullptr;
  *value = std::strtod(field.c_str(), &end);
  // The whole field must be a number, so a heading such as "Z" fails and its line is kept.
  return end == field.c_str() + field.size();
}

}  // namespace

int64_t LeaveOutNodataLines(const std::string& path, double nodata, bool float32, const std::string& shownPath) {
  const std::string kept = path + ".kept";
  File in(std::fopen(path.c_str(), "rb"));
  if (!in) ThrowErrno("cannot read back the XYZ raster", shownPath, errno);
  File out(std::fopen(kept.c_str(), "wb"));
  if (!out) ThrowErrno("cannot write the XYZ raster", shownPath, errno);
  // The printed text and the nodata value may differ as doubles yet be one float: 0.1 and
  // 0.100000001 match only after both are narrowed.
  const float nodata32 = static_cast<float>(nodata);
  int64_t leftOut = 0;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length = 0;
  // getline reuses and grows one buffer, which must be freed by hand on each exit.
  while ((length = ::getline(&line, &capacity, in.get())) > 0) {
    double value = 0;
    const bool isNodata = LineValue(line, static_cast<size_t>(length), &value) &&
                          (float32 ? static_cast<float>(value) == nodata32 : value == nodata);
    if (isNodata) {
      ++leftOut;
    } else if (std::fwrite(line, 1, static_cast<size_t>(length), out.get()) != static_cast<size_t>(length)) {
      // Saved first, as free may change errno.
      const int error = errno;
      std::free(line);
      ThrowErrno("cannot write the XYZ raster", shownPath, error);
    }
  }
  // getline returns -1 at the end and on an error alike; only ferror tells them apart.
  const bool readFailed = std::ferror(in.get()) != 0;
  std::free(line);
  if (readFailed) ThrowErrno("cannot read back the XYZ raster", shownPath, EIO);
  // Flushed explicitly because FileCloser drops the result of fclose, and a full disk may show
  // only here.
  if (std::fflush(out.get()) != 0) ThrowErrno("cannot write the XYZ raster", shownPath, errno);
  out.reset();
  if (std::rename(kept.c_str(), path.c_str()) != 0) ThrowErrno("cannot write the XYZ raster", shownPath, errno);
  return leftOut;
}

}  // namespace dtm
