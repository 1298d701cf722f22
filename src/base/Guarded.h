#pragma once
// Guarded arithmetic: integer results that leave their range and
// floating-point results that are infinite or not a number are failures,
// never wrapped values or "inf" in a file.
#include <cmath>
#include <cstdint>
#include <string>

#include "base/Failure.h"

namespace dtm {

[[noreturn]] void ThrowOverflow(const char* what);

inline int32_t CheckedAdd32(int32_t a, int32_t b, const char* what = "a 32-bit sum") {
  int32_t r;
  if (__builtin_add_overflow(a, b, &r)) ThrowOverflow(what);
  return r;
}
inline int32_t CheckedSub32(int32_t a, int32_t b, const char* what = "a 32-bit difference") {
  int32_t r;
  if (__builtin_sub_overflow(a, b, &r)) ThrowOverflow(what);
  return r;
}
inline int32_t CheckedMul32(int32_t a, int32_t b, const char* what = "a 32-bit product") {
  int32_t r;
  if (__builtin_mul_overflow(a, b, &r)) ThrowOverflow(what);
  return r;
}
inline int16_t CheckedAdd16(int16_t a, int16_t b, const char* what = "a 16-bit sum") {
  int16_t r;
  if (__builtin_add_overflow(a, b, &r)) ThrowOverflow(what);
  return r;
}
inline int16_t CheckedSub16(int16_t a, int16_t b, const char* what = "a 16-bit difference") {
  int16_t r;
  if (__builtin_sub_overflow(a, b, &r)) ThrowOverflow(what);
  return r;
}
inline int16_t CheckedMul16(int16_t a, int16_t b, const char* what = "a 16-bit product") {
  int16_t r;
  if (__builtin_mul_overflow(a, b, &r)) ThrowOverflow(what);
  return r;
}

// A floating-point result that must be finite: division by zero, 0/0 and
// overflow all end here as a failure naming what was being computed.
inline double Finite(double value, const char* what) {
  if (!std::isfinite(value)) ThrowOverflow(what);
  return value;
}

// Division that fails on a zero divisor or a non-finite quotient.
inline double CheckedDiv(double a, double b, const char* what) {
  if (b == 0.0) throw Failure(std::string("division by zero while computing ") + what);
  return Finite(a / b, what);
}

}  // namespace dtm
