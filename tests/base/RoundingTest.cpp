// Roundings to integers and floors, including the range limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/Failure.h"
#include "base/Numbers.h"

namespace dtm {
namespace {

// Checks the conversions from double to whole numbers with values on both sides of each limit. The
// two RoundHalfEven functions take the nearest integer and send exact halves to the even
// neighbour, FloorToLong goes down, and all three throw a Failure when the result does not fit or
// the input is not finite. FloorDouble stays in double and so has no integer range to leave.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The expected value is 64 bits wide so that the 16-bit and 32-bit tables can share the type.
struct IntCase {
  double value;
  int64_t expected;
};

TEST(RoundHalfEven16, NearestWithHalvesToEven) {
  // 0.49999999999999994 is the largest double below 0.5; adding 0.5 and taking the floor would
  // wrongly give 1. At the lower limit -32768.5 is still accepted, because the half goes to the
  // even -32768.
  const IntCase cases[] = {
      {0.5, 0},         {1.5, 2},         {2.5, 2},          {-1.5, -2},
      {-2.5, -2},       {-0.5, 0},        {3.49, 3},         {3.51, 4},
      {-1.4, -1},       {-1.6, -2},       {0.49999999999999994, 0},
      {32767.4, 32767}, {-32768.5, -32768}, {-32768.4, -32768}, {32766.5, 32766},
      {0.0, 0},         {-0.0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundHalfEven16(c.value), c.expected) << c.value;
  }
}

TEST(RoundHalfEven16, OutOfRangeOrNotFiniteFails) {
  // The range applies to the rounded result: 32767.5 goes to the even 32768, which no longer fits,
  // while 32767.4 above passes.
  for (double v : {32767.5, 32768.0, -32768.6, -32769.0, 1e300, kInf, -kInf, kNaN}) {
    EXPECT_THROW(RoundHalfEven16(v), Failure) << v;
  }
}

TEST(RoundHalfEven16, FailureNamesTheValue) {
  try {
    RoundHalfEven16(32767.5);
    // Reached only when nothing was thrown; without it the test would pass silently.
    FAIL() << "no failure";
  } catch (const Failure& f) {
    EXPECT_NE(std::string(f.what()).find("32767.5"), std::string::npos) << f.what();
    EXPECT_NE(std::string(f.what()).find("16 bits"), std::string::npos) << f.what();
  }
}

TEST(RoundHalfEven32, NearestWithHalvesToEven) {
  const IntCase cases[] = {
      {3.5, 4},
      {4.5, 4},
      {-3.5, -4},
      {-4.5, -4},
      {2.5, 2},
      {2147483647.4, 2147483647},
      {2147483646.5, 2147483646},
      {-2147483648.5, -2147483648LL},
      {-2147483647.5, -2147483648LL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundHalfEven32(c.value), c.expected) << c.value;
  }
}

TEST(RoundHalfEven32, OutOfRangeOrNotFiniteFails) {
  // 4503599627370497 is 2^52 + 1. Doubles of that size have no fraction left, so there is nothing
  // to round and the range check alone must refuse it.
  for (double v : {2147483647.5, 2147483648.0, -2147483648.6, 1e10, 4503599627370497.0, kInf,
                   kNaN}) {
    EXPECT_THROW(RoundHalfEven32(v), Failure) << v;
  }
}

TEST(FloorToLong, LargestIntegerNotGreater) {
  // Negative values tell a floor from a cast, which cuts toward zero: -0.0001 gives -1, not 0.
  // 2147483647.9 passes because its floor is in range.
  const IntCase cases[] = {
      {2.7, 2},          {5.0, 5},
      {-2.3, -3},        {-0.0001, -1},
      {3.0, 3},          {-0.0, 0},
      {-3.0, -3},        {0.9999999999999999, 0},
      {2147483647.9, 2147483647}, {-2147483648.0, -2147483648LL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FloorToLong(c.value), c.expected) << c.value;
  }
}

TEST(FloorToLong, OutOfRangeOrNotFiniteFails) {
  // -2147483648.1 has the floor -2147483649, one below the range.
  for (double v : {2147483648.0, -2147483648.1, -1e12, kInf, -kInf, kNaN}) {
    EXPECT_THROW(FloorToLong(v), Failure) << v;
  }
}

TEST(FloorDouble, KeepsTheFloorAsADouble) {
  // 4503599627370495.5 is 2^52 - 0.5, the largest double that still has a fraction.
  const std::pair<double, double> cases[] = {
      {7.9, 7.0}, {-0.5, -1.0}, {-3.5, -4.0}, {12.0, 12.0}, {1e300, 1e300}, {-1e20 - 0.0, -1e20},
      {4503599627370495.5, 4503599627370495.0},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(FloorDouble(value), expected) << value;
  }
}

}  // namespace
}  // namespace dtm
