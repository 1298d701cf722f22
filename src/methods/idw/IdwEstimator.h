#pragma once
// Inverse-distance weighting, the grid's own method: a node's elevation is
// the mean of the elevations of the points in its block of cells, each
// weighed by 1 / d^p, summed nearest first (DistanceRanking.h).
//
// Its life in a run: prepared once from the run's Method (the constructor
// checks it and picks the exact products, FusedProducts.h), copied to each
// thread that computes nodes, asked for one node after another (Estimate),
// and done when the copy goes: it holds nothing but its scratch arrays.
#include <cstdint>
#include <span>
#include <vector>

#include "base/ExactPower.h"
#include "methods/Method.h"
#include "grid/Neighbour.h"
#include "methods/NodePoints.h"

namespace dtm {

class IdwEstimator {
 public:
  // Throws Failure for a method it cannot run (RequireValid).
  IdwEstimator(const Method& method, double zmin);

  // The estimate of a node from its points in gathering order. A short
  // list of distinct distances, the usual node, is only given its order
  // (RankDistinct), which the sums then follow; any other is ranked as
  // RankNeighbours ranks it. Throws Failure when no finite value results.
  NodeEstimate Estimate(const NodePoints& points);

  // The same from a list ranked already (the node the window follows).
  NodeEstimate EstimateRanked(std::span<const Neighbour> ranked) const;

  // The arrays a node's weights are taken in, a vector at a time.
  struct Scratch {
    std::vector<double> power, share, inverse;
  };

 private:
  double exponent_, zmin_;
  Products products_;  // chosen once a run
  std::vector<std::uint32_t> order_;
  std::vector<Neighbour> list_;
  Scratch scratch_;
};

// The weighted elevation of a node from its ranked points: Zmin when there
// are none; the mean of the points on the node when some lie on it and the
// exponent is above 0; otherwise the inverse-distance weighted mean, summed
// in rank order, rescaled when the literal powers overflow or underflow.
// Throws Failure when no finite value results.
double EstimateElevation(std::span<const Neighbour> ranked, double exponent, double zmin);

}  // namespace dtm
