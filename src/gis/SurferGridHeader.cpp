#include "gis/SurferGridHeader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/ErrnoFailure.h"
#include "base/Failure.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

// A Surfer 7 grid's header as GDAL writes it: a header section ("DSRB", 4
// bytes, version 1), then the grid section ("GRID", 72 bytes) with the rows,
// the columns and xLL, yLL, xSize, ySize, zMin, zMax, rotation and blank
// value, all little-endian.
constexpr size_t kSurfer7HeaderBytes = 92;
constexpr size_t kSurfer7PlaceAt = 28;  // xLL

int32_t Int32At(const unsigned char* bytes) {
  return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                              static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

void PutDouble(unsigned char* bytes, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes the four `values` at `at` in the header of `path` once `matches`
// accepts its first `headerBytes` bytes.
template <class Matches>
void OverwriteHeader(const std::string& path, size_t headerBytes, Matches matches, size_t at, const double (&values)[4],
                     const std::string& shown) {
  Fd file{::open(path.c_str(), O_RDWR | O_CLOEXEC)};
  if (file.fd < 0) ThrowErrno("cannot open the raster", shown, errno);
  unsigned char header[kSurfer7HeaderBytes];
  const ssize_t got = ::pread(file.fd, header, headerBytes, 0);
  if (got < 0) ThrowErrno("cannot read the raster", shown, errno);
  if (static_cast<size_t>(got) != headerBytes || !matches(header))
    throw Failure("cannot read the header GDAL wrote to the raster " + shown);
  unsigned char place[32];
  for (size_t i = 0; i < 4; ++i) PutDouble(place + 8 * i, values[i]);
  CheckInjectedWriteFault(shown, sizeof place);
  const ssize_t put = ::pwrite(file.fd, place, sizeof place, static_cast<off_t>(at));
  if (put < 0) ThrowErrno("cannot write the raster", shown, errno);
  if (static_cast<size_t>(put) != sizeof place) ThrowErrno("cannot write the raster", shown, ENOSPC);
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) ThrowErrno("cannot write the raster", shown, errno);
}

}  // namespace

void PlaceSurfer7Header(const std::string& path, int32_t rows, int32_t columns, const SurferAxis& x,
                        const SurferAxis& y, const std::string& shown) {
  const double values[4] = {x.low, y.low, x.size, y.size};
  OverwriteHeader(
      path, kSurfer7HeaderBytes,
      [&](const unsigned char* header) {
        return std::memcmp(header, "DSRB", 4) == 0 && Int32At(header + 4) == 4 &&
               std::memcmp(header + 12, "GRID", 4) == 0 && Int32At(header + 16) == 72 && Int32At(header + 20) == rows &&
               Int32At(header + 24) == columns;
      },
      kSurfer7PlaceAt, values, shown);
}

}  // namespace dtm
