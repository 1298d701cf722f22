// Volumes between surfaces whose volumes are known exactly (a cone, a
// paraboloid, a sloping plane over a level base; two surveys of one
// stockpile), with and without boundary polygons; the prism sum
// converging as the cell shrinks; and the control check's figures.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "base/Failure.h"
#include "gis/ControlCheck.h"
#include "gis/Volume.h"

namespace dtm::testing {
namespace {

using Height = std::function<double(double x, double y)>;

// `f` on the nodes of a grid whose cells cover [west, east] x [south, north]
// with cells of `cell`, each node at its cell's centre.
NodeSurface SampledSurface(const Height& f, double west, double south, double east, double north, double cell) {
  NodeSurface s;
  s.columns = static_cast<int32_t>(std::lround((east - west) / cell));
  s.rows = static_cast<int32_t>(std::lround((north - south) / cell));
  s.dx = s.dy = cell;
  s.west = west + cell / 2, s.north = north - cell / 2;
  s.source = "sampled";
  for (int32_t r = 0; r < s.rows; ++r)
    for (int32_t c = 0; c < s.columns; ++c) s.z.push_back(f(s.X(c), s.Y(r)));
  return s;
}

constexpr double kPi = std::numbers::pi;
constexpr double kR = 10, kH = 6;

double Cone(double x, double y) { return std::max(0.0, kH * (1 - std::hypot(x, y) / kR)); }
double Paraboloid(double x, double y) { return std::max(0.0, kH * (1 - (x * x + y * y) / (kR * kR))); }
double SlopingPlane(double x, double y) { return 5 + 0.2 * x - 0.1 * y; }  // 1.4 and above on the grids

BoundaryPolygon PolygonRing(std::vector<std::pair<double, double>> points, const std::string& name = "p") {
  BoundaryPolygon p;
  p.name = name;
  points.push_back(points.front());
  p.area = RingArea(points);
  p.rings.push_back(points);
  return p;
}
BoundaryPolygon WithHole(BoundaryPolygon outer, std::vector<std::pair<double, double>> hole) {
  hole.push_back(hole.front());
  outer.area -= RingArea(hole);
  outer.rings.push_back(hole);
  return outer;
}

struct ExactVolume {
  const char* name;
  Height f;
  double volume;  // of f above the level 0, over the grid's cells [-12, 12]^2
};

// The volume above level 0 is cut when the level is TOP.
double CutAboveZero(const Height& f, double cell, const std::vector<BoundaryPolygon>& polygons = {}) {
  const NodeSurface base = SampledSurface(f, -12, -12, 12, 12, cell);
  const VolumeOutcome o = MeasureVolumes(base, nullptr, 0.0, polygons, nullptr);
  EXPECT_EQ(o.total.fill, 0);
  return o.total.cut;
}

TEST(Volume, AnalyticSurfacesConvergeToTheirExactVolumes) {
  const std::vector<ExactVolume> cases{
      {"cone", Cone, kPi * kR * kR * kH / 3},
      {"paraboloid", Paraboloid, kPi * kR * kR * kH / 2},
  };
  // The relative error stays within 2e-3 h^2 at every cell h: the prism
  // sum is the midpoint rule, second order. It does not fall at every
  // step, as the rim's circle meets the nodes differently on each grid.
  for (const ExactVolume& c : cases) {
    SCOPED_TRACE(c.name);
    double coarsest = 0, finest = 0;
    for (double cell : {3.0, 2.0, 1.5, 1.0, 0.75, 0.5, 0.25, 0.125}) {
      const double error = std::abs(CutAboveZero(c.f, cell) - c.volume) / c.volume;
      EXPECT_LT(error, 2e-3 * cell * cell) << "cell " << cell;
      if (coarsest == 0) coarsest = error;
      finest = error;
    }
    EXPECT_LT(finest, 1e-6);
    EXPECT_LT(finest, coarsest / 1000);
  }
  // Linear: the prism sum is exact on any cell.
  for (double cell : {3.0, 1.0, 0.125})
    EXPECT_NEAR(CutAboveZero(SlopingPlane, cell), 24 * 24 * SlopingPlane(0, 0), 1e-9 * 24 * 24 * 5);
}

TEST(Volume, TheAreasOfCutFillAndTheWholeAddUp) {
  // The plane crosses 5 along y = 2 x: the level is above it on one side,
  // below on the other, and on the whole as high as the plane.
  const NodeSurface base = SampledSurface(SlopingPlane, -12, -12, 12, 12, 0.25);
  const VolumeOutcome o = MeasureVolumes(base, nullptr, 5.0, {}, nullptr);
  EXPECT_DOUBLE_EQ(o.total.area, 24 * 24);
  EXPECT_NEAR(o.total.cutArea + o.total.fillArea, o.total.area, 1e-9);
  EXPECT_NEAR(o.total.Net(), 24 * 24 * (5 - SlopingPlane(0, 0)), 1e-9);
  EXPECT_GT(o.total.fill, 0);
  EXPECT_GT(o.total.cut, 0);
}

TEST(Volume, BoundariesSquareAndPolygonWithAHole) {
  // A square on cell edges and a square with a hole: the plane's volume
  // over a region is its area times the plane at the region's centroid.
  const double cell = 0.25;
  const BoundaryPolygon square = PolygonRing({{-4, -4}, {6, -4}, {6, 6}, {-4, 6}}, "square");
  const BoundaryPolygon holed = WithHole(PolygonRing({{-10, -10}, {10, -10}, {10, 10}, {-10, 10}}, "holed"),
                                         {{2, 2}, {6, 2}, {6, 6}, {2, 6}});
  const NodeSurface base = SampledSurface(SlopingPlane, -12, -12, 12, 12, cell);
  const VolumeOutcome o = MeasureVolumes(base, nullptr, 0.0, {square, holed}, nullptr);
  ASSERT_EQ(o.polygons.size(), 2u);
  EXPECT_NEAR(o.polygons[0].cut, 100 * SlopingPlane(1, 1), 1e-9);
  EXPECT_DOUBLE_EQ(o.polygons[0].area, 100);
  EXPECT_NEAR(o.polygons[1].cut, 400 * SlopingPlane(0, 0) - 16 * SlopingPlane(4, 4), 1e-9);
  EXPECT_DOUBLE_EQ(o.polygons[1].area, 384);
  EXPECT_DOUBLE_EQ(o.polygons[1].polygonArea, 384);
  // The total counts a node in both once: the union is the big square less
  // the part of the hole outside the small square.
  EXPECT_DOUBLE_EQ(o.total.area, 400 - 16 + 16);
}

TEST(Volume, APolygonOffTheGridConverges) {
  // A triangle with a square hole, edges across cells; the cone inside.
  const BoundaryPolygon triangle = WithHole(PolygonRing({{-9, -7}, {8, -6}, {-1, 9.3}}), {{-1, -1}, {1.5, -1}, {1.5, 1.5}, {-1, 1.5}});
  // The fine sum as the truth, the coarse ones approaching it.
  const double truth = CutAboveZero(Cone, 1.0 / 64, {triangle});
  double previous = INFINITY;
  for (double cell : {1.0, 0.25, 1.0 / 16}) {
    const double error = std::abs(CutAboveZero(Cone, cell, {triangle}) - truth) / truth;
    EXPECT_LT(error, previous) << "cell " << cell;
    previous = error;
  }
  EXPECT_LT(previous, 2e-3);
}

TEST(Volume, TwoSurveysOfOneStockpileOnDifferentGrids) {
  // The same ground, the pile 6 then 8.5 high: the difference is
  // pi R^2 (8.5 - 6) / 2. The later survey on a finer grid, shifted.
  auto pile = [](double h) {
    return [h](double x, double y) { return 100 + std::max(0.0, h * (1 - (x * x + y * y) / (kR * kR))); };
  };
  const double exact = kPi * kR * kR * 2.5 / 2;
  double previous = INFINITY;
  double cutBefore = INFINITY;
  for (double cell : {1.0, 0.5, 0.25, 0.125}) {
    const NodeSurface may = SampledSurface(pile(6), -13, -13, 13, 13, cell * 2);
    const NodeSurface june = SampledSurface(pile(8.5), -12.3, -12.1, 11.7, 11.9, cell);
    const VolumeOutcome o = MeasureVolumes(may, &june, std::nullopt, {}, nullptr);
    EXPECT_TRUE(o.grid.onTop);
    EXPECT_EQ(o.total.uncoveredNodes, 0);
    const double error = std::abs(o.total.fill - exact) / exact;
    EXPECT_LT(error, previous);
    previous = error;
    // The coarse survey taken bilinearly across the pile's rim rises a
    // little above the ground outside it: a cut that vanishes with the cell.
    EXPECT_LT(o.total.cut, cutBefore);
    cutBefore = o.total.cut;
  }
  EXPECT_LT(previous, 1e-3);
  EXPECT_LT(cutBefore, 1e-3 * exact);
}

TEST(Volume, EmptyNodesAreUncoveredNeverZeroDepth) {
  NodeSurface base = SampledSurface([](double, double) { return 10.0; }, 0, 0, 10, 10, 1);
  NodeSurface top = base;
  for (double& z : top.z) z = 12;
  base.z[5] = NAN;  // an empty node of BASE
  top.z[50] = NAN;  // and one of TOP
  std::vector<double> written;
  const VolumeOutcome o = MeasureVolumes(base, &top, std::nullopt, {}, nullptr,
                                         [&](int32_t, std::span<const double> row) {
                                           written.insert(written.end(), row.begin(), row.end());
                                         });
  EXPECT_EQ(o.total.uncoveredNodes, 2);
  EXPECT_DOUBLE_EQ(o.total.uncoveredArea, 2);
  EXPECT_DOUBLE_EQ(o.total.fill, 98 * 2);
  EXPECT_DOUBLE_EQ(o.total.area, 98);
  ASSERT_EQ(written.size(), 100u);
  EXPECT_TRUE(std::isnan(written[5]) && std::isnan(written[50]));
  EXPECT_EQ(written[0], 2);
}

TEST(Volume, SurfacesThatDoNotMeetAreRefused) {
  const NodeSurface a = SampledSurface(SlopingPlane, 0, 0, 10, 10, 1);
  const NodeSurface b = SampledSurface(SlopingPlane, 20, 0, 30, 10, 1);
  EXPECT_THROW(MeasureVolumes(a, &b, std::nullopt, {}, nullptr), Failure);
  // A boundary beside the surface.
  EXPECT_THROW(MeasureVolumes(a, nullptr, 0.0, {PolygonRing({{50, 50}, {60, 50}, {60, 60}})}, nullptr), Failure);
  NodeSurface empty = a;
  for (double& z : empty.z) z = NAN;
  EXPECT_THROW(MeasureVolumes(a, &empty, std::nullopt, {}, nullptr), Failure);
}

TEST(ControlCheck, KnownOffsetsOnAPlaneGiveTheirFigures) {
  NodeSurface surface = SampledSurface(SlopingPlane, 0, 0, 20, 20, 0.5);
  surface.z[0] = NAN;  // the north-west node empty
  const std::vector<double> offsets{0.1, -0.2, 0.3, 0.0, -0.05};
  std::vector<ControlPoint> points;
  for (size_t i = 0; i < offsets.size(); ++i) {
    const double x = 3.3 + 2.7 * i, y = 15.1 - 2.2 * i;  // between nodes
    points.push_back({static_cast<int32_t>(i + 1), x, y, SlopingPlane(x, y) + offsets[i]});
  }
  points.push_back({90, 40, 5, 1});                            // outside
  points.push_back({91, surface.X(0.2), surface.Y(0.3), 1});  // beside the empty node
  const ControlFigures f = CheckControl(surface, points);
  EXPECT_EQ(f.checked, 5);
  EXPECT_EQ(f.notChecked, 2);
  double sum = 0, squares = 0;
  for (size_t i = 0; i < offsets.size(); ++i) {
    EXPECT_NEAR(f.points[i].residual, -offsets[i], 1e-12);
    sum -= offsets[i], squares += offsets[i] * offsets[i];
  }
  EXPECT_NEAR(f.mean, sum / 5, 1e-12);
  EXPECT_NEAR(f.rmse, std::sqrt(squares / 5), 1e-12);
  EXPECT_NEAR(f.accuracy95, 1.96 * std::sqrt(squares / 5), 1e-12);
  EXPECT_NEAR(f.largest, -0.3, 1e-12);
  EXPECT_EQ(f.largestId, 3);
  EXPECT_EQ(f.points[5].why, "outside the surface");
  EXPECT_EQ(f.points[6].why, "on an empty node");
}

}  // namespace
}  // namespace dtm::testing
