// The points far off the rest, looked for in parts side by side on a large
// survey: the ones put there, in survey order, and the extent of the rest
// as one pass from the first point gives it.
#include "database/FarOffPoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace dtm {
namespace {

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(FindFarOffPoints, FindsThePointsPutFarOffWhereverTheyStandInALargeSurvey) {
  const size_t n = 300000;  // at most 300 far points count as slips
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> inside(0, 1000);
  struct Case {
    const char* what;
    std::vector<size_t> far;
  };
  std::vector<size_t> many, tooMany;
  for (size_t k = 0; k < 300; ++k) many.push_back(k * 997 + 13);
  tooMany = many;
  tooMany.push_back(n - 1);
  std::vector<Case> cases = {{"none", {}},
                             {"one at the start", {0}},
                             {"a few across the survey", {5, 65536, 131071, 131072, 262144, n - 1}},
                             {"as many as may be slips", many},
                             {"one too many", tooMany}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PointRecord> points(n);
    for (size_t i = 0; i < n; ++i) points[i] = {static_cast<int32_t>(i + 1), inside(rng), inside(rng), 1.0, 0, 0};
    // Equal extremes of the rest: 0 and -0 in turn, the first one stays.
    points[2].X = -0.0;
    points[200000].X = 0.0;
    points[3].Y = 0.0;
    points[250000].Y = -0.0;
    for (size_t at : c.far) points[at].X = 1e7 + static_cast<double>(at);
    const std::optional<FarOff> far = FindFarOffPoints(points);
    if (c.far.empty() || c.far.size() > 300) {
      EXPECT_FALSE(far);
      continue;
    }
    ASSERT_TRUE(far);
    EXPECT_EQ(far->points, c.far);
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
      if (std::find(c.far.begin(), c.far.end(), i) != c.far.end()) continue;
      const PointRecord& p = points[i];
      if (!any) {
        xmin = xmax = p.X;
        ymin = ymax = p.Y;
        any = true;
      }
      xmin = std::min(xmin, p.X);
      xmax = std::max(xmax, p.X);
      ymin = std::min(ymin, p.Y);
      ymax = std::max(ymax, p.Y);
    }
    EXPECT_TRUE(SameBits(far->Xmin, xmin)) << far->Xmin << " " << xmin;
    EXPECT_TRUE(SameBits(far->Xmax, xmax));
    EXPECT_TRUE(SameBits(far->Ymin, ymin)) << far->Ymin << " " << ymin;
    EXPECT_TRUE(SameBits(far->Ymax, ymax));
  }
}

}  // namespace
}  // namespace dtm
