// The weighted elevation of one node from its ranked points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "LiteralGrid.h"
#include "grid/GridRun.h"
#include "methods/idw/IdwEstimator.h"
#include "base/Failure.h"

namespace dtm::testing {
namespace {

// Ranked entries from (distance, elevation) pairs, nearest first.
std::vector<Neighbour> Ranked(const std::vector<std::pair<double, double>>& entries) {
  std::vector<Neighbour> list;
  int32_t id = 0;
  // Ids count up from 1 in the order given and both coordinates stay 0, so the cases differ only
  // in distance and elevation.
  for (const auto& [distance, z] : entries) list.push_back({0, 0, z, ++id, distance});
  return list;
}

TEST(EstimateElevation, FollowsTheRulesOfTheWeightedMean) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> entries;
    int16_t exponent;
    double expected;
  };
  // A weight is one over the distance raised to the exponent. For {1, 10} and {3, 40}, exponent 2
  // gives weights 1 and 1/9, so (10 + 40/9) / (10/9) = 13, and exponent -1 gives 1 and 3, so 130 /
  // 4 = 32.5. In the rescaled case the two powers differ by a factor of 2, so (10 + 40/2) / 1.5 =
  // 20.
  const std::vector<Case> cases = {
      {"no points: Zmin", {}, 2, -3.25},
      {"no points, exponent 0: Zmin", {}, 0, -3.25},
      {"one point: its elevation", {{3.7, 12.34}}, 2, 12.34},
      {"one point, exponent -1", {{3.7, 12.34}}, -1, 12.34},
      {"one point, exponent 3", {{0.002, 12.34}}, 3, 12.34},
      {"exponent 0: the plain mean", {{1, 1}, {2, 2}, {3, 6}}, 0, 3},
      {"exponent 1", {{1, 10}, {3, 40}}, 1, 17.5},
      {"exponent 2", {{1, 10}, {3, 40}}, 2, 13},
      {"exponent -1: the farther point weighs more", {{1, 10}, {3, 40}}, -1, 32.5},
      {"points on the node, exponent 2: their mean", {{0, 10}, {0, 13}, {1, 100}}, 2, 11.5},
      {"a point on the node, exponent 0: counts like the others", {{0, 10}, {0, 13}, {1, 100}}, 0, 41},
      {"a point on the node, exponent -1: weighs nothing", {{0, 1000}, {5, 10}, {10, 40}}, -1, 30},
      {"every point on the node, exponent -1: their mean", {{0, 10}, {0, 20}, {0, 40}}, -1, 70.0 / 3},
      {"exponent 32767: the nearest point", {{1, 5}, {2, 9}}, 32767, 5},
      {"exponent 32767, every power underflows: the nearest point", {{0.5, 5}, {0.7, 9}}, 32767, 5},
      {"exponent -32767: the farthest point", {{1, 5}, {2, 9}}, -32767, 9},
      {"exponent -32768: the farthest point", {{1, 5}, {2, 9}}, -32768, 9},
      {"exponent 32767, two nearest at one distance: their mean", {{3, 5}, {3, 8}, {4, 100}}, 32767, 6.5},
      {"exponent 1000, both powers overflow: weights rescaled, half for the farther point",
       {{2.5, 10}, {2.5 * std::pow(2.0, 1.0 / 1000), 40}}, 1000, 20},
      {"exponent 1000, the far power overflows: the far point weighs next to nothing",
       {{1.5, 10}, {2.5, 40}}, 1000, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Neighbour> list = Ranked(c.entries);
    // No entry has the elevation -3.25, so that result can only be the fallback for an empty list.
    double value = EstimateElevation(list, c.exponent, -3.25);
    // The tolerance is relative above 1 and absolute below it, so an expected 0 would not demand
    // an exact match.
    EXPECT_NEAR(value, c.expected, 1e-12 * std::max(1.0, std::fabs(c.expected)));
  }
}

TEST(EstimateElevation, FailsWhenNoFiniteValueResults) {
  // Two elevations near the largest double: their sum overflows.
  std::vector<Neighbour> list = Ranked({{1, 1.7e308}, {2, 1.7e308}});
  // Exponent 0 weighs both points 1, so the sum is 3.4e308, past the largest double of about
  // 1.8e308, although the mean itself would fit.
  EXPECT_THROW(EstimateElevation(list, 0, 0), Failure);
}

TEST(EstimateElevation, SumsInRankOrderAsTheLiteralSumsDo) {
  // The DTM text shows two decimals, so an operation in another order
  // seldom shows there; compared to the last bit it always does.
  std::mt19937 rng(8080);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  std::uniform_real_distribution<double> unit(0, 1);
  for (int trial = 0; trial < 20000; ++trial) {
    std::vector<Neighbour> list;
    int count = pick(1, 30);
    double scale = std::pow(10.0, pick(-3, 4));
    for (int i = 0; i < count; ++i) {
      double distance = pick(0, 9) == 0 ? 0.0 : unit(rng) * scale;
      // Repeating the previous distance makes ties, which random doubles hardly ever give; the
      // first point has no predecessor to copy.
      if (i > 0 && pick(0, 5) == 0) distance = list.back().Distance;
      list.push_back({0, 0, pick(-100000, 100000) / 100.0, i + 1, distance});
    }
    // Stability keeps tied points in ascending Id order, so both estimates add them in one fixed
    // sequence.
    std::stable_sort(list.begin(), list.end(),
                     [](const Neighbour& a, const Neighbour& b) { return a.Distance < b.Distance; });
    // About a quarter of the trials draw from the whole int16_t range, where powers overflow or
    // underflow.
    int16_t exponent = static_cast<int16_t>(pick(0, 3) == 0 ? pick(-32768, 32767) : pick(-4, 6));
    double expected = LiteralEstimate(list, exponent, -1);
    try {
      double value = EstimateElevation(list, exponent, -1);
      ASSERT_EQ(value, expected) << "trial " << trial << ", exponent " << exponent;
    } catch (const Failure& f) {
      // A failure is accepted only where the literal estimate is not finite either.
      ASSERT_FALSE(std::isfinite(expected)) << "trial " << trial << ": " << f.what();
    }
  }
}

}  // namespace
}  // namespace dtm::testing
