// Points that share a place, looked for in parts side by side on a large
// body: the count and the first pairs of one pass from the start.
#include "database/Duplicates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace dtm {
namespace {

// The plain pass: cell by cell, each cell's points in the order of their
// places (database order among equal ones), a duplicate wherever a point
// has the place of the one before it.
Duplicates PlainDuplicates(const std::vector<PointRecord>& body, size_t keep) {
  Duplicates found;
  for (size_t start = 0; start < body.size();) {
    size_t end = start + 1;
    while (end < body.size() && body[end].Cell == body[start].Cell) ++end;
    std::vector<PointRecord> cell(body.begin() + static_cast<std::ptrdiff_t>(start),
                                  body.begin() + static_cast<std::ptrdiff_t>(end));
    std::stable_sort(cell.begin(), cell.end(), [](const PointRecord& a, const PointRecord& b) {
      return a.X < b.X || (a.X == b.X && a.Y < b.Y);
    });
    for (size_t k = 1; k < cell.size(); ++k) {
      if (cell[k].X == cell[k - 1].X && cell[k].Y == cell[k - 1].Y) {
        ++found.points;
        if (found.first.size() < keep) found.first.emplace_back(cell[k - 1], cell[k]);
      }
    }
    start = end;
  }
  return found;
}

TEST(FindDuplicates, GivesTheCountAndFirstPairsOfOnePassOnLargeBodies) {
  std::mt19937 rng(55);
  struct Case {
    const char* what;
    size_t cells;      // the body's cells, in order
    int perCell;       // points a cell holds at most
    int places;        // places a cell's points are spread over
  };
  const Case cases[] = {
      {"two points a cell, now and then on one place", 200000, 2, 50},
      {"crowded cells", 20000, 40, 10},
      {"one cell", 1, 300000, 1000},
      {"no duplicates", 300000, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PointRecord> body;
    for (size_t cell = 1; cell <= c.cells; ++cell) {
      const int count = 1 + static_cast<int>(rng() % static_cast<unsigned>(c.perCell));
      for (int k = 0; k < count; ++k) {
        const double place = static_cast<double>(rng() % static_cast<unsigned>(c.places));
        body.push_back({static_cast<int32_t>(body.size() + 1), place, -place, 1.0 * k, static_cast<int32_t>(cell), 1});
      }
    }
    for (size_t keep : {size_t{0}, size_t{3}, size_t{1000}}) {
      const Duplicates expected = PlainDuplicates(body, keep);
      const Duplicates found = FindDuplicates(body, keep);
      EXPECT_EQ(found.points, expected.points) << "keeping " << keep;
      EXPECT_EQ(found.first, expected.first) << "keeping " << keep;
    }
  }
}

}  // namespace
}  // namespace dtm
