// Reading numbers from typed answers and from coordinate fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "base/Numbers.h"

namespace dtm {
namespace {

struct ValueCase {
  const char* answer;
  double expected;
};

TEST(AnswerValue, LeadingNumberOfTheAnswer) {
  const ValueCase cases[] = {
      {"2", 2},
      {" -1", -1},
      {"2.5", 2.5},
      {"3 abc", 3},
      {"1 5", 15},  // blanks go first, wherever they stand
      {"1,5", 1},
      {"abc", 0},
      {"", 0},
      {"-1.4", -1.4},
      {"\t7\n", 7},
      {"1 e 3", 1000},
      {"+4", 4},
      {".5", 0.5},
      {"-.25", -0.25},
      {"5.", 5},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"2e", 2},
      {"2e+", 2},
      {"2ex", 2},
      {"12abc34", 12},
      {"1.2.3", 1.2},
      {"--1", 0},
      {"-", 0},
      {".", 0},
      {"0x10", 0},  // no hexadecimal: the 0 before the x
      {"inf", 0},
      {"nan", 0},
      {"1e-999", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnswerValue(c.answer), c.expected) << '"' << c.answer << '"';
  }
}

// AnswerValue never fails; a number beyond the double range is the largest
// finite one, which every caller then finds out of its range.
TEST(AnswerValue, HugeNumbersStayFinite) {
  EXPECT_EQ(AnswerValue("1e999"), DBL_MAX);
  EXPECT_EQ(AnswerValue("-1e999"), -DBL_MAX);
  EXPECT_EQ(AnswerValue("9" + std::string(400, '9')), DBL_MAX);
}

TEST(AnswerNumber, AcceptsAWholeNumberWithBlanksAround) {
  const ValueCase cases[] = {
      {"10", 10},     {" 2.5 ", 2.5}, {"-3", -3},      {"+4", 4},       {".5", 0.5},
      {"5.", 5},      {"1e3", 1000},  {"1.5E-2", 0.015}, {"\t10\t", 10}, {"007", 7},
      {"0", 0},       {"47.35", 47.35}, {"1e-999", 0},
  };
  for (const auto& c : cases) {
    std::optional<double> got = AnswerNumber(c.answer);
    ASSERT_TRUE(got.has_value()) << '"' << c.answer << '"';
    EXPECT_EQ(*got, c.expected) << '"' << c.answer << '"';
  }
}

TEST(AnswerNumber, RejectsAnythingElse) {
  for (const char* answer : {"", "   ", "abc", "10a", "1 5", "1,5", "1,000", "0x10", "inf",
                             "-inf", "nan", "infinity", "-", "+", ".", "1e", "1e+", "--1", "+-1",
                             "1.2.3", "e5", "1e999", "1e5.5", "10%"}) {
    EXPECT_FALSE(AnswerNumber(answer).has_value()) << '"' << answer << '"';
  }
}

TEST(ParseDecimal, StrictAndCorrectlyRounded) {
  EXPECT_EQ(ParseDecimal("0.1"), 0.1);
  EXPECT_EQ(ParseDecimal("2.675"), 2.675);
  EXPECT_EQ(ParseDecimal("-1000.5"), -1000.5);
  EXPECT_EQ(ParseDecimal("+2000.25"), 2000.25);
  EXPECT_EQ(ParseDecimal("1.5e3"), 1500.0);
  // Halfway between two doubles: to even.
  EXPECT_EQ(ParseDecimal("9007199254740993"), 9007199254740992.0);
  EXPECT_EQ(ParseDecimal("0.1000000000000000055511151231257827"), 0.1);
  EXPECT_EQ(ParseDecimal("1e-400"), 0.0);
  std::optional<double> negativeZero = ParseDecimal("-0");
  ASSERT_TRUE(negativeZero);
  EXPECT_TRUE(std::signbit(*negativeZero));
  for (const char* text : {"", " 1", "1 ", "1,", "inf", "nan", "0x1p3", "1e400", "1d5", "1_000"}) {
    EXPECT_FALSE(ParseDecimal(text).has_value()) << '"' << text << '"';
  }
}

// The general converter's value of a decimal text (from_chars takes no
// "+"), or nothing when it does not take the whole text.
std::optional<double> GeneralValue(const std::string& text) {
  const char* first = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
  const char* last = text.data() + text.size();
  double value = 0;
  const auto result = std::from_chars(first, last, value, std::chars_format::general);
  if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
  return value;
}

// Plain decimals, the form of almost every coordinate, are read by a
// shortcut; it must give the general converter's very bits (the sign of a
// zero included) on both sides of each of its limits: 19 and 20 digits,
// the digits just below, at and above 2^53, up to 24 digits after the
// point, leading zeros, a point first or last, either sign.
TEST(ParseDecimal, PlainDecimalsReadAsTheGeneralConverterReadsThem) {
  std::mt19937_64 random(53);
  auto pick = [&](uint64_t low, uint64_t high) { return std::uniform_int_distribution<uint64_t>(low, high)(random); };
  const uint64_t twoTo53 = uint64_t{1} << 53;
  struct Shape {
    const char* name;
    uint64_t low, high;  // the digits, as a number
    int zeros;           // the most leading zeros
  };
  const Shape shapes[] = {
      {"coordinates", 0, 99999999999, 0},        {"small", 0, 999, 3},
      {"near 2^53", twoTo53 - 40, twoTo53 + 40, 0}, {"19 and 20 digits", 999999999999999000ULL, UINT64_MAX, 1},
      {"any", 0, UINT64_MAX, 2},
  };
  int checked = 0;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    for (int round = 0; round < 4000; ++round) {
      std::string digits(pick(0, static_cast<uint64_t>(shape.zeros)), '0');
      digits += std::to_string(pick(shape.low, shape.high));
      // Either sign or none; the point anywhere, also first or last, or
      // none; now and then far to the left, past 22 digits of fraction.
      std::string text;
      const uint64_t sign = pick(0, 2);
      if (sign > 0) text += sign == 1 ? '-' : '+';
      const size_t where = static_cast<size_t>(pick(0, digits.size() + 1));
      if (round % 13 == 0) {
        text += '.';
        text.append(static_cast<size_t>(pick(18, 24)), '0');
        text += digits;
      } else if (where > digits.size()) {
        text += digits;
      } else {
        text.append(digits, 0, where);
        text += '.';
        text.append(digits, where, std::string::npos);
      }
      const std::optional<double> expected = GeneralValue(text);
      ASSERT_TRUE(expected) << text;
      const std::optional<double> actual = ParseDecimal(text);
      ASSERT_TRUE(actual) << text;
      ASSERT_EQ(std::bit_cast<uint64_t>(*actual), std::bit_cast<uint64_t>(*expected))
          << text << ": " << *actual << " against " << *expected;
      ++checked;
    }
  }
  // Long fractions, 20 to 24 digits after the point, where a quotient by a
  // power of ten that is not a double exactly (10^23) would go wrong.
  for (size_t fraction = 20; fraction <= 24; ++fraction) {
    SCOPED_TRACE(std::to_string(fraction) + " digits after the point");
    for (int round = 0; round < 2000; ++round) {
      std::string digits = std::to_string(pick(1, twoTo53));
      std::string text = "0.";
      text.append(fraction - std::min(fraction, digits.size()), '0');
      text += digits.substr(0, fraction);
      const std::optional<double> expected = GeneralValue(text);
      const std::optional<double> actual = ParseDecimal(text);
      ASSERT_TRUE(expected && actual) << text;
      ASSERT_EQ(std::bit_cast<uint64_t>(*actual), std::bit_cast<uint64_t>(*expected)) << text;
    }
  }
  for (const char* text : {"0", "-0", "+0", "-0.", "-.0", "0.000", "5.", ".5", "-.5", "007", "9007199254740993",
                           "9007199254740992", "-9007199254740993.0", "0.0000000000000000000001",
                           "0.00000000000000000000001"}) {
    SCOPED_TRACE(text);
    const std::optional<double> expected = GeneralValue(text);
    ASSERT_TRUE(expected);
    const std::optional<double> actual = ParseDecimal(text);
    ASSERT_TRUE(actual);
    EXPECT_EQ(std::bit_cast<uint64_t>(*actual), std::bit_cast<uint64_t>(*expected));
  }
  for (const char* text : {".", "-", "+", "-.", "1.2.3", "1-", "--1", "1e", "12a"}) {
    EXPECT_FALSE(ParseDecimal(text).has_value()) << '"' << text << '"';
  }
  EXPECT_EQ(checked, 20000);
}

}  // namespace
}  // namespace dtm
