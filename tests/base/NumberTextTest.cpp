// The number texts that labels, prompts and the DTM header show.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "base/Failure.h"
#include "base/Numbers.h"

namespace dtm {
namespace {

// Pins the exact characters of number texts, from integers and doubles up to whole printed lines.
// NumberText keeps the first position for the sign, a blank or a minus, and PrintedNumberText adds
// one blank behind it. PrintItems sends such texts to a PrintTarget through WriteText and LineEnd;
// the two targets below stand at its ends, one collecting what arrives and one failing on the
// first text.
TEST(NumberText, Integers) {
  EXPECT_EQ(NumberText(int16_t{2}), " 2");
  EXPECT_EQ(NumberText(int16_t{-3}), "-3");
  EXPECT_EQ(NumberText(int16_t{0}), " 0");
  EXPECT_EQ(NumberText(int16_t{-32768}), "-32768");
  EXPECT_EQ(NumberText(int16_t{32767}), " 32767");
  EXPECT_EQ(NumberText(int32_t{0}), " 0");
  EXPECT_EQ(NumberText(int32_t{25}), " 25");
  EXPECT_EQ(NumberText(int32_t{-3}), "-3");
  EXPECT_EQ(NumberText(int32_t{1000}), " 1000");
  // The magnitude 2147483648 does not fit int32_t, so code that negates the value in 32 bits
  // before writing its digits would overflow here.
  EXPECT_EQ(NumberText(std::numeric_limits<int32_t>::min()), "-2147483648");
  EXPECT_EQ(NumberText(std::numeric_limits<int32_t>::max()), " 2147483647");
}

struct TextCase {
  double value;
  const char* expected;
};

TEST(NumberText, DoublesInPlainDecimal) {
  // Doubles show at most 15 significant digits, without trailing zeros and without a zero before
  // the point. The limit counts digits on both sides of the point: 1234567890.123456789 has ten in
  // front, which leaves five behind, .12346. Negative zero must lose its minus sign. The smallest
  // magnitude here still in plain form is 0.0001.
  const TextCase cases[] = {
      {25.0, " 25"},
      {-3.0, "-3"},
      {0.0, " 0"},
      {-0.0, " 0"},
      {1000.0, " 1000"},
      {12.5, " 12.5"},
      {10.0 / 3.0, " 3.33333333333333"},
      {-482.25, "-482.25"},
      {47.35, " 47.35"},
      {2.5, " 2.5"},
      {0.5, " .5"},
      {-0.25, "-.25"},
      {0.1 + 0.2, " .3"},  // 0.30000000000000004 has more digits than are shown
      {2.0 / 3.0, " .666666666666667"},
      {-1.0 / 3.0, "-.333333333333333"},
      {0.0001, " .0001"},
      {0.000123, " .000123"},
      {123456789012345.0, " 123456789012345"},
      {999999999999999.0, " 999999999999999"},
      {1e14, " 100000000000000"},
      {1234567.125, " 1234567.125"},
      {1234567890.123456789, " 1234567890.12346"},
      {94.7 / 86.5, " 1.09479768786127"},
  };
  for (const auto& c : cases) {
    // The value is streamed into the message because the loop would otherwise not tell which case
    // failed.
    EXPECT_EQ(NumberText(c.value), c.expected) << c.value;
  }
}

TEST(NumberText, DoublesInExponentForm) {
  // The exponent has a sign and at least two digits, so 1e-5 gives E-05, while 1e300 needs three.
  // Whether this form is used depends on the value after rounding to 15 digits. 5e-324 is the
  // smallest positive double, and its text shows the digits of the value really stored.
  const TextCase cases[] = {
      {1e15, " 1E+15"},
      {1.5e16, " 1.5E+16"},
      {-1.5e16, "-1.5E+16"},
      {999999999999999.9, " 1E+15"},  // 1e15 once rounded to 15 digits
      {1e-5, " 1E-05"},
      {-2.5e-7, "-2.5E-07"},
      {9.99999999999999e-5, " 9.99999999999999E-05"},
      {1e300, " 1E+300"},
      {1.23456789012345678e-100, " 1.23456789012346E-100"},
      {5e-324, " 4.94065645841247E-324"},
      {std::numeric_limits<double>::max(), " 1.79769313486232E+308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumberText(c.value), c.expected) << c.value;
  }
}

// Guarded arithmetic keeps these out of every text; should one get through,
// it is shown for what it is rather than as a plausible number.
TEST(NumberText, NonFiniteIsNamed) {
  EXPECT_EQ(NumberText(std::numeric_limits<double>::infinity()), " inf");
  EXPECT_EQ(NumberText(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(NumberText(std::numeric_limits<double>::quiet_NaN()), " nan");
}

TEST(PrintedNumberText, NumberTextAndOneBlank) {
  EXPECT_EQ(PrintedNumberText(int32_t{25}), " 25 ");
  EXPECT_EQ(PrintedNumberText(int32_t{-3}), "-3 ");
  EXPECT_EQ(PrintedNumberText(12.5), " 12.5 ");
  EXPECT_EQ(PrintedNumberText(-0.25), "-.25 ");
  EXPECT_EQ(PrintedNumberText(1.5e16), " 1.5E+16 ");
}

// A text file target as the DTM writer uses it: line end is CR LF.
class StringTarget : public PrintTarget {
 public:
  // Appends, so that the order of the calls is kept in the text.
  void WriteText(std::string_view text) override { written.append(text); }
  void LineEnd() override { written.append("\r\n"); }
  std::string written;
};

class FullTarget : public PrintTarget {
 public:
  // Throws before anything is stored, as a full disk would on the first write.
  void WriteText(std::string_view) override { throw Failure("disk full"); }
  void LineEnd() override {}
};

TEST(PrintItems, NumbersTextsAndLineEnds) {
  StringTarget target;
  // The second member of an item, when true, ends the line after it. Numbers go through the
  // printed form and texts go as they are: " 25 ", "," and " 30 " join to " 25 , 30 ", then the
  // line end.
  PrintItems(target, {{int32_t{25}}, {std::string(",")}, {int32_t{30}, true}});
  EXPECT_EQ(target.written, " 25 , 30 \r\n");

  StringTarget mixed;
  // The three blanks after 12.5 are one from the number and two from the text itself. An empty
  // text with the line-end mark adds no characters but still ends the line.
  PrintItems(mixed, {{int32_t{-3}, true},
                     {12.5},
                     {std::string("  as is  ")},
                     {std::string(""), true},
                     {-0.5, true}});
  EXPECT_EQ(mixed.written, "-3 \r\n 12.5   as is  \r\n-.5 \r\n");
}

TEST(PrintItems, WriteFailureReachesTheCaller) {
  FullTarget target;
  // The Failure must come out of PrintItems unchanged in type; if it were swallowed there, a file
  // cut short would pass for a complete one.
  EXPECT_THROW(PrintItems(target, {{int32_t{1}}}), Failure);
}

}  // namespace
}  // namespace dtm
