#pragma once
// The methods of the grid run, registered in one place: Methods.cpp names
// each, checks its parameters and says which neighbourhood it reads; the
// Estimator below lists their estimators. The grid run visits the variant
// once per band of nodes, outside the node loop, so each method's node
// loop is compiled for it alone, as fast as if it were the only one.
#include <variant>

#include "methods/Method.h"
#include "methods/idw/IdwEstimator.h"

namespace dtm {

// One estimator a method, each with the same three steps: prepared from
// the run's Method and Zmin (its constructor), Estimate(NodePoints) for a
// node, done when it goes.
using Estimator = std::variant<IdwEstimator>;

// The estimator of `method`, prepared for a run whose empty nodes take
// `zmin`. Throws Failure for parameters the method does not take.
Estimator PrepareEstimator(const Method& method, double zmin);

}  // namespace dtm
