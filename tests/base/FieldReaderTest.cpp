// Reading the groups of a coordinate file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/Failure.h"
#include "survey/FieldReader.h"
#include "support/PieceSource.h"

namespace dtm {
namespace {

struct Group {
  int32_t id;
  double x, y, z;
  int64_t line;
  bool operator==(const Group&) const = default;
};

// Lets a failed EXPECT_EQ print groups readably. The stream's default six significant digits
// apply, so two groups that differ further down can print alike and still compare unequal.
std::ostream& operator<<(std::ostream& out, const Group& g) {
  return out << "(" << g.id << ", " << g.x << ", " << g.y << ", " << g.z << " @" << g.line << ")";
}

// Runs a reader over text held whole until ReadGroup returns false. An incomplete last group ends
// the loop without an error, while a bad field throws Failure out of here and the groups read so
// far are lost; ReadEverything keeps them.
std::vector<Group> ReadAll(std::string_view text) {
  FieldReader reader(text, "site.txt");
  std::vector<Group> groups;
  PointGroup g;
  while (reader.ReadGroup(g)) groups.push_back({g.Id, g.X, g.Y, g.Z, g.line});
  return groups;
}

// One text and the groups it must give; the first member only labels the case when it fails.
struct LayoutCase {
  const char* what;
  std::string text;
  std::vector<Group> expected;
};

const std::vector<LayoutCase>& LayoutCases() {
  // Built once and shared with the test that reads the same texts from a source, so a new layout
  // is tried both ways. A comma ends the field before it, and a line end after a comma adds no
  // empty field: "1,2,,\n5,6,7,8\n" gives 1, 2, 0 and then 5 from the next line, and the 6, 7, 8
  // left over make no group. Point numbers round half to even: 2.5 becomes 2 and 3.5 becomes 4.
  static const std::vector<LayoutCase> cases = {
      {"CR LF", "17,1000.5,2000.25,150\r\n18,1,2,3\r\n",
       {{17, 1000.5, 2000.25, 150, 1}, {18, 1, 2, 3, 2}}},
      {"LF", "1,2,3,4\n5,6,7,8\n", {{1, 2, 3, 4, 1}, {5, 6, 7, 8, 2}}},
      {"lone CR", "1,2,3,4\r5,6,7,8\r", {{1, 2, 3, 4, 1}, {5, 6, 7, 8, 2}}},
      {"no final line end", "1,2,3,4\r\n5,6,7,8", {{1, 2, 3, 4, 1}, {5, 6, 7, 8, 2}}},
      {"blanks and tabs between numbers", "1 2   3\t4\n 5\t 6 7 8 \n",
       {{1, 2, 3, 4, 1}, {5, 6, 7, 8, 2}}},
      {"blanks around commas", "1 , 2 ,3\t, 4\n", {{1, 2, 3, 4, 1}}},
      {"empty fields", "1,,3,4\n,2,,,\n", {{1, 0, 3, 4, 1}, {0, 2, 0, 0, 2}}},
      {"empty fields at the end of a line", "1,2,,\n5,6,7,8\n", {{1, 2, 0, 5, 1}}},
      {"comma before the line end", "1,2,3,4,\r\n5,6,7,8, \n", {{1, 2, 3, 4, 1}, {5, 6, 7, 8, 2}}},
      {"comma at the end of the text", "1,2,3,4,", {{1, 2, 3, 4, 1}}},
      {"blank lines between groups", "\n  \r\n1,2,3,4\n\n\t\n5,6,7,8\n\n \n",
       {{1, 2, 3, 4, 3}, {5, 6, 7, 8, 6}}},
      {"group over several lines", "1,2\n3,4\n5\n6\n7\n8\n", {{1, 2, 3, 4, 1}, {5, 6, 7, 8, 3}}},
      {"several groups on one line", "1,2,3,4,5,6,7,8\n", {{1, 2, 3, 4, 1}, {5, 6, 7, 8, 1}}},
      {"signs and exponents", "-3,+1.5e3,-2E-1,.5\n", {{-3, 1500, -0.2, 0.5, 1}}},
      {"terminator read like any group", "1,2,3,4\n0,0,0,0\n", {{1, 2, 3, 4, 1}, {0, 0, 0, 0, 2}}},
      {"byte-order mark", "\xEF\xBB\xBF" "17,1,2,3\n", {{17, 1, 2, 3, 1}}},
      {"fractional point numbers", "2.5,0,0,0\n3.5,0,0,0\n-2.5,0,0,0\n7.4,0,0,0\n7.6,0,0,0\n",
       {{2, 0, 0, 0, 1}, {4, 0, 0, 0, 2}, {-2, 0, 0, 0, 3}, {7, 0, 0, 0, 4}, {8, 0, 0, 0, 5}}},
      {"largest point numbers", "2147483647,0,0,0\n-2147483648,0,0,0\n2147483647.4,0,0,0\n",
       {{2147483647, 0, 0, 0, 1}, {-2147483647 - 1, 0, 0, 0, 2}, {2147483647, 0, 0, 0, 3}}},
      {"empty text", "", {}},
      {"blank lines only", "\n\r\n  \n", {}},
      {"incomplete last group", "1,2,3,4\n5,6,7\n", {{1, 2, 3, 4, 1}}},
  };
  return cases;
}

TEST(FieldReader, Layouts) {
  for (const auto& c : LayoutCases()) {
    EXPECT_EQ(ReadAll(c.text), c.expected) << c.what;
  }
}

TEST(FieldReader, NextReadStartsOnTheNextLine) {
  FieldReader reader("17,1000.5,2000.25,150\r\n18,1,2,3\r\n", "site.txt");
  PointGroup g;
  ASSERT_TRUE(reader.ReadGroup(g));
  EXPECT_EQ(reader.Line(), 2);
  // "17,1000.5,2000.25,150" is 21 bytes, and CR LF makes 23.
  EXPECT_EQ(reader.Offset(), 23u);
  ASSERT_TRUE(reader.ReadGroup(g));
  EXPECT_EQ(g.Id, 18);
  EXPECT_EQ(reader.Offset(), reader.Size());
  EXPECT_FALSE(reader.ReadGroup(g));
}

TEST(FieldReader, ReadNumberOneFieldAtATime) {
  FieldReader reader("1,2\n3 4\n,\n", "f");
  std::vector<double> values;
  double v;
  while (reader.ReadNumber(v)) values.push_back(v);
  EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 4, 0}));
  EXPECT_EQ(reader.Line(), 4);
}

