/*
 * Picks out the few points that lie far outside the bulk of a survey, without holding the survey.
 * The calls have a fixed order: the constructor sizes a sample, Sample() fills it, Settle() turns
 * it into bounds, the Look calls gather far points and the extent of the others, and Finish()
 * judges the result. Surveys under 20 points, or without a measurable bulk, never start searching,
 * so the later steps find nothing.
 */
#include "database/OutOfCoreFarOff.h"

#include <algorithm>
#include <cmath>

#include "base/Parallel.h"

namespace dtm {

FarOffSearch::FarOffSearch(uint64_t count) : count_(count) {
  if (count_ < 20) return;
  // 200,000 points give a stride of 3 and, rounded up, 66,667 samples.
  stride_ = std::max<uint64_t>(1, count_ / 65536);
  taken_ = (count_ + stride_ - 1) / stride_;
  xs_.assign(static_cast<size_t>(taken_), 0);
  ys_.assign(static_cast<size_t>(taken_), 0);
}

// Takes only indexes that InSample() accepts: the division needs a stride above 0, and the slot
// must exist.
void FarOffSearch::Sample(uint64_t index, double x, double y) {
  const size_t k = static_cast<size_t>(index / stride_);
  xs_[k] = x;
  ys_[k] = y;
}

void FarOffSearch::Settle() {
  if (count_ < 20) return;
  const FarOffBulk bx = BulkOf(xs_), by = BulkOf(ys_);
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
  // Up to 10,999 points the allowance is 10 far points; 50,000 points allow 50.
  most_ = static_cast<size_t>(std::max<uint64_t>(10, count_ / 1000));
  searching_ = true;
}

template <typename IndexOf>
void FarOffSearch::LookAt(std::span<const PointRecord> points, IndexOf indexOf) {
  if (!searching_ || tooMany_) return;
  // One axis is enough. With a bulk from 100 to 200 in X, points below -200 or above 500 are far.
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
        // A part that stops early holds most_ + 1 points, so Join() gives up before using its
        // unfinished extent.
        part.far.push_back({indexOf(i), p});
        continue;
      }
      if (!part.any) {
        part.Xmin = part.Xmax = p.X;
        part.Ymin = part.Ymax = p.Y;
        part.any = true;
        continue;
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
  // The allowance covers all Look calls together, not each batch.
  if (all_.far.size() > most_) {
    tooMany_ = true;
    all_.far = {};
    return;
  }
  if (!part.any) return;
  // The first extent is copied, since the zeros all_ starts with would otherwise stretch it to the
  // origin.
  if (!all_.any) {
    all_.Xmin = part.Xmin;
    all_.Xmax = part.Xmax;
    all_.Ymin = part.Ymin;
    all_.Ymax = part.Ymax;
    all_.any = true;
    return;
  }
  all_.Xmin = std::min(all_.Xmin, part.Xmin);
  all_.Xmax = std::max(all_.Xmax, part.Xmax);
  all_.Ymin = std::min(all_.Ymin, part.Ymin);
  all_.Ymax = std::max(all_.Ymax, part.Ymax);
}

void FarOffSearch::Look(std::span<const PointRecord> points, std::span<const uint64_t> indexes) {
  LookAt(points, [&](size_t i) { return indexes[i]; });
}

void FarOffSearch::LookIndexedByPlaced(std::span<const PointRecord> points) {
  // Passing through uint32_t keeps a negative Placed from widening into a huge index: -2147483648
  // reads as 2147483648.
  LookAt(points, [&](size_t i) { return static_cast<uint64_t>(static_cast<uint32_t>(points[i].Placed)); });
}

std::optional<FarOffFound> FarOffSearch::Finish(const PlaneExtent& all) const {
  if (!searching_ || tooMany_ || all_.far.empty() || !all_.any) return std::nullopt;
  FarOffFound result{all_.far, all_.Xmin, all_.Xmax, all_.Ymin, all_.Ymax};
  // Batches arrive in any order, so survey order is restored here.
  std::sort(result.points.begin(), result.points.end(),
            [](const FarPoint& a, const FarPoint& b) { return a.index < b.index; });
  const double with = (all.Xmax - all.Xmin) * (all.Ymax - all.Ymin);
  const double without =
      std::max(result.Xmax - result.Xmin, 1e-300) * std::max(result.Ymax - result.Ymin, 1e-300);
  // Others covering 100 x 100 need a whole extent of at least 40,000, such as 200 x 200. Written
  // negated, the test also turns away NaN.
  if (!(with >= 4 * without)) return std::nullopt;
  return result;
}

}  // namespace dtm
