// Reading a coordinate file in slices must give exactly the points that
// reading it from the start gives, or decline so the caller can do that.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "database/SurveyReader.h"
#include "state/Failure.h"
#include "state/FieldReader.h"

namespace dtm {
namespace {

// The builder's reading from the start: the first group always, then up to
// the first group whose point number is 0; nullopt when there is none.
std::optional<std::vector<PointRecord>> ReadFromStart(const std::string& text) {
  try {
    FieldReader reader(text, "survey.txt");
    std::vector<PointRecord> points;
    PointGroup g;
    for (size_t n = 0;; ++n) {
      if (!reader.ReadGroup(g)) return std::nullopt;
      if (n > 0 && g.Id == 0) return points;
      points.push_back({g.Id, g.X, g.Y, g.Z, 0, 0});
    }
  } catch (const Failure&) {
    return std::nullopt;
  }
}

std::string Line(std::mt19937& rng, int id) {
  std::uniform_real_distribution<double> coord(-1000, 1000);
  char buffer[128];
  const char* formats[] = {"%d,%.3f,%.3f,%.2f", "%d, %.3f , %.3f,%.2f", "%d %.3f\t%.3f %.2f",
                           "%d,%.3f,%.3f,%.2f,"};
  std::snprintf(buffer, sizeof buffer, formats[rng() % 4], id, coord(rng), coord(rng), coord(rng));
  return buffer;
}

std::string Ending(std::mt19937& rng) { return rng() % 3 == 0 ? "\n" : "\r\n"; }

TEST(SurveyReader, RegularFilesReadInSlicesGiveThePointsOfReadingFromTheStart) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    std::string text;
    int count = 1 + static_cast<int>(rng() % 400);
    for (int i = 0; i < count; ++i) {
      if (rng() % 50 == 0) text += "   " + Ending(rng);  // blank lines never end the list
      // Point number 0 only as the first group, which is a point all the same.
      text += Line(rng, i == 0 && rng() % 5 == 0 ? 0 : 1 + static_cast<int>(rng() % 100000)) + Ending(rng);
    }
    text += "0,0,0,0";
    if (rng() % 3 == 0) {
      text += Ending(rng) + "17,1,2,3\r\nwhatever follows is never read\r\n1,2\r\n";
    } else if (rng() % 2) {
      text += Ending(rng);
    }
    auto expected = ReadFromStart(text);
    ASSERT_TRUE(expected) << text;
    for (int threads : {1, 2, 3, 7}) {
      auto sliced = ReadRegularSurvey(text, "survey.txt", threads);
      ASSERT_TRUE(sliced) << "trial " << trial << " threads " << threads << "\n" << text.substr(0, 300);
      EXPECT_EQ(*sliced, *expected) << "trial " << trial << " threads " << threads;
    }
  }
}

TEST(SurveyReader, AnyOtherFileIsDeclinedOrReadTheSame) {
  const std::vector<std::string> oddities = {
      "1,2,3,4,5,6,7,8",          // two groups on one line
      "9,10,11\r\n12",             // a group across two lines
      "9,ten,11,12",               // a field that is not a number
      "4294967296,1,2,3",          // a point number beyond 32 bits
      "9,1e999,2,3",               // a coordinate beyond the doubles
      "9,,2,3",                    // an empty field
  };
  std::mt19937 rng(5);
  for (size_t kind = 0; kind < oddities.size(); ++kind) {
    for (int trial = 0; trial < 40; ++trial) {
      std::string text;
      int count = 1 + static_cast<int>(rng() % 200);
      int odd = static_cast<int>(rng() % static_cast<unsigned>(count + 3));
      for (int i = 0; i < count; ++i) {
        text += (i == odd ? oddities[kind] : Line(rng, 1 + i)) + Ending(rng);
      }
      if (rng() % 4) text += "0,0,0,0\r\n";  // sometimes no terminator at all
      if (odd >= count) text += oddities[kind] + "\r\n";  // only behind the terminator
      auto expected = ReadFromStart(text);
      for (int threads : {1, 2, 5}) {
        auto sliced = ReadRegularSurvey(text, "survey.txt", threads);
        if (sliced) {
          ASSERT_TRUE(expected) << "kind " << kind << " trial " << trial;
          EXPECT_EQ(*sliced, *expected) << "kind " << kind << " trial " << trial;
        }
      }
    }
  }
}

TEST(SurveyReader, AByteOrderMarkInsideTheFileIsNoMarkToASlice) {
  // Only the file's first bytes may be a byte-order mark; anywhere else they
  // make a field that is not a number (here a point number 0, which ends
  // the list). A slice beginning on such a line must not skip them.
  const std::vector<std::string> lines = {"1,0,0,1", "2,30,0,6", "3,0,20,7", "4,5,5,5", "5,9,9,9"};
  for (size_t marked = 1; marked < lines.size(); ++marked) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i == marked ? "\xEF\xBB\xBF" : "") + lines[i] + "\n";
    text += "0,0,0,0\n";
    auto expected = ReadFromStart(text);
    ASSERT_TRUE(expected);
    ASSERT_EQ(expected->size(), marked) << "the marked line ends the list";
    for (int threads = 2; threads <= 8; ++threads) {
      auto sliced = ReadRegularSurvey(text, "survey.txt", threads);
      if (sliced) {
        EXPECT_EQ(*sliced, *expected) << "line " << marked << ", threads " << threads;
      }
    }
  }
  // At the very start it is a mark, and the slices read the file.
  auto marked = ReadRegularSurvey("\xEF\xBB\xBF" "1,0,0,1\n2,30,0,6\n0,0,0,0\n", "survey.txt", 2);
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->size(), 2u);
}

TEST(SurveyReader, AFileWithoutTerminatorIsLeftToTheReaderThatNamesIt) {
  EXPECT_FALSE(ReadRegularSurvey("1,2,3,4\r\n2,3,4,5\r\n", "survey.txt", 2));
  EXPECT_FALSE(ReadRegularSurvey("0,0,0,0\r\n", "survey.txt", 2));
  auto single = ReadRegularSurvey("0,1,2,3\r\n0,0,0,0", "survey.txt", 3);
  ASSERT_TRUE(single);
  ASSERT_EQ(single->size(), 1u);
  EXPECT_EQ((*single)[0].X, 1);
}

}  // namespace
}  // namespace dtm
