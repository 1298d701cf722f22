#pragma once
// Leave-one-out cross-validation: every point's elevation estimated at its
// own place from the other points, by the rule a grid node is estimated
// with, for one or more exponents.
#include <cstdint>
#include <vector>

#include "dtmgrid/Database.h"
#include "dtmgrid/Progress.h"

namespace dtmgrid {

struct ValidateRequest {
  std::vector<double> exponents = {2};
  int32_t block = 4;
  int threads = 0;
  bool keepEstimates = false;  // the estimate of every point for every exponent
};

// The figures of one exponent; residual = estimate - elevation.
struct ValidationFigures {
  double exponent = 0;
  int64_t estimated = 0;     // points with another point in their block
  int64_t notEstimated = 0;  // points alone in their block
  double meanError = 0, meanAbsoluteError = 0, rmse = 0;
  double largestError = 0;   // the largest absolute residual
  int32_t largestPoint = 0;  // the point number it belongs to
  double rSquared = 0;       // 1 - SS_res / SS_tot; not finite when undefined
};

struct ValidateResult {
  std::vector<ValidationFigures> figures;  // one per exponent, in request order
  // With keepEstimates: estimates[i * exponents.size() + e] for the i-th
  // point in database order; estimated[i] is 0 for a point alone in its block.
  std::vector<double> estimates;
  std::vector<uint8_t> estimated;
  // The exponent with the smallest RMSE (the first among equals).
  double bestExponent = 0;
};

// The figures are the same for any thread count. Throws Failure naming the
// point and the exponent when an estimate has no finite value, UsageError
// for no exponent or one out of range, Cancelled.
ValidateResult Validate(const Database& database, const ValidateRequest& request, Progress& progress);

}  // namespace dtmgrid
