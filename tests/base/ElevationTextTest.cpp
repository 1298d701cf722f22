// Node elevations as the DTM file holds them ("#####.##"), and the fast
// writer checked against the exact one.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/Numbers.h"

namespace dtm {
namespace {

struct TextCase {
  double value;
  const char* expected;
};

std::string Fast(double value) {
  char buf[kElevationTextMax];
  int n = AppendElevationText(value, buf);
  return std::string(buf, static_cast<size_t>(n));
}

TEST(ElevationText, Picture) {
  const TextCase cases[] = {
      {0.0, "."},
      {0.5, ".5"},
      {12.0, "12."},
      {12.5, "12.5"},
      {12.25, "12.25"},
      {123456.789, "123456.79"},
      {-3.1, "-3.1"},
      {0.004, "."},
      {99999.999, "100000."},
      {-0.5, "-.5"},
      {0.01, ".01"},
      {0.1, ".1"},
      {0.994, ".99"},
      {0.995, "1."},
      {-12.0, "-12."},
      {-0.07, "-.07"},
      {1234.56, "1234.56"},
      {150.0, "150."},
      {2000.25, "2000.25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ElevationText(c.value), c.expected) << c.value;
    EXPECT_EQ(Fast(c.value), c.expected) << c.value;
  }
}

// Halves at the second decimal go away from zero, judged on the value as
// rounded to 15 significant digits: 2.675 is a hair below 2.675 in binary,
// but it is the average of 2.67 and 2.68 that a user would expect to see
// as 2.68.
TEST(ElevationText, HalvesAwayFromZeroAfterFifteenDigits) {
  const TextCase cases[] = {
      {0.125, ".13"},
      {0.175, ".18"},
      {2.675, "2.68"},
      {-2.675, "-2.68"},
      {1.005, "1.01"},
      {9.995, "10."},
      {99999.995, "100000."},
      {0.005, ".01"},
      {-0.005, "-.01"},
      {0.015, ".02"},
      {(2.67 + 2.68) / 2, "2.68"},
      {1234.565, "1234.57"},
      {0.00499999999999999, "."},      // 15 digits: 4.99999999999999e-3
      {0.004999999999999999, ".01"},   // rounds to 5.00000000000000e-3 first
      {1234.5649999999, "1234.56"},
      {123456789012.345, "123456789012.35"},
      {1234567890123.456, "1234567890123.46"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ElevationText(c.value), c.expected) << c.value;
    EXPECT_EQ(Fast(c.value), c.expected) << c.value;
  }
}

TEST(ElevationText, NegativeThatRoundsToZeroHasNoSign) {
  for (double v : {-0.0, -0.004, -0.0049, -1e-300}) {
    EXPECT_EQ(ElevationText(v), ".") << v;
    EXPECT_EQ(Fast(v), ".") << v;
  }
}

TEST(ElevationText, WholePartTakesAllItsDigits) {
  EXPECT_EQ(ElevationText(1e15), "1000000000000000.");
  EXPECT_EQ(ElevationText(1e300), std::string("1").append(300, '0').append("."));
  EXPECT_EQ(ElevationText(-1.2345678901234567e20), "-123456789012346000000.");
  const double largest = std::numeric_limits<double>::max();
  std::string text = ElevationText(-largest);
  EXPECT_EQ(text, "-179769313486232" + std::string(294, '0') + ".");
  EXPECT_LE(text.size(), static_cast<size_t>(kElevationTextMax));
  EXPECT_EQ(Fast(-largest), text);
}

// The same values in a message on the command line: 0 is "0", never the
// DTM text's bare ".".
TEST(ElevationText, ShownInMessagesWithTheirZeroAndWithoutABarePoint) {
  const TextCase cases[] = {{0, "0"},        {-0.004, "0"},   {0.5, "0.5"},     {-0.25, "-0.25"},
                            {152, "152"},    {-3, "-3"},      {146.66, "146.66"}, {153.7, "153.7"},
                            {0.005, "0.01"}, {-1e-300, "0"}};
  for (const TextCase& c : cases) EXPECT_EQ(ShownElevation(c.value), c.expected) << c.value;
}

// Any number a summary or message prints: NumberText's digits as a person
// writes them, and in a summary's column the sign position of NumberText.
TEST(ElevationText, NumbersAreShownAsAPersonWritesThem) {
  const TextCase cases[] = {{0, "0"},         {-0.0, "0"},          {0.5, "0.5"},       {-0.25, "-0.25"},
                            {94, "94"},       {-3, "-3"},           {146.66, "146.66"}, {4209997.5, "4209997.5"},
                            {1e-4, "0.0001"}, {1.5e16, "1.5E+16"},  {1e-5, "1E-05"},    {10.9658888889, "10.9658888889"}};
  for (const TextCase& c : cases) {
    EXPECT_EQ(ShownNumber(c.value), c.expected) << c.value;
    const std::string expected = c.expected;
    EXPECT_EQ(ShownFigure(c.value), expected[0] == '-' ? expected : " " + expected) << c.value;
  }
  EXPECT_EQ(ShownElevationFigure(0.5), " 0.5");
  EXPECT_EQ(ShownElevationFigure(-152), "-152");
  EXPECT_EQ(GridSizeText(38, 56), "38 rows x 56 columns");
  EXPECT_EQ(GridSizeText(1, 1), "1 row x 1 column");
}

// Guarded arithmetic keeps infinities and NaN away from the DTM writer; if
// one arrived anyway it must not crash or write a word into a file of
// numbers, so it is written as a bare ".".
TEST(ElevationText, NonFiniteWritesADot) {
  for (double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(ElevationText(v), ".");
    EXPECT_EQ(Fast(v), ".");
  }
}

// Reads an elevation text back: "." alone is 0.
double ReadBack(const std::string& text) {
  if (text == ".") return 0;
  double value = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_EQ(res.ptr, text.data() + text.size()) << text;
  return value;
}

class FastMatchesExact : public ::testing::Test {
 protected:
  void Check(double value) {
    char buf[kElevationTextMax];
    int n = AppendElevationText(value, buf);
    ASSERT_GT(n, 0);
    ASSERT_LE(n, kElevationTextMax);
    std::string exact = ElevationText(value);
    if (exact != std::string_view(buf, static_cast<size_t>(n))) {
      ADD_FAILURE() << "value " << std::hexfloat << value << std::defaultfloat << " ("
                    << value << "): fast " << std::string(buf, static_cast<size_t>(n))
                    << " exact " << exact;
      ++mismatches;
    }
    if (std::fabs(value) < 1e9) {
      // The text lies within half a cent of the value, give or take the
      // rounding to 15 significant digits that comes first.
      EXPECT_LE(std::fabs(ReadBack(exact) - value), 0.005 + std::fabs(value) * 1e-14 + 1e-12)
          << value << " " << exact;
    }
    ++checked;
  }
  void TearDown() override { EXPECT_EQ(mismatches, 0); }
  int64_t checked = 0;
  int mismatches = 0;
};

TEST_F(FastMatchesExact, UniformElevations) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> elevation(-100000.0, 100000.0);
  std::uniform_real_distribution<double> small(-2.0, 2.0);
  for (int i = 0; i < 1'000'000 && mismatches < 20; ++i) Check(elevation(rng));
  for (int i = 0; i < 300'000 && mismatches < 20; ++i) Check(small(rng));
}

// Every half at the second decimal, computed as k / 200 the way averages of
// two-decimal elevations arise, and the doubles right beside them.
TEST_F(FastMatchesExact, HalvesAndTheirNeighbours) {
  for (int k = -400'000; k <= 400'000 && mismatches < 20; ++k) {
    double half = k / 200.0;
    Check(half);
    if (k % 2 != 0) {
      Check(std::nextafter(half, 1e300));
      Check(std::nextafter(half, -1e300));
    }
  }
  for (int k = -2'000'000; k <= 2'000'000 && mismatches < 20; k += 7) {
    Check((k + 0.5) / 100.0);
  }
}

// Values just off a half, at distances on both sides of the margin at which
// the fast path hands over to the exact one.
TEST_F(FastMatchesExact, NearHalvesAtManyDistances) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int64_t> cents(-1'000'000'000LL, 1'000'000'000LL);
  for (int i = 0; i < 40'000 && mismatches < 20; ++i) {
    double half = (static_cast<double>(cents(rng)) + 0.5) / 100.0;
    for (double relative = 1e-16; relative < 1e-6; relative *= 3.7) {
      Check(half * (1 + relative));
      Check(half * (1 - relative));
    }
  }
}

TEST_F(FastMatchesExact, AllMagnitudesAndBitPatterns) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> exponent(-8.0, 17.0);
  std::uniform_real_distribution<double> sign(-1.0, 1.0);
  for (int i = 0; i < 500'000 && mismatches < 20; ++i) {
    double v = std::pow(10.0, exponent(rng));
    Check(sign(rng) < 0 ? -v : v);
  }
  for (int i = 0; i < 200'000 && mismatches < 20; ++i) {
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) Check(v);
  }
}

}  // namespace
}  // namespace dtm
