#pragma once
// A few points far away from the rest of a survey (an easting typed with a
// digit too many) blow its extent up, and with it the grid: 81 x 500025
// nodes where 81 x 61 would do. They are found before the grid is written,
// so the user hears which points they are.
//
// They are the points that lie farther from the bulk of the survey than
// three times the bulk's own width or height (the bulk: all but the outer
// 0.1 % each way, from a sample of evenly spaced points), when there are few
// of them (at most 10, or 0.1 % of the points) and without them the
// survey's extent would be at most a quarter as large.
//
// One search finds them, whether the survey is held whole or never is: the
// points come in any order and grouping, each with its index in the survey,
// and it finds the same points and the same extent of the others as one
// pass from the first point to the last. The sample is taken at the same
// indexes, so the survey's size must be known first.
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "database/PointRecord.h"

namespace dtm {


// The survey's extent, as the builder measures it from its first point.
struct PlaneExtent {
  double Xmin = 0, Xmax = 0, Ymin = 0, Ymax = 0;
};

// A far-off point: its index in the survey and its record.
struct FarPoint {
  uint64_t index;
  PointRecord point;
};

struct FarOffFound {
  std::vector<FarPoint> points;   // in survey order
  double Xmin, Xmax, Ymin, Ymax;  // the extent of the others
};

class FarOffSearch {
 public:
  explicit FarOffSearch(uint64_t count);

  // The sample, the bulk and the look at a survey held whole, in its order.
  void LookAtWhole(std::span<const PointRecord> points);
  // Whether Finish() can find anything: its extent of the survey needs
  // measuring only then.
  bool MayFind() const { return searching_ && !tooMany_ && !all_.far.empty() && all_.any; }

  // The sample: the points at these indexes, every one of them given to
  // Sample() before Settle().
  bool InSample(uint64_t index) const { return stride_ > 0 && index % stride_ == 0 && index / stride_ < taken_; }
  void Sample(uint64_t index, double x, double y);
  // The bulk, from the sample.
  void Settle();

  // Looks at points, each once, in any order; `index` gives the index of
  // each in the survey. Side by side on all cores for a large span.
  void Look(std::span<const PointRecord> points, std::span<const uint64_t> indexes);
  // The same, with each point's index in its Placed field.
  void LookIndexedByPlaced(std::span<const PointRecord> points);

  // Forgets the points looked at (a reading that starts over).
  void ForgetLooks() {
    all_ = {};
    tooMany_ = false;
  }

  // What FindFarOffPoints finds over the whole survey, whose extent is
  // `all`; nullopt where it finds nothing.
  std::optional<FarOffFound> Finish(const PlaneExtent& all) const;

 private:
  struct Part {
    std::vector<FarPoint> far;
    bool any = false;
    double firstX = 0, firstY = 0;  // of its first point that is not far off
    // The others': a value that is not a number never takes the place of
    // one that is, as in the pass from the first point.
    double Xmin = INFINITY, Xmax = -INFINITY, Ymin = INFINITY, Ymax = -INFINITY;
  };
  template <typename IndexOf>
  void LookAt(std::span<const PointRecord> points, IndexOf indexOf);
  void Join(Part& part);

  uint64_t count_;
  uint64_t stride_ = 0, taken_ = 0;
  std::vector<double> xs_, ys_;
  bool searching_ = false;  // the bulk can tell far points from the others
  double xLow_ = 0, xHigh_ = 0, yLow_ = 0, yHigh_ = 0, wide_ = 0, high_ = 0;
  size_t most_ = 0;
  Part all_;
  bool tooMany_ = false;
};

// The search over a survey held whole: the far points as indexes into it,
// in its order, and the extent of the others; nullopt where none are.
struct FarOff {
  std::vector<size_t> points;
  double Xmin, Xmax, Ymin, Ymax;
};
std::optional<FarOff> FindFarOffPoints(std::span<const PointRecord> points);

}  // namespace dtm
