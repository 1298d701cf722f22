/*
 * Replaces the keyword lines at the top of an ASCII grid and copies everything after them byte for
 * byte into a second file, which then takes the first one's name. The header must lie whole within
 * the first block read. What that block holds beyond the header is written next, and the same
 * descriptor then supplies the remainder.
 */
#include "gis/AsciiGridHeader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/ErrnoFailure.h"
#include "base/Failure.h"
#include "base/Numbers.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

// Only the line is lowered, so `word` must be given in lower case. A blank has to follow it, so a
// longer keyword with the same beginning does not match.
bool StartsWithWord(std::string_view line, std::string_view word) {
  if (line.size() <= word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != word[i]) return false;
  return line[word.size()] == ' ' || line[word.size()] == '\t';
}

// Closes the descriptor when the scope is left, by an exception too; -1 marks one that was already
// closed by hand.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

void CentreAsciiGridHeader(const std::string& path, double west, double south, double cell, const std::string& shown) {
  Fd in{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) ThrowErrno("cannot open the raster", shown, errno);
  // GDAL's header is six short lines; the first line that does not begin
  // with a keyword is the first row of values.
  std::vector<char> buffer(1 << 20);
  const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
  if (got < 0) ThrowErrno("cannot read the raster", shown, errno);
  const std::string_view head(buffer.data(), static_cast<size_t>(got));
  std::string header;
  size_t at = 0;
  bool corners = false;
  while (at < head.size() && std::isalpha(static_cast<unsigned char>(head[at]))) {
    const size_t end = head.find('\n', at);
    if (end == std::string_view::npos) throw Failure("cannot read the header GDAL wrote to the raster " + shown);
    // The line keeps its newline, so keywords that are not rewritten pass through unchanged.
    const std::string_view line = head.substr(at, end + 1 - at);
    if (StartsWithWord(line, "xllcorner")) {
      header += "xllcenter    " + ExactText(west) + "\n";
      corners = true;
    } else if (StartsWithWord(line, "yllcorner")) {
      header += "yllcenter    " + ExactText(south) + "\n";
    } else if (StartsWithWord(line, "cellsize")) {
      header += "cellsize     " + ExactText(cell) + "\n";
    } else {
      header += line;
    }
    at = end + 1;
  }
  // A header that already gives centres has no xllcorner line and is refused here as well.
  if (!corners) throw Failure("cannot read the header GDAL wrote to the raster " + shown);

  // The new file under a name of its own beside the old, then over it.
  const std::string centred = path + ".centred";
  // O_TRUNC empties any file left under this name by an earlier run.
  Fd out{::open(centred.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (out.fd < 0) ThrowErrno("cannot write the raster", shown, errno);
  auto put = [&](const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(out.fd, data, size);
      if (n < 0 && errno == EINTR) continue;
      // write() may take fewer bytes than asked, hence the loop. A result of zero sets no errno,
      // so it is reported as a full disk.
      if (n <= 0) ThrowErrno("cannot write the raster", shown, n < 0 ? errno : ENOSPC);
      data += n;
      size -= static_cast<size_t>(n);
    }
  };
  CheckInjectedWriteFault(shown, header.size());
  put(header.data(), header.size());
  put(head.data() + at, head.size() - at);
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno("cannot read the raster", shown, errno);
    if (n == 0) break;
    CheckInjectedWriteFault(shown, static_cast<size_t>(n));
    put(buffer.data(), static_cast<size_t>(n));
  }
  // Some file systems report a failed write only at close, so this must succeed before the rename.
  // The descriptor is marked closed even on failure, or the destructor would close the same number
  // again.
  if (::close(out.fd) != 0) {
    out.fd = -1;
    ThrowErrno("cannot write the raster", shown, errno);
  }
  out.fd = -1;
  // Both names are in one directory, so the rename swaps the files in one step and a reader finds
  // either the old raster or the finished one.
  if (::rename(centred.c_str(), path.c_str()) != 0) ThrowErrno("cannot write the raster", shown, errno);
}

}  // namespace dtm
