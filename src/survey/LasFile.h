#pragma once
// A LAS file as the reader sees it: the file read with pread only, its
// header checked against the file, and the coordinate system records
// before and behind the points.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/ErrnoFailure.h"
#include "base/Failure.h"
#include "survey/PointSource.h"

namespace dtm::las {

// Everything in a LAS file is little-endian, whatever the machine.
inline uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t U32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t U64(const unsigned char* p) { return uint64_t{U32(p)} | uint64_t{U32(p + 4)} << 32; }
inline int32_t I32(const unsigned char* p) { return static_cast<int32_t>(U32(p)); }
inline double F64(const unsigned char* p) {
  uint64_t bits = U64(p);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

inline std::string Points(uint64_t count) { return std::to_string(count) + (count == 1 ? " point" : " points"); }

// The fewest bytes a point record of each format holds.
constexpr std::array<int, 11> kMinRecordLength = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
constexpr size_t kHeaderBytes = 227;     // the header up to the extent, LAS 1.0 to 1.3
constexpr size_t kHeader14Bytes = 375;   // with the 64-bit counts of LAS 1.4
constexpr size_t kVlrHeaderBytes = 54;   // user id, record id, 16-bit length, description
constexpr size_t kEvlrHeaderBytes = 60;  // the same with a 64-bit length
constexpr uint16_t kWktRecord = 2112;
constexpr uint16_t kGeoKeyRecord = 34735;
constexpr uint16_t kGeoDoubleRecord = 34736;
constexpr uint16_t kGeoAsciiRecord = 34737;

// The file, read with pread only: no mapping, so a file cut short by
// someone else while it is read is a Failure, not a crash.
class LasFile {
 public:
  explicit LasFile(const std::string& path) : path_(path) {
    if (path.empty()) throw Failure("no file name was given");
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) ThrowErrno("cannot open", path, errno);
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      int err = errno;
      ::close(fd_);
      ThrowErrno("cannot read", path, err);
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd_);
      throw Failure("cannot read " + path +
                    (S_ISDIR(st.st_mode) ? ": it is a folder"
                                         : ": a LAS file is read from a file on disk, not from a pipe or a device"));
    }
    size_ = static_cast<uint64_t>(st.st_size);
  }
  ~LasFile() { ::close(fd_); }
  LasFile(const LasFile&) = delete;
  LasFile& operator=(const LasFile&) = delete;

  uint64_t Size() const { return size_; }

  // Reads `size` bytes at `offset`, which the caller has found to lie inside
  // the file; when they are not there any more, the file has changed.
  void ReadAt(uint64_t offset, void* buffer, size_t size) const {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
      ssize_t got = ::pread(fd_, out, size, static_cast<off_t>(offset));
      if (got < 0) {
        if (errno == EINTR) continue;
        ThrowErrno("cannot read", path_, errno);
      }
      if (got == 0) throw Failure("cannot read " + path_ + ": the file became shorter while it was read");
      out += got;
      offset += static_cast<uint64_t>(got);
      size -= static_cast<size_t>(got);
    }
  }

 private:
  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

struct Header {
  int major = 0, minor = 0;
  uint16_t headerSize = 0;
  uint32_t pointOffset = 0;
  uint32_t vlrCount = 0;
  int format = 0;
  uint16_t recordLength = 0;
  uint64_t count = 0;
  double scale[3] = {1, 1, 1};
  double offset[3] = {0, 0, 0};
  uint64_t evlrStart = 0;
  uint32_t evlrCount = 0;
};

// The header of `file`, checked against the file's size; throws Failure
// naming `path` for a file that is no LAS file or one that cannot be read.
Header ReadHeader(const LasFile& file, const std::string& path);

struct CrsRecords {
  std::string wkt;
  GeoTiffKeys geoKeys;
};

// The coordinate system records: the variable-length records between the
// header and the points, and for LAS 1.4 the extended ones behind the points.
CrsRecords ReadCrsRecords(const LasFile& file, const Header& h, const std::string& path);

}  // namespace dtm::las