// The message of the first failure, or "" when the whole text reads.
std::string FailureOf(std::string_view text) {
  // An empty result means that the whole text was read, so a case expecting a failure cannot pass
  // by accident: its message is never empty.
  try {
    ReadAll(text);
    return "";
  } catch (const Failure& f) {
    return f.what();
  }
}

using FailureCase = std::pair<std::string, std::string>;  // text, message

// The expected messages are compared whole, so a change to the reader's wording, quoting or
// escaping has to be made here too. Fields are named by their place in the group: point number,
// easting, northing, elevation.
const std::vector<FailureCase>& NotANumberCases() {
  static const std::string twelve = [] {
    std::string text;
    for (int i = 1; i <= 12; ++i) text += std::to_string(i) + ",480000,4210000,150\n";
    return text;
  }();
  static const std::string longWord(100, 'x');
  // Some literals are split after a hex escape because the escape would otherwise swallow
  // following hex digits, as in "\xBF" "5". The text with a NUL gives its length, 9, since a plain
  // C string would end at the NUL. A shown field is cut at 40 characters: 30 letters and two
  // escapes of four make 38, and a third escape would make 42, so it is dropped whole.
  static const std::vector<FailureCase> cases = {
      // A letter l for a digit 1: read as 0 it ended the list on line 13.
      {twelve + "l3,480000,4210000,150\n0,0,0,0\n", "site.txt line 13: the point number \"l3\" is not a number"},
      {"1,2,3,4\n5,6,abc,8\n", "site.txt line 2: the northing \"abc\" is not a number"},
      {"1,abc,3,4\n", "site.txt line 1: the easting \"abc\" is not a number"},
      {"1,2,3,12m\n", "site.txt line 1: the elevation \"12m\" is not a number"},
      {"1 2 3 4\n5\t6\t7\tz\n", "site.txt line 2: the elevation \"z\" is not a number"},
      // The line of the field itself, in a group over several lines.
      {"1,2\n3,four\n", "site.txt line 2: the elevation \"four\" is not a number"},
      {"1,nan,3,4\n", "site.txt line 1: the easting \"nan\" is not a number"},
      {"1,2,inf,4\n", "site.txt line 1: the northing \"inf\" is not a number"},
      {"1,2,3,-Infinity\n", "site.txt line 1: the elevation \"-Infinity\" is not a number"},
      {"0x10,2,3,4\n", "site.txt line 1: the point number \"0x10\" is not a number"},
      {"1,1e5x,3,4\n", "site.txt line 1: the easting \"1e5x\" is not a number"},
      {"1,1.2.3,3,4\n", "site.txt line 1: the easting \"1.2.3\" is not a number"},
      {"1,-,3,4\n", "site.txt line 1: the easting \"-\" is not a number"},
      {"1,.,3,4\n", "site.txt line 1: the easting \".\" is not a number"},
      {"1,1e,3,4\n", "site.txt line 1: the easting \"1e\" is not a number"},
      // Beyond the doubles: a number in form, but none the program can hold.
      {"1,1e400,3,4\n", "site.txt line 1: the easting \"1e400\" is too large a number (more than 1.8E+308 in size)"},
      {"1,2,-1.8e308,4\n",
       "site.txt line 1: the northing \"-1.8e308\" is too large a number (more than 1.8E+308 in size)"},
      {"1e999,2,3,4\n",
       "site.txt line 1: the point number \"1e999\" is too large a number (more than 1.8E+308 in size)"},
      // What would move the cursor, clear the screen or hide is escaped.
      {"1,\x1b[2J,3,4\n", "site.txt line 1: the easting \"\\x1b[2J\" is not a number"},
      {std::string("1,2,\0\x7f,4\n", 9), "site.txt line 1: the northing \"\\x00\\x7f\" is not a number"},
      {"1,2,3,4\n\xEF\xBB\xBF" "5,6,7,8\n", "site.txt line 2: the point number \"\\xef\\xbb\\xbf5\" is not a number"},
      {"1,2,3,\xE2\x80\xAE" "4\n", "site.txt line 1: the elevation \"\\xe2\\x80\\xae4\" is not a number"},
      {"1,2,3,\xC2\x9B" "4\n", "site.txt line 1: the elevation \"\\xc2\\x9b4\" is not a number"},
      {"1,2,3,\xFF\n", "site.txt line 1: the elevation \"\\xff\" is not a number"},
      // Letters of other scripts are shown as they are.
      {"1,2,3,4\xC2\xB2\n", "site.txt line 1: the elevation \"4\xC2\xB2\" is not a number"},
      // A long field is cut, never inside a letter.
      {"1," + longWord + ",3,4\n", "site.txt line 1: the easting \"" + longWord.substr(0, 40) + "...\" is not a number"},
      {"1," + std::string(39, 'a') + "\xC3\xA9" + "bbb,3,4\n",
       "site.txt line 1: the easting \"" + std::string(39, 'a') + "...\" is not a number"},
      // ... nor inside an escape: the cut counts what is shown.
      {"1," + std::string(30, 'a') + "\x1b\x1b\x1b\x1b,3,4\n",
       "site.txt line 1: the easting \"" + std::string(30, 'a') + "\\x1b\\x1b...\" is not a number"},
  };
  return cases;
}

