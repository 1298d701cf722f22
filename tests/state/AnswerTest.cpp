// Reading numbers from typed answers and from coordinate fields.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <optional>
#include <string>

#include "state/Numbers.h"

namespace dtm {
namespace {

struct ValueCase {
  const char* answer;
  double expected;
};

// AnswerValue drops the blanks and then reads the longest number the text starts with, giving 0
// when there is none. So "1 e 3" becomes 1e3 and gives 1000, while in "2e+" the exponent has no
// digits and only the 2 counts.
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
  // 401 nines overflow without any exponent, so the limit has to hold for long digit strings as
  // well.
  EXPECT_EQ(AnswerValue("9" + std::string(400, '9')), DBL_MAX);
}

// Unlike in AnswerValue, blanks may stand only around the number. One too small for a double is
// still accepted, as 0.
TEST(AnswerNumber, AcceptsAWholeNumberWithBlanksAround) {
  const ValueCase cases[] = {
      {"10", 10},     {" 2.5 ", 2.5}, {"-3", -3},      {"+4", 4},       {".5", 0.5},
      {"5.", 5},      {"1e3", 1000},  {"1.5E-2", 0.015}, {"\t10\t", 10}, {"007", 7},
      {"0", 0},       {"47.35", 47.35}, {"1e-999", 0},
  };
  for (const auto& c : cases) {
    std::optional<double> got = AnswerNumber(c.answer);
    // Ends the test on an empty result, since the next check dereferences it.
    ASSERT_TRUE(got.has_value()) << '"' << c.answer << '"';
    EXPECT_EQ(*got, c.expected) << '"' << c.answer << '"';
  }
}

// Nothing is rescued from a partly good answer: "1 5" and "1,5", which AnswerValue reads as 15 and
// 1, give no value here, and 1e999 is refused instead of becoming DBL_MAX.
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
  // This decimal is not exactly 0.1 but lies nearest to the same double, so the long tail of
  // digits must not shift the result.
  EXPECT_EQ(ParseDecimal("0.1000000000000000055511151231257827"), 0.1);
  EXPECT_EQ(ParseDecimal("1e-400"), 0.0);
  std::optional<double> negativeZero = ParseDecimal("-0");
  ASSERT_TRUE(negativeZero);
  // -0.0 == 0.0 holds for doubles, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(*negativeZero));
  for (const char* text : {"", " 1", "1 ", "1,", "inf", "nan", "0x1p3", "1e400", "1d5", "1_000"}) {
    EXPECT_FALSE(ParseDecimal(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace dtm
