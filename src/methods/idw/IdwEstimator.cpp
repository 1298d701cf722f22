#include "methods/idw/IdwEstimator.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/ExactPower.h"
#include "base/Failure.h"
#include "base/FusedProducts.h"
#include "base/Guarded.h"
#include "grid/Neighbour.h"
#include "methods/idw/DistanceRanking.h"

namespace dtm {

namespace {

// The estimate of the points at(0) .. at(n - 1), nearest first. Taking
// them through `at` lets the sweep weigh a list in its ranked order
// without moving its entries first. The weights are the same bits with
// either kind of exact product P (ExactPower.h).
template <Products P, typename At>
DTM_LOOP_INLINE double EstimateRanked(std::size_t n, At at, double exponent, double zmin) {
  if (n == 0) return zmin;
  const double p = exponent;
  if (p > 0 && at(0).Distance == 0) {
    // Points on the node: their weight is unbounded, so the node takes
    // their mean elevation. Ranked nearest first, they lead the list.
    double sum = 0;
    size_t count = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const auto& e = at(k);
      if (e.Distance != 0) break;
      sum += e.Z;
      ++count;
    }
    return Finite(sum / static_cast<double>(count), "the mean elevation of the points on a node");
  }
  // The weighted mean as it stands, as long as every power and sum is finite.
  const PowerRule rule = RuleFor(p);
  double first = 0, second = 0;
  bool literal = true;
  for (std::size_t k = 0; k < n; ++k) {
    const auto& e = at(k);
    // With p < 0 a point on the node has an infinite power, so its terms
    // are 0: it weighs nothing, and the sums go on without it.
    if (p < 0 && e.Distance == 0) continue;
    double power = Weight<P>(rule, e.Distance);
    if (!std::isfinite(power) || power == 0) {
      literal = false;
      break;
    }
    first += e.Z / power;
    second += 1 / power;
  }
  if (literal && std::isfinite(first) && std::isfinite(second) && second != 0) {
    double value = first / second;
    if (std::isfinite(value)) return value;
  }
  // The powers overflow or underflow: weigh by (dRef / d)^p instead, with
  // dRef the nearest distance for p > 0 and the farthest for p < 0, so that
  // every weight lies in [0, 1] and the reference point weighs 1. The mean
  // is the same, without the overflow.
  double ref = p > 0 ? at(0).Distance : at(n - 1).Distance;
  if (ref == 0) {
    // p < 0 and every point on the node: all weigh alike.
    double sum = 0;
    for (std::size_t k = 0; k < n; ++k) sum += at(k).Z;
    return Finite(sum / static_cast<double>(n), "the mean elevation of a node");
  }
  first = 0;
  second = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const auto& e = at(k);
    double weight = Weight<P>(rule, ref / e.Distance);
    first += e.Z * weight;
    second += weight;
  }
  if (!(second > 0)) throw Failure("the weights of a node add up to zero");
  return Finite(Finite(first, "a weighted sum of elevations") / second, "the elevation of a node");
}

// EstimateRanked's copy for a processor with the fused multiply-add
// (FusedProducts.h).
template <typename At>
DTM_FUSED_TARGET double EstimateRankedFused(std::size_t n, At at, double exponent, double zmin) {
  return EstimateRanked<Products::Fused>(n, at, exponent, zmin);
}

template <typename At>
double EstimateWith(Products products, std::size_t n, At at, double exponent, double zmin) {
  return products == Products::Fused ? EstimateRankedFused(n, at, exponent, zmin)
                                     : EstimateRanked<Products::Split>(n, at, exponent, zmin);
}

