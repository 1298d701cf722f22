#include "grid/Distances.h"

#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>

#include "base/ExactPower.h"
#include "base/Failure.h"
#include "base/FusedProducts.h"
#include "grid/Neighbour.h"

namespace dtm {

namespace {

std::string CoordinateText(double value) {
  std::ostringstream text;
  text.precision(17);
  text << value;
  return text.str();
}

// Sets the distances of the entries in order, and stops at the first that
// cannot be computed: gives its index, or the list's size when there is
// none.
template <Products P>
DTM_LOOP_INLINE std::size_t MeasureWith(std::span<Neighbour> list, double nodeX, double nodeY) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    Neighbour& entry = list[i];
    const double dx = entry.X - nodeX;
    const double dy = entry.Y - nodeY;
    const double sum = ExactSquare<P>(dx) + ExactSquare<P>(dy);
    if (!std::isfinite(sum)) return i;
    entry.Distance = std::sqrt(sum);
  }
  return list.size();
}

// The same squares either way (ExactPower.h); this copy is for a processor
// with the instruction (FusedProducts.h).
DTM_FUSED_TARGET std::size_t MeasureFused(std::span<Neighbour> list, double nodeX, double nodeY) {
  return MeasureWith<Products::Fused>(list, nodeX, nodeY);
}

[[noreturn]] void Unmeasurable(const Neighbour& entry, double nodeX, double nodeY) {
  const std::string what = "The distance of point " + std::to_string(entry.Id) + " (" + CoordinateText(entry.X) +
                           ", " + CoordinateText(entry.Y) + ") from the node (" + CoordinateText(nodeX) + ", " +
                           CoordinateText(nodeY) + ")";
  if (!std::isfinite(entry.X) || !std::isfinite(entry.Y) || !std::isfinite(nodeX) || !std::isfinite(nodeY)) {
    throw Failure(what + " cannot be computed: a coordinate is not a finite number.");
  }
  throw Failure(what + " is too large to compute: the coordinates are too far apart.");
}

}  // namespace

void MeasureDistances(std::span<Neighbour> list, double nodeX, double nodeY) {
  const std::size_t failed = LoopProducts() == Products::Fused ? MeasureFused(list, nodeX, nodeY)
                                                               : MeasureWith<Products::Split>(list, nodeX, nodeY);
  if (failed < list.size()) Unmeasurable(list[failed], nodeX, nodeY);
}

}  // namespace dtm
