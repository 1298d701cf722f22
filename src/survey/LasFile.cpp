/*
 * Decodes the header of an uncompressed LAS file and gathers its coordinate system records.
 * ReadHeader refuses values that later arithmetic could not bear, and ReadCrsRecords builds on
 * those checks, so it needs the Header that ReadHeader returned for the same file. It walks the
 * records before the points first, then the extended ones, and passes matching payloads to WktText
 * and KeepGeoKeyRecord. Both walks fill one CrsRecords, in which an entry that already holds
 * something is not replaced.
 */
#include "survey/LasFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace dtm::las {

namespace {

const char* const kAxisName[3] = {"X", "Y", "Z"};

// Seventeen significant digits tell any two doubles apart, so a message shows the very value the
// header holds.
std::string NumberWord(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

}  // namespace

Header ReadHeader(const LasFile& file, const std::string& path) {
  const uint64_t size = file.Size();
  unsigned char b[kHeader14Bytes] = {};
  // Asking for no more than the file has keeps ReadAt from reporting a short file as one that
  // shrank; the bytes not read stay zero.
  file.ReadAt(0, b, static_cast<size_t>(std::min<uint64_t>(size, kHeader14Bytes)));
  if (size < 4 || std::memcmp(b, "LASF", 4) != 0)
    throw Failure(path + " is not a LAS file: it does not begin with LASF");
  if (size < kHeaderBytes) {
    throw Failure("the header of the LAS file " + path + " is cut short: the file has " + std::to_string(size) +
                  " bytes, a LAS header " + std::to_string(kHeaderBytes));
  }
  Header h;
  h.major = b[24];
  h.minor = b[25];
  h.headerSize = U16(b + 94);
  h.pointOffset = U32(b + 96);
  h.vlrCount = U32(b + 100);
  const int formatByte = b[104];
  h.recordLength = U16(b + 105);
  // LASzip marks its compressed points by setting the top bits of the
  // format; the records are then of no fixed size.
  if (formatByte & 0xC0) {
    throw Failure(path +
                  " is a compressed LAZ file; decompress it first (for example with laszip or pdal "
                  "translate) and give the .las");
  }
  if (h.major != 1 || h.minor > 4) {
    throw Failure(path + " is LAS " + std::to_string(h.major) + "." + std::to_string(h.minor) +
                  ", which is not read; LAS 1.0 to 1.4 are");
  }
  const size_t needed = h.minor == 4 ? kHeader14Bytes : kHeaderBytes;
  if (h.headerSize < needed) {
    throw Failure("the header of " + path + " says it is " + std::to_string(h.headerSize) +
                  " bytes long, less than the " + std::to_string(needed) + " bytes of a LAS 1." +
                  std::to_string(h.minor) + " header");
  }
  // Together with the minimum above, this proves that every header field decoded here was really
  // read and is not zero fill: a LAS 1.4 file of 300 bytes fails one of the two checks.
  if (h.headerSize > size) {
    throw Failure("the header of " + path + " says it is " + std::to_string(h.headerSize) +
                  " bytes long, but the file has only " + std::to_string(size) + " bytes");
  }
  h.format = formatByte;
  // Also guards the table index below; with the top two bits known to be clear, the byte can still
  // be as high as 63.
  if (h.format >= static_cast<int>(kMinRecordLength.size())) {
    throw Failure(path + " has point format " + std::to_string(h.format) +
                  ", which is not known; point formats 0 to 10 are read");
  }
  const int minLength = kMinRecordLength[static_cast<size_t>(h.format)];
  // Longer records are accepted, since a record may carry extra bytes after the fields of its
  // format. The minimum also keeps the length from being zero, which the division further down
  // needs.
  if (h.recordLength < minLength) {
    throw Failure("the point records of " + path + " are " + std::to_string(h.recordLength) +
                  " bytes long, less than the " + std::to_string(minLength) + " bytes of point format " +
                  std::to_string(h.format));
  }
  for (int a = 0; a < 3; ++a) {
    h.scale[a] = F64(b + 131 + 8 * a);
    h.offset[a] = F64(b + 155 + 8 * a);
    // A negative scale passes; only zero, infinities and NaN are refused.
    if (h.scale[a] == 0 || !std::isfinite(h.scale[a])) {
      throw Failure("the header of " + path + " gives the " + kAxisName[a] + " scale factor " + NumberWord(h.scale[a]) +
                    ", which makes no coordinates");
    }
    if (!std::isfinite(h.offset[a])) {
      throw Failure("the header of " + path + " gives the " + kAxisName[a] + " offset " + NumberWord(h.offset[a]) +
                    ", which makes no coordinates");
    }
    // The largest record value must still give a number.
    if (!std::isfinite(std::fabs(h.scale[a]) * 0x1p31 + std::fabs(h.offset[a]))) {
      throw Failure("the header of " + path + " gives the " + kAxisName[a] + " scale factor " + NumberWord(h.scale[a]) +
                    " and offset " + NumberWord(h.offset[a]) + ", which make coordinates beyond the largest number");
    }
  }
  // ReadCrsRecords subtracts its position from pointOffset in unsigned arithmetic, starting at
  // headerSize, so this order must hold.
  if (h.pointOffset < h.headerSize) {
    throw Failure("the header of " + path + " puts the points at byte " + std::to_string(h.pointOffset) +
                  ", inside its own " + std::to_string(h.headerSize) + " bytes");
  }
  h.count = U32(b + 107);
  if (h.minor == 4) {
    h.evlrStart = U64(b + 235);
    h.evlrCount = U32(b + 243);
    const uint64_t count64 = U64(b + 247);
    // A zero in the 64-bit field leaves the older 32-bit count in force.
    if (count64 != 0) h.count = count64;
  }
  // Counted in whole records, so no product of the header's numbers can
  // overflow, and nothing is allocated for points that are not there.
  const uint64_t held = size >= h.pointOffset ? (size - h.pointOffset) / h.recordLength : 0;
  // With 1000 bytes, points at 375 and records of 30 bytes, 625 / 30 gives 20 whole records, so a
  // count of 21 is refused. A smaller count is fine, as other data may follow the points.
  if (h.count > held) {
    throw Failure("the header of " + path + " says " + Points(h.count) + " but the file holds only " +
                  std::to_string(held));
  }
  return h;
}

namespace {

// Compares all 16 bytes, the closing zero included, so a longer id that merely begins with this
// text does not match.
bool IsProjectionRecord(const unsigned char* userId) {
  static const char kUser[16] = "LASF_Projection";
  return std::memcmp(userId, kUser, sizeof kUser) == 0;
}

// A GeoTIFF key record's payload into `keys`, as the file holds it; the
// first record of each kind counts.
void KeepGeoKeyRecord(const LasFile& file, uint16_t record, uint64_t at, uint64_t length, GeoTiffKeys& keys) {
  if (length > (uint64_t{1} << 20)) return;  // no key directory is that long: a damaged length
  std::vector<unsigned char> bytes(static_cast<size_t>(length));
  file.ReadAt(at, bytes.data(), bytes.size());
  if (record == kGeoKeyRecord && keys.directory.empty()) {
    // Only whole 16-bit values are taken: a payload of 7 bytes gives 3 values and the last byte is
    // dropped.
    for (size_t i = 0; i + 2 <= bytes.size(); i += 2) keys.directory.push_back(U16(bytes.data() + i));
  } else if (record == kGeoDoubleRecord && keys.doubles.empty()) {
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) keys.doubles.push_back(F64(bytes.data() + i));
  } else if (record == kGeoAsciiRecord && keys.ascii.empty()) {
    keys.ascii.assign(bytes.begin(), bytes.end());
  }
}

bool IsGeoKeyRecord(uint16_t record) {
  return record == kGeoKeyRecord || record == kGeoDoubleRecord || record == kGeoAsciiRecord;
}

// The caller must have checked `length` against the file, because the text is allocated before
// anything is read. Trailing zero bytes are stripped, so a record of nothing but zeros comes back
// empty and a later record can still supply the text.
std::string WktText(const LasFile& file, uint64_t at, uint64_t length) {
  std::string text(static_cast<size_t>(length), '\0');
  file.ReadAt(at, text.data(), text.size());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

CrsRecords ReadCrsRecords(const LasFile& file, const Header& h, const std::string& path) {
  CrsRecords crs;
  uint64_t at = h.headerSize;
  for (uint32_t i = 0; i < h.vlrCount; ++i) {
    unsigned char v[kVlrHeaderBytes];
    const auto runsOver = [&] {
      return Failure("the header of " + path + " says it has " + std::to_string(h.vlrCount) +
                     " variable-length records, but record " + std::to_string(i + 1) +
                     " runs into the points at byte " + std::to_string(h.pointOffset));
    };
    // `at` never passes pointOffset, so the difference cannot wrap. With points at byte 400 and
    // `at` at 375, the 25 bytes left cannot hold a 54-byte record header.
    if (h.pointOffset - at < kVlrHeaderBytes) throw runsOver();
    file.ReadAt(at, v, sizeof v);
    const uint16_t record = U16(v + 18);
    const uint64_t length = U16(v + 20);
    // Safe to subtract the record header only after the check above has shown that it fits.
    if (h.pointOffset - at - kVlrHeaderBytes < length) throw runsOver();
    if (IsProjectionRecord(v + 2)) {
      if (record == kWktRecord && crs.wkt.empty()) crs.wkt = WktText(file, at + kVlrHeaderBytes, length);
      if (IsGeoKeyRecord(record)) KeepGeoKeyRecord(file, record, at + kVlrHeaderBytes, length, crs.geoKeys);
    }
    at += kVlrHeaderBytes + length;
  }
  if (h.minor < 4 || h.evlrCount == 0 || h.evlrStart == 0) return crs;
  const uint64_t size = file.Size();
  at = h.evlrStart;
  for (uint32_t i = 0; i < h.evlrCount; ++i) {
    unsigned char v[kEvlrHeaderBytes];
    const auto runsOver = [&] {
      return Failure("the header of " + path + " says it has " + std::to_string(h.evlrCount) +
                     " extended variable-length records from byte " + std::to_string(h.evlrStart) + ", but record " +
                     std::to_string(i + 1) + " runs past the end of the file (" + std::to_string(size) + " bytes)");
    };
    // Unlike headerSize, evlrStart comes unchecked from the file and may lie beyond its end, so
    // `at > size` must be tested before the subtraction.
    if (at > size || size - at < kEvlrHeaderBytes) throw runsOver();
    file.ReadAt(at, v, sizeof v);
    const uint16_t record = U16(v + 18);
    const uint64_t length = U64(v + 20);
    // The 64-bit length is compared with what is left instead of being added to `at`, where a huge
    // value would wrap round. In a file of 1000 bytes with a record at 900, 40 bytes remain for
    // the payload and a length of 41 is refused.
    if (size - at - kEvlrHeaderBytes < length) throw runsOver();
    if (IsProjectionRecord(v + 2)) {
      // Used only when no earlier record, before or behind the points, gave a text.
      if (record == kWktRecord && crs.wkt.empty()) crs.wkt = WktText(file, at + kEvlrHeaderBytes, length);
      if (IsGeoKeyRecord(record)) KeepGeoKeyRecord(file, record, at + kEvlrHeaderBytes, length, crs.geoKeys);
    }
    at += kEvlrHeaderBytes + length;
  }
  return crs;
}

}  // namespace dtm::las