TEST(FieldReader, AFieldThatIsNotANumberIsAFailureNamingLineFieldAndText) {
  for (const auto& [text, message] : NotANumberCases()) {
    EXPECT_EQ(FailureOf(text), message) << text;
  }
}

TEST(FieldReader, AFieldLongerThanAnyNumberIsRefused) {
  // The limit itself is still allowed: the last check pads a 5 with limit - 1 zeros, which makes a
  // field of exactly the limit, and it reads as 5. The first case is one byte longer and is
  // refused.
  const size_t limit = FieldReader::kMaxFieldLength;
  // Each NUL is shown as four characters, so ten of them fill the 40 that a message shows of a
  // field.
  std::string nuls;
  for (int i = 0; i < 10; ++i) nuls += "\\x00";
  // Both fields exceed the limit, but only the digits are called too long. The NULs could not
  // begin a number at any length, and the message says so.
  const std::pair<std::string, std::string> cases[] = {
      {"1," + std::string(limit + 1, '7') + ",3,4\n",
       "site.txt line 1: the easting \"" + std::string(40, '7') +
           "...\" is too long to be a number (more than 1 MiB without a separator)"},
      // What /dev/zero gives: an endless field of NUL bytes.
      {"1,2,3," + std::string(limit + 5, '\0'), "site.txt line 1: the elevation \"" + nuls + "...\" is not a number"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(FailureOf(text), message);
  }
  // One byte shorter is a number like any other.
  EXPECT_EQ(ReadAll("1," + std::string(limit - 1, '0') + "5,3,4\n"), (std::vector<Group>{{1, 5, 3, 4, 1}}));
}

TEST(FieldReader, EmptyFieldsAndTinyNumbersStillReadAsZero) {
  // A number too small for a double becomes zero, whereas one too large is a failure. Since -0.0
  // == 0.0, the sign of the third group's northing is not checked.
  EXPECT_EQ(ReadAll("1,,,0\n2, , ,0\n3,1e-400,-1e-999,0\n"),
            (std::vector<Group>{{1, 0, 0, 0, 1}, {2, 0, 0, 0, 2}, {3, 0, -0.0, 0, 3}}));
}

// These fields are numbers in form, so the message gives the value without quotes. The range is
// judged after rounding: 2147483647.5 goes to the even 2147483648 and fails, while 2147483647.4 in
// the layout cases rounds down and fits.
TEST(FieldReader, PointNumberOutside32BitsNamesFileAndLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"1,0,0,0\n\n4294967296,0,0,0\n", "site.txt line 3: point number 4294967296 does not fit in 32 bits"},
      {"-2147483649,0,0,0\n", "site.txt line 1: point number -2147483649 does not fit in 32 bits"},
      {"2147483647.5,0,0,0\n", "site.txt line 1: point number 2147483647.5 does not fit in 32 bits"},
      {"1e20,0,0,0\n", "site.txt line 1: point number 1E+20 does not fit in 32 bits"},
  };
  for (const auto& [text, message] : cases) {
    FieldReader reader(text, "site.txt");
    PointGroup g;
    try {
      // The body is empty because only the failure matters; leaving the loop normally means that
      // the bad number was accepted.
      while (reader.ReadGroup(g)) {
      }
      ADD_FAILURE() << "no failure for " << text;
    } catch (const Failure& f) {
      EXPECT_EQ(std::string(f.what()), message);
    }
  }
}

