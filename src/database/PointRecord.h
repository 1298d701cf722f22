#pragma once
// The 36-byte record of the point database and the scratch file:
// Id (int32), X, Y, Z (double), Cell (int32), Placed (int32), little-endian,
// no padding. Records are numbered from 1; records 1 and 2 are the header.
#include <cstdint>
#include <cstring>

namespace dtm {

inline constexpr int kRecordSize = 36;

struct PointRecord {
  int32_t Id = 0;
  double X = 0, Y = 0, Z = 0;
  int32_t Cell = 0;
  int32_t Placed = 0;
  bool operator==(const PointRecord&) const = default;
};

namespace detail {
template <typename T>
inline void PutLE(unsigned char* p, T v) {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  std::memcpy(p, &v, sizeof(T));
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
    for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(p[i], p[sizeof(T) - 1 - i]);
  }
}
template <typename T>
inline T GetLE(const unsigned char* p) {
  unsigned char b[sizeof(T)];
  std::memcpy(b, p, sizeof(T));
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
    for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
  }
  T v;
  std::memcpy(&v, b, sizeof(T));
  return v;
}
}  // namespace detail

inline void EncodeRecord(const PointRecord& r, unsigned char* out) {
  detail::PutLE(out + 0, r.Id);
  detail::PutLE(out + 4, r.X);
  detail::PutLE(out + 12, r.Y);
  detail::PutLE(out + 20, r.Z);
  detail::PutLE(out + 28, r.Cell);
  detail::PutLE(out + 32, r.Placed);
}

inline PointRecord DecodeRecord(const unsigned char* in) {
  PointRecord r;
  r.Id = detail::GetLE<int32_t>(in + 0);
  r.X = detail::GetLE<double>(in + 4);
  r.Y = detail::GetLE<double>(in + 12);
  r.Z = detail::GetLE<double>(in + 20);
  r.Cell = detail::GetLE<int32_t>(in + 28);
  r.Placed = detail::GetLE<int32_t>(in + 32);
  return r;
}

}  // namespace dtm
