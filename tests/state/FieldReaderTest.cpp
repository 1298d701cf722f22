// Reading the groups of a coordinate file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/Failure.h"
#include "state/FieldReader.h"

namespace dtm {
namespace {

struct Group {
  int32_t id;
  double x, y, z;
  int64_t line;
  // Compares the doubles exactly and the line too, so right values with a wrong line still fail.
  bool operator==(const Group&) const = default;
};

// GoogleTest prints a Group through this when a comparison fails; without it the message would
// show raw bytes.
std::ostream& operator<<(std::ostream& out, const Group& g) {
  return out << "(" << g.id << ", " << g.x << ", " << g.y << ", " << g.z << " @" << g.line << ")";
}

// Collects groups until ReadGroup returns false, so the numbers of an incomplete last group do not
// show up in the result.
std::vector<Group> ReadAll(std::string_view text) {
  FieldReader reader(text, "site.txt");
  std::vector<Group> groups;
  PointGroup g;
  while (reader.ReadGroup(g)) groups.push_back({g.Id, g.X, g.Y, g.Z, g.line});
  return groups;
}

struct LayoutCase {
  const char* what;
  std::string text;
  std::vector<Group> expected;
};

// A comma right before a line end or the end of the text opens no further field. So in
// "1,2,,\n5,6,7,8\n" the third field is empty, the fourth is the 5 of the next line, and 6,7,8 are
// left as an incomplete group. Point numbers are rounded to the nearest integer, halves to even:
// 2.5 gives 2, 3.5 gives 4.
TEST(FieldReader, Layouts) {
  const LayoutCase cases[] = {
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
  for (const auto& c : cases) {
    EXPECT_EQ(ReadAll(c.text), c.expected) << c.what;
  }
}

TEST(FieldReader, NextReadStartsOnTheNextLine) {
  FieldReader reader("17,1000.5,2000.25,150\r\n18,1,2,3\r\n", "site.txt");
  PointGroup g;
  ASSERT_TRUE(reader.ReadGroup(g));
  EXPECT_EQ(reader.Line(), 2);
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
  // The last line holds one empty field, read as 0; its comma stands before the line end and adds
  // no second one.
  EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 4, 0}));
  EXPECT_EQ(reader.Line(), 4);
}

TEST(FieldReader, NonNumericFieldsReadAsZeroAndAreCounted) {
  FieldReader reader("1,2,3,4\n5,6,abc,8\n9,x,y,12\n", "site.txt");
  PointGroup g;
  ASSERT_TRUE(reader.ReadGroup(g));
  EXPECT_EQ(reader.NonNumericFields(), 0);
  EXPECT_EQ(reader.FirstNonNumericLine(), 0);
  ASSERT_TRUE(reader.ReadGroup(g));
  EXPECT_EQ(g.Y, 0);
  EXPECT_EQ(g.Z, 8);
  ASSERT_TRUE(reader.ReadGroup(g));
  EXPECT_EQ(g.Id, 9);
  EXPECT_EQ(g.X, 0);
  EXPECT_EQ(g.Y, 0);
  EXPECT_EQ(g.Z, 12);
  EXPECT_EQ(reader.NonNumericFields(), 3);
  EXPECT_EQ(reader.FirstNonNumericLine(), 2);
}

// A field must be a number as a whole: 1e5x gives 0, not the 100000 it starts with.
TEST(FieldReader, WordsThatLookLikeNumbersAreNotNumbers) {
  FieldReader reader("inf,nan,0x10,1e5x\n", "site.txt");
  PointGroup g;
  ASSERT_TRUE(reader.ReadGroup(g));
  EXPECT_EQ(g.Id, 0);
  EXPECT_EQ(g.X, 0);
  EXPECT_EQ(g.Y, 0);
  EXPECT_EQ(g.Z, 0);
  EXPECT_EQ(reader.NonNumericFields(), 4);
  EXPECT_EQ(reader.FirstNonNumericLine(), 1);
}

// The limit applies to the rounded number: 2147483647.4 still passes as 2147483647 in the layouts
// above, but 2147483647.5 rounds to 2147483648 and fails.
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
      while (reader.ReadGroup(g)) {
      }
      ADD_FAILURE() << "no failure for " << text;
    } catch (const Failure& f) {
      // Made a std::string so that the texts are compared, not two char pointers.
      EXPECT_EQ(std::string(f.what()), message);
    }
  }
}

}  // namespace
}  // namespace dtm
