// The triangulation methods on surfaces whose values are known: a plane
// (which tin and natural reproduce), the nearest place, the hull's outside,
// places surveyed twice, and the grid run over them on any thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "database/PointRecord.h"
#include "methods/tin/DelaunaySurface.h"
#include "methods/tin/SurfaceGrid.h"

namespace dtm {
namespace {

constexpr double kEast = 1754000, kNorth = 5921000;

// z = a x + b y + c over eastings and northings of a real survey, with c
// such that the elevations are a site's (a few hundred metres): taken as
// z0 + a (x - kEast) + b (y - kNorth), whose differences are exact, since
// a x alone, some millions, would already be rounded by 1e-9.
struct Plane {
  double a, b, z0;
  double At(double x, double y) const { return z0 + a * (x - kEast) + b * (y - kNorth); }
};
Plane SitePlane(double a, double b, double z0) { return {a, b, z0}; }

// Scattered points over a 100 m square, the four corners among them (so
// the hull is the square), on `plane`.
std::vector<PointRecord> ScatteredOn(const Plane& plane, int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> along(0, 100);
  std::vector<PointRecord> points;
  auto add = [&](double x, double y) {
    points.push_back({static_cast<int32_t>(points.size() + 1), x, y, plane.At(x, y), 0, 0});
  };
  for (double dx : {0.0, 100.0})
    for (double dy : {0.0, 100.0}) add(kEast + dx, kNorth + dy);
  for (int i = 0; i < count; ++i) add(kEast + along(random), kNorth + along(random));
  return points;
}

using Query = std::optional<double> (SurfaceCursor::*)(double, double);

struct PlaneCase {
  const char* name;
  Query query;
};

class PlaneTest : public ::testing::TestWithParam<PlaneCase> {};

TEST_P(PlaneTest, GivesThePlaneInsideTheHullAndNothingOutside) {
  const Plane plane = SitePlane(0.37, -1.25, 412.5);
  const std::vector<PointRecord> points = ScatteredOn(plane, 400, 7);
  const DelaunaySurface surface(points);
  SurfaceCursor cursor(surface);
  // A lattice of queries over the square and beyond it by 10 m a side,
  // including the corners and the edges of the hull.
  int inside = 0, outside = 0;
  for (int i = -10; i <= 110; i += 2) {
    for (int j = -10; j <= 110; j += 2) {
      const double x = kEast + i * 1.0 + 0.25 * (j % 3 == 0), y = kNorth + j;
      const std::optional<double> z = (cursor.*GetParam().query)(x, y);
      const bool inHull = x >= kEast && x <= kEast + 100 && y >= kNorth && y <= kNorth + 100;
      ASSERT_EQ(z.has_value(), inHull) << "at " << x - kEast << ", " << y - kNorth;
      if (!inHull) {
        ++outside;
        continue;
      }
      ++inside;
      EXPECT_NEAR(*z, plane.At(x, y), 1e-9) << "at " << x - kEast << ", " << y - kNorth;
    }
  }
  EXPECT_GT(inside, 2000);
  EXPECT_GT(outside, 1000);
}

INSTANTIATE_TEST_SUITE_P(Methods, PlaneTest,
                         ::testing::Values(PlaneCase{"tin", &SurfaceCursor::Linear},
                                           PlaneCase{"natural", &SurfaceCursor::Natural}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NearestPlace, IsTheNearestPointsElevationAndTiesGoToTheFirstGiven) {
  const std::vector<PointRecord> points = ScatteredOn({0, 0, 0}, 300, 11);
  std::vector<PointRecord> shaped = points;
  for (size_t i = 0; i < shaped.size(); ++i) shaped[i].Z = static_cast<double>(i) * 0.5 + 3;
  const DelaunaySurface surface(shaped);
  SurfaceCursor cursor(surface);
  std::mt19937 random(5);
  std::uniform_real_distribution<double> along(0, 100);
  for (int k = 0; k < 2000; ++k) {
    const double x = kEast + along(random), y = kNorth + along(random);
    size_t best = 0;
    double bestSquare = INFINITY;
    for (size_t i = 0; i < shaped.size(); ++i) {
      const double dx = shaped[i].X - kEast - (x - kEast), dy = shaped[i].Y - kNorth - (y - kNorth);
      if (dx * dx + dy * dy < bestSquare) bestSquare = dx * dx + dy * dy, best = i;
    }
    ASSERT_EQ(cursor.Nearest(x, y), shaped[best].Z) << "at " << x - kEast << ", " << y - kNorth;
  }
  // Four places at the corners of a square, the query at its centre: all
  // four are as near, and the first given wins, wherever the walk starts.
  const std::vector<PointRecord> square{{1, 10, 0, 4, 0, 0}, {2, 0, 0, 1, 0, 0}, {3, 0, 10, 2, 0, 0},
                                        {4, 10, 10, 3, 0, 0}};
  const DelaunaySurface tie(square);
  for (double start : {0.5, 9.5}) {
    SurfaceCursor walk(tie);
    walk.Nearest(start, start);
    EXPECT_EQ(walk.Nearest(5, 5), 4.0);
  }
  SurfaceCursor outside(tie);
  EXPECT_EQ(outside.Nearest(-1, 5), std::nullopt);
}

TEST(Duplicates, ArePlacesWithTheMeanElevation) {
  // The corner (0, 0) surveyed three times; (10, 10) once.
  const std::vector<PointRecord> points{{1, 0, 0, 1, 0, 0},   {2, 10, 0, 0, 0, 0},  {3, 0, 0, 2.5, 0, 0},
                                        {4, 0, 10, 0, 0, 0},  {5, 10, 10, 0, 0, 0}, {6, 0, 0, 4.5, 0, 0}};
  const DelaunaySurface surface(points);
  EXPECT_EQ(surface.Figures().points, 6);
  EXPECT_EQ(surface.Figures().places, 4);
  EXPECT_EQ(surface.Figures().duplicates, 2);
  EXPECT_EQ(surface.Figures().triangles, 2);
  SurfaceCursor cursor(surface);
  EXPECT_EQ(cursor.Linear(0, 0), 8.0 / 3);
  EXPECT_EQ(cursor.Natural(0, 0), 8.0 / 3);
  EXPECT_EQ(cursor.Nearest(1, 1), 8.0 / 3);
}

TEST(Surface, OnOneLineHasNoInside) {
  const std::vector<PointRecord> line{{1, 0, 0, 1, 0, 0}, {2, 5, 5, 2, 0, 0}, {3, 10, 10, 3, 0, 0}};
  const DelaunaySurface surface(line);
  EXPECT_FALSE(surface.HasArea());
  SurfaceCursor cursor(surface);
  EXPECT_EQ(cursor.Linear(5, 5), std::nullopt);
  EXPECT_EQ(cursor.Natural(2, 2), std::nullopt);
  EXPECT_EQ(cursor.Nearest(5, 5), std::nullopt);
}

// Keeps every value and flag a run delivers.
class KeptNodes : public GridSink {
 public:
  std::vector<double> values;
  std::vector<uint8_t> empty;
  int64_t first = 0;
  bool committed = false;
  void Begin(const GridShape&, int64_t firstNode, int64_t) override { first = firstNode; }
  void Values(int64_t node, std::span<const double> v, std::span<const uint8_t> e) override {
    EXPECT_EQ(node, first + static_cast<int64_t>(values.size()));
    values.insert(values.end(), v.begin(), v.end());
    empty.insert(empty.end(), e.begin(), e.end());
  }
  void Commit() override { committed = true; }
  void Abandon() noexcept override {}
};

TEST(SurfaceGrid, GivesEveryNodeOnceTheSameOnAnyThreadsEmptyOutsideAsZmin) {
  const Plane plane = SitePlane(0.02, 0.05, 100);
  std::vector<PointRecord> points = ScatteredOn(plane, 3000, 3);
  const DelaunaySurface surface(points);
  // Nodes every 1.5 m from 20 m west of the square: the west nodes lie
  // outside the hull.
  GridShape grid;
  grid.Nr = 61;
  grid.Nc = 81;
  grid.Xmin = kEast - 20;
  grid.Ymax = kNorth + 100;
  grid.Dx = 1.5;
  grid.Dy = 1.5;
  grid.Zmin = -7;
  grid.NodeCount = int64_t{grid.Nr} * grid.Nc;
  for (SurfaceRule rule : {SurfaceRule::Linear, SurfaceRule::Natural, SurfaceRule::Nearest}) {
    std::vector<KeptNodes> runs(3);
    const int threads[] = {1, 4, 13};
    for (size_t r = 0; r < runs.size(); ++r) {
      GridSink* sinks[] = {&runs[r]};
      SinkSet set(sinks);
      const GridFigures figures = RunSurfaceGrid(surface, rule, grid, 1, grid.NodeCount, threads[r], set);
      EXPECT_EQ(figures.nodes, grid.NodeCount);
      EXPECT_TRUE(runs[r].committed);
      int64_t empties = 0;
      for (int64_t k = 0; k < grid.NodeCount; ++k) {
        const int32_t column = static_cast<int32_t>(k % grid.Nc) + 1;
        const double x = grid.Xmin + (column - 1) * grid.Dx;
        const bool out = x < kEast;
        ASSERT_EQ(runs[r].empty[static_cast<size_t>(k)] != 0, out) << "node " << k + 1;
        if (out) {
          EXPECT_EQ(runs[r].values[static_cast<size_t>(k)], grid.Zmin);
          ++empties;
        }
      }
      EXPECT_EQ(figures.emptyBlocks, empties);
    }
    EXPECT_EQ(runs[0].values, runs[1].values);
    EXPECT_EQ(runs[0].values, runs[2].values);
  }
  // A band of rows gives the whole run's values for its nodes.
  KeptNodes whole, band;
  GridSink* wholeSinks[] = {&whole};
  GridSink* bandSinks[] = {&band};
  SinkSet wholeSet(wholeSinks), bandSet(bandSinks);
  RunSurfaceGrid(surface, SurfaceRule::Natural, grid, 1, grid.NodeCount, 3, wholeSet);
  RunSurfaceGrid(surface, SurfaceRule::Natural, grid, 10 * grid.Nc + 1, 20 * grid.Nc, 2, bandSet);
  EXPECT_EQ(band.values, std::vector<double>(whole.values.begin() + 10 * grid.Nc, whole.values.begin() + 20 * grid.Nc));
}

}  // namespace
}  // namespace dtm
