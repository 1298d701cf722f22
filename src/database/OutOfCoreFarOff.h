#pragma once
// The far-off points of a survey that is never held whole (FarOffPoints.h
// says what they are): the same points and the same extent of the others
// as FindFarOffPoints finds over the whole survey, from points that come in
// any order and grouping, each with its index in the survey. The sample
// that tells the bulk is taken at the same indexes, so the survey's size
// must be known first.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "database/FarOffPoints.h"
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
    double Xmin = 0, Xmax = 0, Ymin = 0, Ymax = 0;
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

}  // namespace dtm
