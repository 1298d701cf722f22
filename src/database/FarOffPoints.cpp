#include "database/FarOffPoints.h"

#include <algorithm>
#include <cmath>

namespace dtm {

namespace {

// The bulk of one coordinate from a sample: its 0.1 % and 99.9 % values.
struct Bulk {
  double low, high;
};

Bulk BulkOf(std::vector<double> sample) {
  std::sort(sample.begin(), sample.end());
  const size_t m = sample.size();
  const size_t lo = static_cast<size_t>(static_cast<double>(m) * 0.001);
  const size_t hi = std::max(lo, m - 1 - lo);
  return {sample[lo], sample[hi]};
}

}  // namespace

std::optional<FarOff> FindFarOffPoints(std::span<const PointRecord> points) {
  const size_t n = points.size();
  if (n < 20) return std::nullopt;
  // A sample of evenly spaced points is enough to tell the bulk, and keeps
  // this quick for surveys of millions of points.
  const size_t stride = std::max<size_t>(1, n / 65536);
  std::vector<double> xs, ys;
  for (size_t i = 0; i < n; i += stride) {
    xs.push_back(points[i].X);
    ys.push_back(points[i].Y);
  }
  const Bulk bx = BulkOf(std::move(xs)), by = BulkOf(std::move(ys));
  const double wide = bx.high - bx.low, high = by.high - by.low;
  // A line of points (no width) has no bulk to measure by.
  if (!(wide > 0) || !(high > 0) || !std::isfinite(wide) || !std::isfinite(high)) return std::nullopt;
  auto far = [&](const PointRecord& p) {
    return p.X < bx.low - 3 * wide || p.X > bx.high + 3 * wide || p.Y < by.low - 3 * high || p.Y > by.high + 3 * high;
  };
  FarOff result{};
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    const PointRecord& p = points[i];
    if (far(p)) {
      result.points.push_back(i);
      // Many points out there are a second site, not a slip.
      if (result.points.size() > std::max<size_t>(10, n / 1000)) return std::nullopt;
      continue;
    }
    if (!any) {
      result.Xmin = result.Xmax = p.X;
      result.Ymin = result.Ymax = p.Y;
      any = true;
    }
    result.Xmin = std::min(result.Xmin, p.X);
    result.Xmax = std::max(result.Xmax, p.X);
    result.Ymin = std::min(result.Ymin, p.Y);
    result.Ymax = std::max(result.Ymax, p.Y);
  }
  if (result.points.empty() || !any) return std::nullopt;
  double allXmin = points[0].X, allXmax = allXmin, allYmin = points[0].Y, allYmax = allYmin;
  for (const PointRecord& p : points) {
    allXmin = std::min(allXmin, p.X);
    allXmax = std::max(allXmax, p.X);
    allYmin = std::min(allYmin, p.Y);
    allYmax = std::max(allYmax, p.Y);
  }
  const double with = (allXmax - allXmin) * (allYmax - allYmin);
  const double without = std::max(result.Xmax - result.Xmin, 1e-300) * std::max(result.Ymax - result.Ymin, 1e-300);
  if (!(with >= 4 * without)) return std::nullopt;
  return result;
}

}  // namespace dtm