// ------------------------------------------------------------ from a source

// `length` bytes made up as they are asked for (any length costs no
// memory); without a length, a text that never ends.
class MadeUpSource : public TextSource {
 public:
  // The byte function gets the absolute position in the text, so the content does not depend on
  // how the reader divides its requests.
  explicit MadeUpSource(std::function<char(uint64_t)> byte, uint64_t length = UINT64_MAX)
      : byte_(std::move(byte)), length_(length) {}
  // Fills the whole request until the length runs out, then returns 0, which marks the end of the
  // text.
  size_t Read(char* buffer, size_t size) override {
    // The difference cannot wrap, because given_ never passes length_. Taking the minimum in 64
    // bits before the cast keeps the result within size.
    size_t n = static_cast<size_t>(std::min<uint64_t>(size, length_ - given_));
    for (size_t i = 0; i < n; ++i) buffer[i] = byte_(given_ + i);
    given_ += n;
    return n;
  }
  // Bytes handed out so far: tells a test whether the reader drained the source or how soon it
  // gave up.
  uint64_t Given() const { return given_; }

 private:
  std::function<char(uint64_t)> byte_;
  uint64_t length_;
  uint64_t given_ = 0;
};

// The full outcome of a reading: the groups before a failure and its message, which is empty if
// there was none. Comparing both shows that two readers stopped at the same point for the same
// reason.
struct Reading {
  std::vector<Group> groups;
  std::string failure;
  bool operator==(const Reading&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Reading& r) {
  for (const Group& g : r.groups) out << g << " ";
  return out << (r.failure.empty() ? "" : "failure: " + r.failure.substr(0, 200));
}

// Takes the reader by reference so that the caller can still ask it for Offset and Line
// afterwards.
Reading ReadEverything(FieldReader& reader) {
  Reading r;
  PointGroup g;
  try {
    while (reader.ReadGroup(g)) r.groups.push_back({g.Id, g.X, g.Y, g.Z, g.line});
  } catch (const Failure& f) {
    r.failure = f.what();
  }
  return r;
}

// The reader over the whole text supplies the expected outcome, so this test checks only that the
// two agree; the tests above check that the outcome itself is right.
TEST(FieldReader, TextFromASourceReadsAsTheSameBytesHeldWhole) {
  std::vector<std::string> texts;
  for (const auto& c : LayoutCases()) texts.push_back(c.text);
  for (const auto& c : NotANumberCases()) texts.push_back(c.first);
  const size_t limit = FieldReader::kMaxFieldLength;
  // This field and the next lie on either side of the length limit, where a reader working in
  // pieces could easily count differently.
  texts.push_back("1," + std::string(limit + 1, '7') + ",3,4\n");
  texts.push_back("1," + std::string(limit, '7') + ",3,4\n");
  texts.push_back("1,2,3," + std::string(limit + 5, '\0'));
  texts.push_back("1,0,0,0\n\n4294967296,0,0,0\n");
  // Line ends, commas and blanks on every side of where a piece may end.
  texts.push_back("1,2,3,4\r\n\r\n5 , 6 ,\r\n7,8,\r9,10,11,12,\r\n \t\r\n13\t14 15,16,  \n");
  // A CR at the end of a piece may be a line end by itself or the first half of CR LF, and only
  // the next byte tells. Small pieces also split the byte-order mark.
  texts.push_back("\xEF\xBB\xBF" "1,2,3,4\r5,6,7,8\r\r0,0,0,0\r");
  for (const std::string& text : texts) {
    FieldReader whole(text, "site.txt");
    const Reading expected = ReadEverything(whole);
    // Pieces of one byte put a boundary between every two bytes of the text; the largest pieces
    // hold most of these texts whole.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{4096}, size_t{1} << 16}) {
      // Pieces of one byte through a field of a megabyte take long; a few do.
      if (piece < 4 && text.size() > 100000) continue;
      // Reading uses a source up, so each piece size needs a new source and a new reader.
      testing::PieceSource source(text, piece);
      FieldReader streamed(source, "site.txt");
      EXPECT_EQ(ReadEverything(streamed), expected) << "pieces of " << piece << " of " << text.substr(0, 60);
      // Where a failed reading stopped inside the field does not matter.
      if (expected.failure.empty()) {
        EXPECT_EQ(streamed.Offset(), whole.Offset()) << "pieces of " << piece << " of " << text.substr(0, 60);
        EXPECT_EQ(streamed.Line(), whole.Line()) << "pieces of " << piece << " of " << text.substr(0, 60);
      }
    }
  }
}

