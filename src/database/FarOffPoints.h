#pragma once
// A few points far away from the rest of a survey (an easting typed with a
// digit too many) blow its extent up, and with it the grid: 81 x 500025
// nodes where 81 x 61 would do. They are found before the grid is written,
// so the user hears which points they are.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "database/PointRecord.h"

namespace dtm {

struct FarOff {
  std::vector<size_t> points;            // indexes into the survey, in its order
  double Xmin, Xmax, Ymin, Ymax;         // the extent of the others
};

// The points that lie farther from the bulk of the survey than three times
// the bulk's own width or height (the bulk: all but the outer 0.1 % each
// way), when there are few of them (at most 10, or 0.1 % of the points)
// and without them the survey's extent would be at most a quarter as
// large; nullopt otherwise.
std::optional<FarOff> FindFarOffPoints(std::span<const PointRecord> points);

// The bulk of one coordinate from a sample of it: the values the sorted
// sample holds at its 0.1 % and 99.9 % places. Shared with the search of a
// survey built in bands (OutOfCoreFarOff.h), which must find the same points.
struct FarOffBulk {
  double low, high;
};
FarOffBulk BulkOf(std::vector<double> sample);

}  // namespace dtm