// The weighted mean of a node whose order is known, when its literal sums
// hold: the same terms added in the same order as EstimateRanked adds them
// (first += z / power, second += 1 / power, nearest first), but each
// power, quotient and reciprocal taken beforehand for the whole list in
// gathering order, a vector at a time where they can be (Weights). Only
// the two sums depend on the order. Anything EstimateRanked would do
// otherwise (points on the node, powers that overflow, sums that are not
// finite) is left to it: false comes back.
template <Products P>
DTM_LOOP_INLINE bool LiteralSums(std::size_t n, const double* distance, const double* z, const std::uint32_t* order,
                                 const PowerRule& rule, IdwEstimator::Scratch& scratch, double& value) {
  const double p = rule.Exponent;
  if (p > 0 && distance[order[0]] == 0) return false;
  if (scratch.power.size() < n) {
    scratch.power.resize(n);
    scratch.share.resize(n);
    scratch.inverse.resize(n);
  }
  double* power = scratch.power.data();
  double* share = scratch.share.data();
  double* inverse = scratch.inverse.data();
  Weights(P, rule, {distance, n}, {power, n});
  for (std::size_t i = 0; i < n; ++i) {
    share[i] = z[i] / power[i];
    inverse[i] = 1 / power[i];
  }
  double first = 0, second = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = order[k];
    // With p < 0 a point on the node weighs nothing (EstimateRanked).
    if (p < 0 && distance[i] == 0) continue;
    if (!std::isfinite(power[i]) || power[i] == 0) return false;
    first += share[i];
    second += inverse[i];
  }
  if (!(std::isfinite(first) && std::isfinite(second) && second != 0)) return false;
  value = first / second;
  return std::isfinite(value);
}

template <Products P>
DTM_LOOP_INLINE double EstimateOrdered(std::size_t n, const double* distance, const double* z,
                                       const std::uint32_t* order, double exponent, double zmin,
                                       IdwEstimator::Scratch& scratch) {
  double value = 0;
  if (n > 0 && LiteralSums<P>(n, distance, z, order, RuleFor(exponent), scratch, value)) return value;
  struct Entry {
    double Distance, Z;
  };
  return EstimateRanked<P>(
      n, [=](std::size_t k) { return Entry{distance[order[k]], z[order[k]]}; }, exponent, zmin);
}

DTM_FUSED_TARGET double EstimateOrderedFused(std::size_t n, const double* distance, const double* z,
                                             const std::uint32_t* order, double exponent, double zmin,
                                             IdwEstimator::Scratch& scratch) {
  return EstimateOrdered<Products::Fused>(n, distance, z, order, exponent, zmin, scratch);
}

}  // namespace

double EstimateElevation(std::span<const Neighbour> ranked, double exponent, double zmin) {
  return EstimateWith(
      LoopProducts(), ranked.size(), [ranked](std::size_t k) -> const Neighbour& { return ranked[k]; }, exponent,
      zmin);
}

IdwEstimator::IdwEstimator(const Method& method, double zmin)
    : exponent_(method.exponent), zmin_(zmin), products_(LoopProducts()) {
  RequireValid(method);
}

NodeEstimate IdwEstimator::Estimate(const NodePoints& points) {
  const std::size_t n = points.count;
  if (n == 0) return {zmin_, false};
  const double* distance = points.distance.data();
  const double* z = points.z.data();
  if (order_.size() < n) order_.resize(n);
  std::uint32_t* order = order_.data();
  if (RankDistinct({distance, n}, order, products_)) {
    const double value = products_ == Products::Fused
                             ? EstimateOrderedFused(n, distance, z, order, exponent_, zmin_, scratch_)
                             : EstimateOrdered<Products::Split>(n, distance, z, order, exponent_, zmin_, scratch_);
    return {value, distance[order[0]] == 0};
  }
  // Equal distances, or a long list: the exchange sort's order, the
  // entries moved as it moves them. Only the distance and the elevation of
  // an entry take part in ranking and weighing.
  std::vector<Neighbour>& list = list_;
  list.resize(n);
  for (std::size_t k = 0; k < n; ++k) list[k] = {0, 0, z[k], 0, distance[k]};
  RankNeighbours(list);
  const Neighbour* entries = list.data();
  auto ranked = [entries](std::size_t k) -> const Neighbour& { return entries[k]; };
  return {EstimateWith(products_, n, ranked, exponent_, zmin_), entries[0].Distance == 0};
}

NodeEstimate IdwEstimator::EstimateRanked(std::span<const Neighbour> ranked) const {
  return {EstimateWith(
              products_, ranked.size(), [ranked](std::size_t k) -> const Neighbour& { return ranked[k]; },
              exponent_, zmin_),
          !ranked.empty() && ranked.front().Distance == 0};
}

}  // namespace dtm
