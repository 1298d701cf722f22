#include "database/FarOffPoints.h"

#include <algorithm>
#include <cmath>

#include "base/Parallel.h"

namespace dtm {

FarOffBulk BulkOf(std::vector<double> sample) {
  // The sample need not be sorted whole for the two places.
  const size_t m = sample.size();
  const size_t lo = static_cast<size_t>(static_cast<double>(m) * 0.001);
  const size_t hi = std::max(lo, m - 1 - lo);
  const auto at = [&](size_t k) {
    std::nth_element(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(k), sample.end());
    return sample[k];
  };
  const double low = at(lo);
  return {low, at(hi)};
}

std::optional<FarOff> FindFarOffPoints(std::span<const PointRecord> points) {
  const size_t n = points.size();
  if (n < 20) return std::nullopt;
  // A sample of evenly spaced points is enough to tell the bulk, and keeps
  // this quick for surveys of millions of points.
  // Its points lie far apart in memory, a cache miss each: they are
  // gathered in parts side by side.
  const size_t stride = std::max<size_t>(1, n / 65536);
  const size_t taken = (n + stride - 1) / stride;
  std::vector<double> xs(taken), ys(taken);
  const int gathering = ThreadsFor(taken, 4096);
  RunParts(gathering, [&](int t) {
    const size_t end = PartBegin(taken, gathering, t + 1);
    for (size_t k = PartBegin(taken, gathering, t); k < end; ++k) {
      xs[k] = points[k * stride].X;
      ys[k] = points[k * stride].Y;
    }
  });
  const FarOffBulk bx = BulkOf(std::move(xs)), by = BulkOf(std::move(ys));
  const double wide = bx.high - bx.low, high = by.high - by.low;
  // A line of points (no width) has no bulk to measure by.
  if (!(wide > 0) || !(high > 0) || !std::isfinite(wide) || !std::isfinite(high)) return std::nullopt;
  auto far = [&](const PointRecord& p) {
    return p.X < bx.low - 3 * wide || p.X > bx.high + 3 * wide || p.Y < by.low - 3 * high || p.Y > by.high + 3 * high;
  };
  // The points are looked at in parts side by side; each part keeps its
  // far points (no more than can still matter) and the extent of the
  // others, and the parts are joined in order, so the result is that of
  // one pass from the first point to the last.
  const size_t most = std::max<size_t>(10, n / 1000);
  struct Part {
    std::vector<size_t> far;
    bool any = false;
    double firstX = 0, firstY = 0;  // of its first point that is not far off
    // The others': a value that is not a number never takes the place of
    // one that is, as in the pass from the first point.
    double Xmin = INFINITY, Xmax = -INFINITY, Ymin = INFINITY, Ymax = -INFINITY;
  };
  const int parts = ThreadsFor(n, size_t{1} << 16);
  std::vector<Part> found(static_cast<size_t>(parts));
  RunParts(parts, [&](int t) {
    // Kept apart from the other parts' until the end: parts side by side in
    // one vector would share cache lines.
    Part part;
    const size_t end = PartBegin(n, parts, t + 1);
    for (size_t i = PartBegin(n, parts, t); i < end; ++i) {
      const PointRecord& p = points[i];
      if (far(p)) {
        // Many points out there are a second site, not a slip.
        if (part.far.size() > most) break;
        part.far.push_back(i);
        continue;
      }
      if (!part.any) {
        part.firstX = p.X;
        part.firstY = p.Y;
        part.any = true;
      }
      part.Xmin = std::min(part.Xmin, p.X);
      part.Xmax = std::max(part.Xmax, p.X);
      part.Ymin = std::min(part.Ymin, p.Y);
      part.Ymax = std::max(part.Ymax, p.Y);
    }
    found[static_cast<size_t>(t)] = std::move(part);
  });
  FarOff result{};
  bool any = false;
  for (Part& part : found) {
    result.points.insert(result.points.end(), part.far.begin(), part.far.end());
    if (result.points.size() > most) return std::nullopt;
    if (!part.any) continue;
    if (!any) {
      result.Xmin = result.Xmax = part.firstX;
      result.Ymin = result.Ymax = part.firstY;
      any = true;
    }
    // std::min and std::max keep the earlier of two equal values, as the
    // pass from the first point does.
    result.Xmin = std::min(result.Xmin, part.Xmin);
    result.Xmax = std::max(result.Xmax, part.Xmax);
    result.Ymin = std::min(result.Ymin, part.Ymin);
    result.Ymax = std::max(result.Ymax, part.Ymax);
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
