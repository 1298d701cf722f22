#pragma once
// Points that share their easting and northing with another point: the
// same shot stored twice, or two elevations for one place. The grid run
// weighs both, which is rarely what the surveyor meant, so the build
// reports them.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "database/PointRecord.h"

namespace dtm {

struct Duplicates {
  int64_t points = 0;  // points that share a place with a point before them
  // The first few pairs (earlier point, later point) in database order.
  std::vector<std::pair<PointRecord, PointRecord>> first;
};

// The duplicates of a database body, which is in cell order (points that
// share a place share a cell); `keep` pairs are kept for the report.
Duplicates FindDuplicates(std::span<const PointRecord> body, size_t keep = 3);

}  // namespace dtm
