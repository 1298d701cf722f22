#pragma once
// Which row of a cross-validation to recommend. The lowest RMSE alone is a
// poor guide across cell sizes and blocks: a fine grid may estimate only
// the few points that have a neighbour close by, and leave most of its
// nodes empty, yet show the smallest errors. So a row is a candidate only
// when it estimates nearly all the points the best row estimates and leaves
// no larger share of empty nodes than the candidates do at best; among
// those, the lowest RMSE wins.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dtm {

// "Nearly all": a row must estimate at least this share of the points that
// the row estimating the largest share estimates.
inline constexpr double kNearlyAllEstimated = 0.99;

// What the choice needs to know of a row.
struct RowCoverage {
  int64_t estimated = 0, points = 0;  // points estimated, of all points
  int64_t emptyNodes = 0, nodes = 0;  // nodes whose block holds no point, of all nodes
  double rmse = 0;                    // not finite when nothing was estimated
};

struct Recommendation {
  // The recommended row, or SIZE_MAX when no row estimated a point.
  std::size_t row = SIZE_MAX;
  // Why each row is no candidate, in words (empty for a candidate):
  // "estimates 53 of 1362 points (3.9 %), fewer than 99 % of the 100 % cell 10 estimates".
  std::vector<std::string> passedOver;
};

// The recommended row of `rows`, the first among equals. `names[i]` names
// row i's grid in a reason ("cell 10", "block 6"); it may be empty.
Recommendation Recommend(std::span<const RowCoverage> rows, std::span<const std::string> names);

// A share as a percentage for tables: "0" and "100" only when exact, one
// decimal otherwise, never rounded to 0 or 100 ("<0.1" gives 0.1, 99.96
// gives 99.9), so that a share shown as full is full.
std::string PercentText(int64_t part, int64_t whole);

}  // namespace dtm
