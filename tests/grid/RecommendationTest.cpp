// Which row of a cross-validation is recommended: never one that estimates
// only a few points or leaves more of its grid empty, however small its
// errors; among the others the lowest RMSE, the first among equals.
#include "grid/Recommendation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace dtm::testing {
namespace {

TEST(Recommendation, PassesOverRowsThatEstimateFewPointsOrLeaveMoreNodesEmpty) {
  const double none = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<RowCoverage> rows;
    size_t recommended;
    // The start of each row's reason; empty for a candidate.
    std::vector<std::string> passedOver;
  } cases[] = {
      // The survey of the field test: the 1 ft cell has the smallest error
      // on the 53 points it estimates, and a grid 93 % empty.
      {"AFineCellEstimatingFewPoints",
       {{53, 1362, 9300, 10000, 0.05}, {1362, 1362, 0, 2500, 0.31}, {1362, 1362, 0, 100, 0.42}},
       1,
       {"estimates 53 of 1362 points (3.9 %), fewer than 99 % of the 100 % cell 2 estimates", "", ""}},
      // 99 % of the best row's share is nearly all; a point less is not.
      {"NearlyAllIsNinetyNinePercentOfTheBest",
       {{990, 1000, 0, 100, 0.1}, {989, 1000, 0, 100, 0.05}, {1000, 1000, 0, 100, 0.2}},
       0,
       {"", "estimates 989 of 1000 points (98.9 %), fewer than 99 % of the 100 % cell 3", ""}},
      // Shares, not counts: 10 of 1000 nodes is more than 2 of 400.
      {"MoreEmptyNodesThanTheFewest",
       {{100, 100, 10, 1000, 0.1}, {100, 100, 2, 400, 0.3}, {100, 100, 1, 200, 0.2}},
       2,
       {"leaves 10 of 1000 nodes empty (1.0 %), more than the 0.5 % of cell 2", "", ""}},
      {"EqualRmseTakesTheFirst", {{5, 6, 0, 9, 0.5}, {5, 6, 0, 9, 0.5}}, 0, {"", ""}},
      {"NothingEstimated", {{0, 6, 9, 9, none}, {0, 6, 9, 9, none}}, SIZE_MAX,
       {"estimates no point", "estimates no point"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    for (size_t r = 0; r < c.rows.size(); ++r) names.push_back("cell " + std::to_string(r + 1));
    const Recommendation got = Recommend(c.rows, names);
    EXPECT_EQ(got.row, c.recommended);
    ASSERT_EQ(got.passedOver.size(), c.rows.size());
    for (size_t r = 0; r < c.rows.size(); ++r) {
      if (c.passedOver[r].empty()) {
        EXPECT_EQ(got.passedOver[r], "") << "row " << r;
      } else {
        EXPECT_EQ(got.passedOver[r].substr(0, c.passedOver[r].size()), c.passedOver[r]) << "row " << r;
      }
    }
  }
}

TEST(Recommendation, PercentagesAreFullOrEmptyOnlyWhenExact) {
  const struct {
    int64_t part, whole;
    const char* text;
  } cases[] = {{0, 10, "0"}, {10, 10, "100"}, {53, 1362, "3.9"}, {1, 100000, "0.1"}, {99999, 100000, "99.9"},
               {1, 3, "33.3"}, {0, 0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(PercentText(c.part, c.whole), c.text) << c.part << "/" << c.whole;
}

}  // namespace
}  // namespace dtm::testing
