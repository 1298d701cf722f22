#pragma once
// Leave-one-out cross-validation of the grid's interpolation: every point's
// elevation estimated at its own easting and northing from the other points,
// by the rule a grid node is estimated with, so the figures say how well the
// grid of a cell size and an exponent would have predicted a point that was
// not surveyed.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "dtmgrid/Progress.h"
#include "grid/GridNode.h"
#include "grid/GridSink.h"
#include "methods/Method.h"

namespace dtm {

struct Neighbour;
class PointDatabase;

// The grid node nearest to (x, y): on each axis the nearer of the two nodes
// around it, measured to the node coordinates every grid run uses, a tie
// going to the western column and the northern row; kept within the grid.
GridNode NearestNode(const GridShape& grid, double x, double y);

// The points of the block of cells around `node` (`block` cells on a side,
// NeighbourGathering.h) in the order GatherNeighbours gives them, without
// the record at body index `leaveOut` (any index outside the body leaves
// nothing out).
void GatherBlockWithout(const PointDatabase& db, GridNode node, int32_t nr, int32_t nc, std::size_t leaveOut,
                        std::vector<Neighbour>& list, int32_t block = 4);

// The estimate at (x, y) by the rule of a grid node, with (x, y) in the
// node's place: the block of the node nearest to (x, y), the record
// `leaveOut` left out, distances from (x, y), ranked as the grid ranks them,
// weighted with `exponent`. Zmin when the block holds no other point. At a
// node's own coordinates with nothing left out it is that node's estimate.
double EstimateAtPosition(const PointDatabase& db, const GridShape& grid, double x, double y, double exponent,
                          std::size_t leaveOut = SIZE_MAX, int32_t block = 4);

// The figures of one exponent over the points that could be estimated.
// Residual = estimate - elevation.
struct ValidationFigures {
  double exponent = 0;
  int64_t estimated = 0;     // points with another point in their block
  int64_t notEstimated = 0;  // points alone in their block: no residual at all
  double meanError = 0, meanAbsoluteError = 0, rmse = 0;
  double largestError = 0;   // the largest absolute residual
  std::size_t largestAt = 0; // its body index (the first among equals)
  int32_t largestPoint = 0;  // its point number
  // 1 - SS_res / SS_tot; not finite when the estimated points share one
  // elevation (SS_tot = 0) or none was estimated.
  double rSquared = 0;
};

struct ValidationRequest {
  const PointDatabase& database;
  GridShape grid;
  std::vector<double> exponents;
  int threads = 0;  // 0: all cores
  // Keep every point's estimate for every exponent (for a residuals file).
  bool keepEstimates = false;
  // The method whose estimates are compared: its kind and its block; the
  // exponents above take the place of its exponent, one after another.
  Method method{};
};

struct ValidationResult {
  std::vector<ValidationFigures> figures;  // one per exponent, in request order
  // With keepEstimates: estimates[i * exponents + e] for body index i;
  // estimated[i] is 0 for a point alone in its block.
  std::vector<double> estimates;
  std::vector<uint8_t> estimated;
};

// Hears how many points are done, from the calling thread; false stops the
// work, which then throws Cancelled.
using ValidationProgress = std::function<bool(uint64_t done, uint64_t total)>;

// Every point of the database estimated from the others, once gathered and
// ranked for all exponents. The points are split over threads in fixed
// chunks and the figures summed in body order afterwards, so they are the
// same for any thread count. Throws Failure naming the point and the
// exponent when an estimate has no finite value.
ValidationResult CrossValidate(const ValidationRequest& request, const ValidationProgress& progress = {});

// The same, reporting the points done as the phase `phase` of `progress`.
ValidationResult CrossValidate(const ValidationRequest& request, dtmgrid::Progress& progress, const std::string& phase);

// The figures of one exponent from the estimates, summed in body order.
ValidationFigures FiguresOf(std::span<const double> estimates, std::size_t stride, std::size_t column,
                            std::span<const uint8_t> estimated, const PointDatabase& db, double exponent);

}  // namespace dtm
