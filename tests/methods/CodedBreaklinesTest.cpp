// Breaklines strung from the survey's codes: which points join which line,
// and the lines refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Failure.h"
#include "methods/tin/CodedBreaklines.h"

namespace dtm {
namespace {

// Checks how BreaklinesFromCodes strings survey points into lines by their descriptions. Each
// Stringing row becomes a list of points whose coordinates all follow from their index, so a
// vertex of the result tells which point it came from, and the lines are compared with the
// expected indexes in order. A separate test feeds in codes and descriptions that must be refused
// and looks for the reason in the message.
struct Stringing {
  const char* name;
  std::vector<std::string> descriptions;  // point i at x = i
  std::vector<std::string> codes;
  std::vector<std::vector<int>> lines;  // the x of each line's vertices, lines in the order they start
};

class CodedBreaklinesTest : public ::testing::TestWithParam<Stringing> {};

TEST_P(CodedBreaklinesTest, JoinsThePointsOfEachCodeInSurveyOrder) {
  const Stringing& c = GetParam();
  std::vector<PointRecord> points;
  // Point 3, for example, lies at x = 3, y = 6, z = 103, so a vertex that mixed the fields of two
  // points would show.
  for (size_t i = 0; i < c.descriptions.size(); ++i)
    points.push_back({static_cast<int32_t>(i + 1), static_cast<double>(i), 2.0 * static_cast<double>(i), 100 + static_cast<double>(i), 0, 0});
  const std::vector<Breakline> lines = BreaklinesFromCodes(points, c.descriptions, c.codes, "s.csv", [](size_t i) {
    return "line " + std::to_string(i + 2);
  });
  // Fatal, as is the check of the vertex counts, because the loops index both lists by the same
  // numbers.
  ASSERT_EQ(lines.size(), c.lines.size());
  for (size_t l = 0; l < lines.size(); ++l) {
    EXPECT_TRUE(lines[l].ofPoints);
    ASSERT_EQ(lines[l].vertices.size(), c.lines[l].size()) << "line " << l;
    for (size_t v = 0; v < c.lines[l].size(); ++v) {
      const int x = c.lines[l][v];
      EXPECT_EQ(lines[l].vertices[v].x, x);
      EXPECT_EQ(lines[l].vertices[v].y, 2.0 * x);
      EXPECT_EQ(lines[l].vertices[v].z, 100 + x);
    }
  }
}

// In oneCodeOneLine "top 3" joins the line, as case and the text after the code do not matter
// there, while TREE stays out. In endEndsTheLine point 1 is still the last vertex of its line, and
// point 2 opens the next without any ST.
INSTANTIATE_TEST_SUITE_P(
    Codes, CodedBreaklinesTest,
    ::testing::Values(
        Stringing{"oneCodeOneLine", {"TOP", "GND", "TOP", "top 3", "TREE"}, {"TOP"}, {{0, 2, 3}}},
        Stringing{"twoCodesInterleaved", {"TOP", "TOE", "TOP", "TOE", "GND"}, {"TOP", "TOE"}, {{0, 2}, {1, 3}}},
        Stringing{"startBeginsANewLine", {"TOP", "TOP", "TOP ST", "TOP"}, {"TOP"}, {{0, 1}, {2, 3}}},
        Stringing{"endEndsTheLine", {"TOP", "TOP END", "TOP", "TOP", "TOP end"}, {"top"}, {{0, 1}, {2, 3, 4}}},
        Stringing{"startAfterEnd", {"TOP", "TOP END", "TOP ST", "TOP"}, {"TOP"}, {{0, 1}, {2, 3}}},
        Stringing{"wildcardKeepsEachCodeApart", {"BRK1", "BRK2", "BRK1", "BRK2"}, {"BRK*"}, {{0, 2}, {1, 3}}},
        Stringing{"codesMatchWithoutCase", {"Top", "TOP", "top"}, {"TOP"}, {{0, 1, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodedBreaklines, RefusesLinesOfOnePointCodesThatMatchNothingAndSurveysWithoutCodes) {
  const std::vector<PointRecord> points{{1, 0, 0, 1, 0, 0}, {2, 1, 0, 1, 0, 0}, {3, 2, 0, 1, 0, 0}};
  auto where = [](size_t i) { return "line " + std::to_string(i + 2); };
  struct Case {
    std::vector<std::string> descriptions, codes;
    std::string message;
  };
  for (const Case& c : {
           Case{{"TOP", "TOP ST", "TOP"}, {"TOP"}, "the breakline of the code \"TOP\" that starts at line 2 of s.csv has one point"},
           Case{{"TOP", "TOP", "TOP ST"}, {"TOP"}, "the breakline of the code \"TOP\" that starts at line 4 of s.csv has one point"},
           Case{{"TOP", "TOP", "GND"}, {"TOP", "TOE"}, "the breakline code \"TOE\" matches no point of s.csv"},
           Case{{}, {"TOP"}, "--breakline-codes needs each point's code, and s.csv keeps none"},
       }) {
    try {
      BreaklinesFromCodes(points, c.descriptions, c.codes, "s.csv", where);
      // Not fatal, so the remaining cases still run.
      ADD_FAILURE() << c.message;
    } catch (const Failure& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace dtm
