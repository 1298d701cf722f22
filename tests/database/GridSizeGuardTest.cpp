// The grid size guard: where it lets a grid pass, and what its refusal says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/GridSizeGuard.h"
#include "base/Failure.h"

namespace dtm {
namespace {

TEST(GridSizeGuard, RefusesOnlyWhatNobodyCanMeanAndSaysHowToAllowIt) {
  struct Case {
    int32_t nr, nc;
    int64_t points, limit;
    const char* says;  // empty: the grid passes
  };
  const std::vector<Case> cases{
      // Small grids pass whatever the number of points.
      {1000, 1000, 1, kUsualNodeLimit, ""},
      {1000, 1001, 100, kUsualNodeLimit, "1001000 nodes for 100 points, 10010 a point, more than 10000"},
      {1000, 1001, 101, kUsualNodeLimit, ""},
      // 10^9 nodes in all is the most, however many points.
      {31623, 31623, 2000000000, kUsualNodeLimit, "= 1000014129 nodes, more than 1000000000"},
      {2, 1073741823, 2, kUsualNodeLimit, "2 rows x 1073741823 columns = 2147483646 nodes"},
      // --max-nodes N: exactly N allowed, one more refused, and nothing else.
      {2, 1073741823, 2, 2147483646, ""},
      {1000, 1001, 1, 1000999, "more than the 1000999 that --max-nodes allows"},
      // The desktop program has no guard.
      {2, 1073741823, 2, kNoNodeLimit, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nr) + " x " + std::to_string(c.nc) + ", " + std::to_string(c.points) +
                 " points, limit " + std::to_string(c.limit));
    std::string message;
    try {
      CheckGridSize(c.nr, c.nc, c.points, c.limit);
    } catch (const Failure& f) {
      message = f.what();
    }
    if (std::string(c.says).empty()) {
      EXPECT_EQ(message, "");
    } else {
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
      const std::string allow = "--max-nodes " + std::to_string(int64_t{c.nr} * c.nc) + " to allow it";
      EXPECT_NE(message.find(allow), std::string::npos) << message;
    }
  }
}

TEST(GridSizeGuard, AnInputGridIsHeldToTheNodesAloneAndNamesItsFile) {
  struct Case {
    int64_t rows, columns, limit;
    const char* says;  // empty: the grid passes
  };
  const std::vector<Case> cases{
      // No points to count: a grid read is held to 10^9 nodes, not to a
      // share of points.
      {31622, 31622, kUsualNodeLimit, ""},
      {31623, 31623, kUsualNodeLimit,
       "x.txt holds a grid of 31623 rows x 31623 columns = 1000014129 nodes, more than the 1000000000 allowed "
       "without --max-nodes; pass --max-nodes 1000014129 to read it"},
      {10, 11, 110, ""},
      {10, 11, 109, "= 110 nodes, more than the 109 that --max-nodes allows; pass --max-nodes 110"},
      // Beyond what --max-nodes can say, it says so.
      {2147483647, 2147483647, kUsualNodeLimit, "and more than any --max-nodes allows"},
      {2147483647, 2147483647, kNoNodeLimit, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.columns) + ", limit " + std::to_string(c.limit));
    std::string message;
    try {
      CheckInputGridSize("the DTM file x.txt", c.rows, c.columns, c.limit);
    } catch (const Failure& f) {
      message = f.what();
    }
    if (std::string(c.says).empty()) {
      EXPECT_EQ(message, "");
    } else {
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
      EXPECT_EQ(message.rfind("the DTM file x.txt holds", 0), 0u) << message;
    }
  }
}

}  // namespace
}  // namespace dtm
