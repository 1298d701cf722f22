#include "support/LasFile.h"

#include <cstring>
#include <fstream>

namespace dtm::testing {

void WriteLasFile(const std::string& path, const std::vector<LasRecord>& records, double scale, double xOffset,
                  double yOffset, const std::string& wkt, const std::vector<uint16_t>& geoKeys) {
  std::vector<unsigned char> header(227, 0);
  auto put = [&](size_t at, const void* value, size_t size) { std::memcpy(&header[at], value, size); };
  std::memcpy(&header[0], "LASF", 4);
  header[24] = 1;
  header[25] = 2;
  const uint16_t headerSize = 227, recordLength = 20;
  // The record: reserved, user id, record id, length, description; then
  // the WKT with its terminating NUL.
  std::vector<unsigned char> vlr;
  auto addRecord = [&vlr](uint16_t record, const void* data, size_t size) {
    const size_t at = vlr.size();
    vlr.resize(at + 54, 0);
    std::memcpy(&vlr[at + 2], "LASF_Projection", 15);
    const uint16_t length = static_cast<uint16_t>(size);
    std::memcpy(&vlr[at + 18], &record, 2);
    std::memcpy(&vlr[at + 20], &length, 2);
    const auto* bytes = static_cast<const unsigned char*>(data);
    vlr.insert(vlr.end(), bytes, bytes + size);
  };
  if (!wkt.empty()) addRecord(2112, wkt.c_str(), wkt.size() + 1);  // with its terminating NUL
  if (!geoKeys.empty()) addRecord(34735, geoKeys.data(), geoKeys.size() * 2);  // little-endian, as this machine
  const uint32_t offset = static_cast<uint32_t>(227 + vlr.size()),
                 vlrs = static_cast<uint32_t>(!wkt.empty()) + static_cast<uint32_t>(!geoKeys.empty()),
                 count = static_cast<uint32_t>(records.size());
  put(94, &headerSize, 2);
  put(96, &offset, 4);
  put(100, &vlrs, 4);
  header[104] = 0;  // point format 0
  put(105, &recordLength, 2);
  put(107, &count, 4);
  const double zOffset = 0;
  for (int k = 0; k < 3; ++k) put(131 + 8 * k, &scale, 8);
  put(155, &xOffset, 8);
  put(163, &yOffset, 8);
  put(171, &zOffset, 8);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(vlr.data()), static_cast<std::streamsize>(vlr.size()));
  for (const LasRecord& r : records) {
    unsigned char record[20] = {};
    std::memcpy(record, &r.x, 4);
    std::memcpy(record + 4, &r.y, 4);
    std::memcpy(record + 8, &r.z, 4);
    record[14] = 0x09;  // first of one return
    record[15] = r.classification;
    out.write(reinterpret_cast<const char*>(record), 20);
  }
}

std::vector<uint16_t> ProjectedGeoKeys(uint16_t epsg) {
  // Header: version, revision, minor revision, number of keys; then each
  // key: id, where its value is (0: here), count, value.
  return {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, epsg};
}

}  // namespace dtm::testing
