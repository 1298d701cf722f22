#include "database/FarOffPoints.h"

#include <algorithm>
#include <cmath>

#include "base/Parallel.h"

namespace dtm {

namespace {

// The bulk of one coordinate from a sample of it: the values the sorted
// sample holds at its 0.1 % and 99.9 % places.
struct FarOffBulk {
  double low, high;
};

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

}  // namespace

FarOffSearch::FarOffSearch(uint64_t count) : count_(count) {
  if (count_ < 20) return;
  stride_ = std::max<uint64_t>(1, count_ / 65536);
  taken_ = (count_ + stride_ - 1) / stride_;
  xs_.assign(static_cast<size_t>(taken_), 0);
  ys_.assign(static_cast<size_t>(taken_), 0);
}

void FarOffSearch::Sample(uint64_t index, double x, double y) {
  const size_t k = static_cast<size_t>(index / stride_);
  xs_[k] = x;
  ys_[k] = y;
}

void FarOffSearch::Settle() {
  if (count_ < 20) return;
  const FarOffBulk bx = BulkOf(std::move(xs_)), by = BulkOf(std::move(ys_));
  xs_ = {};
  ys_ = {};
  wide_ = bx.high - bx.low;
  high_ = by.high - by.low;
  // A line of points (no width) has no bulk to measure by.
  if (!(wide_ > 0) || !(high_ > 0) || !std::isfinite(wide_) || !std::isfinite(high_)) return;
  xLow_ = bx.low;
  xHigh_ = bx.high;
  yLow_ = by.low;
  yHigh_ = by.high;
  most_ = static_cast<size_t>(std::max<uint64_t>(10, count_ / 1000));
  searching_ = true;
}

template <typename IndexOf>
void FarOffSearch::LookAt(std::span<const PointRecord> points, IndexOf indexOf) {
  if (!searching_ || tooMany_) return;
  auto far = [&](const PointRecord& p) {
    return p.X < xLow_ - 3 * wide_ || p.X > xHigh_ + 3 * wide_ || p.Y < yLow_ - 3 * high_ ||
           p.Y > yHigh_ + 3 * high_;
  };
  const size_t n = points.size();
  const int parts = ThreadsFor(n, size_t{1} << 16);
  std::vector<Part> found(static_cast<size_t>(parts));
  RunParts(parts, [&](int t) {
    // Kept apart from the other parts' until the end (they share cache lines).
    Part part;
    const size_t end = PartBegin(n, parts, t + 1);
    for (size_t i = PartBegin(n, parts, t); i < end; ++i) {
      const PointRecord& p = points[i];
      if (far(p)) {
        // More than can matter: the survey has a second site, not a slip.
        if (part.far.size() > most_) break;
        part.far.push_back({indexOf(i), p});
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
  for (Part& part : found) Join(part);
}

void FarOffSearch::Join(Part& part) {
  if (tooMany_) return;
  all_.far.insert(all_.far.end(), part.far.begin(), part.far.end());
  if (all_.far.size() > most_) {
    tooMany_ = true;
    all_.far = {};
    return;
  }
  if (!part.any) return;
  if (!all_.any) {
    all_.Xmin = all_.Xmax = part.firstX;
    all_.Ymin = all_.Ymax = part.firstY;
    all_.any = true;
  }
  // std::min and std::max keep the earlier of two equal values, as the
  // pass from the first point does.
  all_.Xmin = std::min(all_.Xmin, part.Xmin);
  all_.Xmax = std::max(all_.Xmax, part.Xmax);
  all_.Ymin = std::min(all_.Ymin, part.Ymin);
  all_.Ymax = std::max(all_.Ymax, part.Ymax);
}

void FarOffSearch::Look(std::span<const PointRecord> points, std::span<const uint64_t> indexes) {
  LookAt(points, [&](size_t i) { return indexes[i]; });
}

void FarOffSearch::LookAtWhole(std::span<const PointRecord> points) {
  if (count_ < 20) return;
  // The sample's points lie far apart in memory, a cache miss each: they
  // are gathered in parts side by side.
  const size_t taken = static_cast<size_t>(taken_), stride = static_cast<size_t>(stride_);
  const int gathering = ThreadsFor(taken, 4096);
  RunParts(gathering, [&](int t) {
    const size_t end = PartBegin(taken, gathering, t + 1);
    for (size_t k = PartBegin(taken, gathering, t); k < end; ++k) {
      xs_[k] = points[k * stride].X;
      ys_[k] = points[k * stride].Y;
    }
  });
  Settle();
  LookAt(points, [](size_t i) { return static_cast<uint64_t>(i); });
}

void FarOffSearch::LookIndexedByPlaced(std::span<const PointRecord> points) {
  LookAt(points, [&](size_t i) { return static_cast<uint64_t>(static_cast<uint32_t>(points[i].Placed)); });
}

std::optional<FarOffFound> FarOffSearch::Finish(const PlaneExtent& all) const {
  if (!searching_ || tooMany_ || all_.far.empty() || !all_.any) return std::nullopt;
  FarOffFound result{all_.far, all_.Xmin, all_.Xmax, all_.Ymin, all_.Ymax};
  std::sort(result.points.begin(), result.points.end(),
            [](const FarPoint& a, const FarPoint& b) { return a.index < b.index; });
  const double with = (all.Xmax - all.Xmin) * (all.Ymax - all.Ymin);
  const double without =
      std::max(result.Xmax - result.Xmin, 1e-300) * std::max(result.Ymax - result.Ymin, 1e-300);
  if (!(with >= 4 * without)) return std::nullopt;
  return result;
}

std::optional<FarOff> FindFarOffPoints(std::span<const PointRecord> points) {
  FarOffSearch search(points.size());
  search.LookAtWhole(points);
  if (!search.MayFind()) return std::nullopt;
  PlaneExtent all{points[0].X, points[0].X, points[0].Y, points[0].Y};
  for (const PointRecord& p : points) {
    all.Xmin = std::min(all.Xmin, p.X);
    all.Xmax = std::max(all.Xmax, p.X);
    all.Ymin = std::min(all.Ymin, p.Y);
    all.Ymax = std::max(all.Ymax, p.Y);
  }
  std::optional<FarOffFound> found = search.Finish(all);
  if (!found) return std::nullopt;
  FarOff result{{}, found->Xmin, found->Xmax, found->Ymin, found->Ymax};
  result.points.reserve(found->points.size());
  for (const FarPoint& p : found->points) result.points.push_back(static_cast<size_t>(p.index));
  return result;
}

}  // namespace dtm