TEST(FieldReader, ASourceIsHeldOnlyAPieceAtATime) {
  const std::string line = "17,480123.456,4210234.567,152.37\r\n";
  // 8 MiB, 32 times what the reader may hold, so a reader that kept the text would clearly fail.
  const uint64_t size = uint64_t{8} << 20;
  struct Case {
    const char* what;
    std::function<char(uint64_t)> byte;
    uint64_t groups;
  };
  // The group counts follow from the size. Lines of 34 bytes fit 246723 times into 8388608,
  // leaving 26 bytes: three numbers and a comma, which must not count as a fourth, empty field. In
  // the last case a 5 stands at each multiple of 2^20, eight in all, hence two groups; the long
  // runs of blanks between them must not count as one overlong field.
  const std::vector<Case> cases = {
      {"a group a line", [&](uint64_t i) { return line[i % line.size()]; }, size / line.size()},
      {"blank lines", [](uint64_t i) { return i % 3 == 2 ? '\n' : ' '; }, 0},
      {"one line of groups", [](uint64_t i) { return "1,2,3,4,"[i % 8]; }, size / 8},
      {"old Mac line ends", [](uint64_t i) { return "1,2,3,4\r"[i % 8]; }, size / 8},
      {"blanks between the numbers", [](uint64_t i) { return i % (1 << 20) == 0 ? '5' : ' '; }, 2},
  };
  for (const Case& c : cases) {
    MadeUpSource source(c.byte, size);
    FieldReader reader(source, "pipe");
    PointGroup g;
    uint64_t groups = 0;
    size_t most = 0;
    while (reader.ReadGroup(g)) {
      ++groups;
      most = std::max(most, reader.Held());
    }
    // Measured once more after the end, since the text of blank lines has no group and never
    // enters the loop.
    most = std::max(most, reader.Held());
    EXPECT_EQ(groups, c.groups) << c.what;
    // The whole source must have been read; otherwise a reader that stopped early would pass the
    // memory check too easily.
    EXPECT_EQ(source.Given(), size) << c.what;
    EXPECT_LE(most, size_t{256} << 10) << c.what << ": the reader held " << most << " bytes";
  }
}

TEST(FieldReader, AnEndlessFieldFromASourceFailsAfterAMegabyte) {
  const size_t limit = FieldReader::kMaxFieldLength;
  std::string nuls;
  for (int i = 0; i < 10; ++i) nuls += "\\x00";
  struct Case {
    const char* what;
    std::function<char(uint64_t)> byte;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/dev/zero", [](uint64_t) { return '\0'; }, "zero line 1: the point number \"" + nuls + "...\" is not a number"},
      {"endless digits", [](uint64_t i) { return i < 8 ? "1,2,3,4\n"[i] : '7'; },
       "zero line 2: the point number \"" + std::string(40, '7') +
           "...\" is too long to be a number (more than 1 MiB without a separator)"},
  };
  for (const Case& c : cases) {
    MadeUpSource source(c.byte);
    FieldReader reader(source, "zero");
    EXPECT_EQ(ReadEverything(reader).failure, c.message) << c.what;
    // Allows for one field of the greatest length and 256 KiB of reading ahead.
    EXPECT_LE(source.Given(), limit + (size_t{256} << 10)) << c.what;
  }
}

}  // namespace
}  // namespace dtm
