// Hard breaklines in the tin surface: a V-shaped ditch whose bottom only a
// breakline gives, and breaklines that cross.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/Failure.h"
#include "database/PointRecord.h"
#include "methods/tin/DelaunaySurface.h"

namespace dtm {
namespace {

constexpr double kDitchEast = 2500000, kDitchNorth = 6400000;

// Both banks of a ditch running north along x = 50, surveyed at 10 m and
// 20 m from its bottom line every 5 m; the ground is a V, z = 10 + 0.2 |x - 50|.
std::vector<PointRecord> Banks() {
  std::vector<PointRecord> points;
  for (double x : {30.0, 40.0, 60.0, 70.0})
    for (int y = 0; y <= 100; y += 5)
      points.push_back({static_cast<int32_t>(points.size() + 1), kDitchEast + x, kDitchNorth + y, 10 + 0.2 * std::abs(x - 50), 0, 0});
  return points;
}

Breakline Bottom() { return {"bottom", {{kDitchEast + 50, kDitchNorth, 10}, {kDitchEast + 50, kDitchNorth + 100, 10}}}; }

TEST(Ditch, WithItsBottomAsABreaklineFollowsTheVWithoutItNot) {
  const std::vector<PointRecord> banks = Banks();
  const std::vector<Breakline> bottom{Bottom()};
  const DelaunaySurface withLine(banks, bottom);
  EXPECT_TRUE(withLine.HasBreaklines());
  EXPECT_EQ(withLine.Figures().breaklineSegments, 1);
  // The same two vertices as plain points: the Delaunay triangles join the
  // banks across the ditch.
  std::vector<PointRecord> plain = banks;
  for (const BreaklineVertex& v : bottom[0].vertices) plain.push_back({0, v.x, v.y, v.z, 0, 0});
  const DelaunaySurface withoutLine(plain);
  SurfaceCursor along(withLine), across(withoutLine);
  int offBottom = 0;
  for (int y = 0; y <= 100; ++y) {
    const double yy = kDitchNorth + y;
    ASSERT_EQ(along.Linear(kDitchEast + 50, yy), 10.0) << "on the bottom at " << y;
    for (double x : {42.0, 45.0, 47.5, 55.0, 58.0})
      EXPECT_NEAR(*along.Linear(kDitchEast + x, yy), 10 + 0.2 * std::abs(x - 50), 1e-9) << "at " << x << ", " << y;
    if (std::abs(*across.Linear(kDitchEast + 50, yy) - 10) > 0.5) ++offBottom;
  }
  EXPECT_GT(offBottom, 80);
  // natural and nearest cannot honour the line, and say so.
  EXPECT_THROW(along.Natural(kDitchEast + 50, kDitchNorth + 50), Failure);
  EXPECT_THROW(along.Nearest(kDitchEast + 50, kDitchNorth + 50), Failure);
}

struct CrossingCase {
  const char* name;
  double southZ, northZ;  // of the north-south line; the east-west one is at 5 throughout
  double tolerance;
  std::optional<double> atCrossing;  // none: refused
};

class CrossingTest : public ::testing::TestWithParam<CrossingCase> {};

TEST_P(CrossingTest, SplitsAtTheCrossingOrRefuses) {
  const CrossingCase& c = GetParam();
  const std::vector<PointRecord> corners{{1, kDitchEast, kDitchNorth, 0, 0, 0},
                                         {2, kDitchEast + 100, kDitchNorth, 0, 0, 0},
                                         {3, kDitchEast, kDitchNorth + 100, 0, 0, 0},
                                         {4, kDitchEast + 100, kDitchNorth + 100, 0, 0, 0}};
  const std::vector<Breakline> lines{{"east-west", {{kDitchEast + 10, kDitchNorth + 50, 5}, {kDitchEast + 90, kDitchNorth + 50, 5}}},
                                     {"north-south", {{kDitchEast + 50, kDitchNorth + 10, c.southZ}, {kDitchEast + 50, kDitchNorth + 90, c.northZ}}}};
  if (!c.atCrossing) {
    try {
      DelaunaySurface surface(corners, lines, c.tolerance);
      FAIL() << "crossing accepted";
    } catch (const Failure& f) {
      const std::string message = f.what();
      EXPECT_NE(message.find("breaklines east-west and north-south cross at 2500050, 6400050"), std::string::npos)
          << message;
      EXPECT_NE(message.find("tolerance of"), std::string::npos) << message;
    }
    return;
  }
  const DelaunaySurface surface(corners, lines, c.tolerance);
  EXPECT_EQ(surface.Figures().crossings, 1);
  SurfaceCursor cursor(surface);
  EXPECT_NEAR(*cursor.Linear(kDitchEast + 50, kDitchNorth + 50), *c.atCrossing, 1e-12);
  // Along either line, halfway between its south or west end and the
  // crossing, the mean of the two.
  EXPECT_NEAR(*cursor.Linear(kDitchEast + 30, kDitchNorth + 50), (5 + *c.atCrossing) / 2, 1e-12);
  EXPECT_NEAR(*cursor.Linear(kDitchEast + 50, kDitchNorth + 30), (c.southZ + *c.atCrossing) / 2, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Breaklines, CrossingTest,
                         ::testing::Values(CrossingCase{"agreeing", 3, 7, 0, 5.0},
                                           CrossingCase{"withinTolerance", 3, 7.02, 0.05, 5.005},
                                           CrossingCase{"disagreeing", 0, 20, 0.05, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dtm
