// Leave-one-out estimates against a literal reading of the rule: for each
// point the nearest node found by looking at every node, the block's points
// found by scanning the whole body for each candidate cell, the point
// itself skipped, distances squared with the general power function, the
// exchange sort and the weighted mean term by term.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "GridFixtures.h"
#include "LiteralGrid.h"
#include "RandomSurvey.h"
#include "database/PointDatabase.h"
#include "grid/CrossValidation.h"
#include "methods/idw/DistanceRanking.h"
#include "base/Power.h"
#include "grid/GridRun.h"

namespace dtm::testing {
namespace {

// On each axis the node whose coordinate lies nearest, the first (west,
// north) of equals, found by looking at every node.
GridNode LiteralNearestNode(const GridShape& g, double x, double y) {
  // Starts at the north-west node and moves on only for a strictly smaller distance, so of two
  // equally near nodes the first one stays. A position outside the grid ends on the nearest edge.
  GridNode best{1, 1};
  double bestX = std::fabs(x - g.Xmin), bestY = std::fabs(y - g.Ymax);
  for (int32_t c = 2; c <= g.Nc; ++c) {
    double d = std::fabs(x - ((c - 1) * g.Dx + g.Xmin));
    if (d < bestX) {
      bestX = d;
      best.Column = c;
    }
  }
  for (int32_t r = 2; r <= g.Nr; ++r) {
    // Rows count downwards from Ymax, so y falls as r grows, while x rises with the column.
    double d = std::fabs(y - (g.Ymax - (r - 1) * g.Dy));
    if (d < bestY) {
      bestY = d;
      best.Row = r;
    }
  }
  return best;
}

// The ranked points of point `self`'s block without it; an empty list when
// it is alone there.
std::vector<Neighbour> LiteralLeaveOneOut(std::span<const PointRecord> body, const GridShape& g, size_t self,
                                          int32_t block) {
  const PointRecord& p = body[self];
  // The block is laid about the node nearest to the point, as in a grid run, but the distances
  // below are measured from the point itself.
  const GridNode node = LiteralNearestNode(g, p.X, p.Y);
  std::vector<Neighbour> list;
  for (int32_t cell : LiteralBlockCells(node.Row, node.Column, g.Nr, g.Nc, block)) {
    // A 0 in the list stands for a place of the block with no cell, since cell numbers begin at 1.
    if (cell == 0) continue;
    for (size_t i = 0; i < body.size(); ++i) {
      // The point is left out by its index, not by its id or position, so another point on the
      // very same spot stays in the list at distance 0.
      if (i == self || body[i].Cell != cell) continue;
      const double dx = body[i].X - p.X, dy = body[i].Y - p.Y;
      // Points enter the list cell by cell in the block's order, and within a cell in the body's.
      // The order matters, as the estimates are compared to the last bit and a sum of doubles
      // depends on the order of its terms.
      list.push_back({body[i].X, body[i].Y, body[i].Z, body[i].Id,
                      std::sqrt(GeneralPower(dx, 2.0) + GeneralPower(dy, 2.0))});
    }
  }
  RankNeighboursLiteral(list);
  return list;
}

GridShape ShapeOf(const ProgramState& state) { return GridShapeOf(state); }

// Whole exponents and fractional ones, negative ones, which favour the far points, and 0, which
// weighs all alike. 400 drives the powers out of a double's range: 10 to the 400th is already
// infinite.
const std::vector<double> kExponents = {-3, -1, 0, 1, 2, 3, 5, 400, 1.5, 0.25, -2.5};

// Each estimate must equal the literal one exactly, for 60 surveys and every exponent above. Every
// third survey uses another block than 4: survey 0 takes 2, survey 3 takes 6, survey 6 takes 8,
// and then round again.
TEST(CrossValidation, EveryPointAsTheLiteralRuleEstimatesIt) {
  SurveyMaker maker(20261231);
  for (int survey = 0; survey < 60; ++survey) {
    // Most surveys with the grid's own block, the others with another.
    const int32_t block = survey % 3 == 0 ? std::vector<int32_t>{2, 6, 8}[static_cast<size_t>(survey / 3 % 3)] : 4;
    SCOPED_TRACE("survey " + std::to_string(survey) + ", block " + std::to_string(block));
    RandomBuild build(maker);
    const PointDatabase& db = *build.state.Database;
    const GridShape g = ShapeOf(build.state);
    // The method supplies the block here; the exponents estimated are those of the list. The
    // estimates themselves are kept, as the loops below read them.
    ValidationResult result = CrossValidate({db, g, kExponents, 2, true, IdwMethod(2, block)});
    std::span<const PointRecord> body = db.Body();
    ASSERT_EQ(result.estimated.size(), body.size());
    for (size_t i = 0; i < body.size(); ++i) {
      std::vector<Neighbour> ranked = LiteralLeaveOneOut(body, g, i, block);
      // A point counts as estimated exactly when its block holds some other point.
      ASSERT_EQ(result.estimated[i] != 0, !ranked.empty()) << "point " << body[i].Id;
      if (ranked.empty()) continue;
      for (size_t e = 0; e < kExponents.size(); ++e) {
        const double literal = LiteralEstimate(ranked, kExponents[e], g.Zmin);
        // The estimates lie point by point, with all exponents of a point together: with 11
        // exponents, point 2 at exponent 3 is at 2 * 11 + 3 = 25.
        ASSERT_EQ(result.estimates[i * kExponents.size() + e], literal)
            << "point " << body[i].Id << " exponent " << kExponents[e];
      }
    }
    // The figures from the same residuals, summed plainly.
    for (size_t e = 0; e < kExponents.size(); ++e) {
      int64_t n = 0;
      // `largest` starts below zero so that even a residual of exactly 0 replaces it.
      double sum = 0, squares = 0, largest = -1, z = 0;
      for (size_t i = 0; i < body.size(); ++i) {
        if (!result.estimated[i]) continue;
        const double r = result.estimates[i * kExponents.size() + e] - body[i].Z;
        ++n;
        sum += r;
        squares += r * r;
        largest = std::max(largest, std::fabs(r));
        z += body[i].Z;
      }
      const ValidationFigures& f = result.figures[e];
      EXPECT_EQ(f.estimated, n);
      EXPECT_EQ(f.notEstimated, static_cast<int64_t>(body.size()) - n);
      // Without an estimated point there is no mean to divide by and no largest error to look up.
      if (n == 0) continue;
      // The mean and rmse may differ by a few last places, because sums depend on the order of
      // adding; the largest error is a maximum and has to match exactly.
      EXPECT_DOUBLE_EQ(f.meanError, sum / n);
      EXPECT_DOUBLE_EQ(f.rmse, std::sqrt(squares / n));
      EXPECT_EQ(f.largestError, largest);
      // Checks the size of the residual at largestAt and not the index itself, as two points may
      // share the largest error.
      EXPECT_EQ(std::fabs(result.estimates[f.largestAt * kExponents.size() + e] - body[f.largestAt].Z), largest);
      EXPECT_EQ(f.largestPoint, body[f.largestAt].Id);
      // The spread of the elevations about their mean, over the estimated points only, the same
      // points as in `squares`.
      double total = 0;
      for (size_t i = 0; i < body.size(); ++i)
        if (result.estimated[i]) total += (body[i].Z - z / n) * (body[i].Z - z / n);
      // The tolerance grows with the figure, since a poor fit can make it large and negative. When
      // all the elevations are equal the spread is 0, and the figure must then be not finite
      // rather than some made-up number.
      if (total > 0) EXPECT_NEAR(f.rSquared, 1 - squares / total, 1e-9 * std::max(1.0, std::fabs(f.rSquared)));
      else EXPECT_FALSE(std::isfinite(f.rSquared));
    }
  }
}

// Collects a grid run's full-precision values.
class KeptValues : public GridSink {
 public:
  void Begin(const GridShape&, int64_t, int64_t) override {}
  void Values(int64_t, std::span<const double> values, std::span<const uint8_t>) override {
    all.insert(all.end(), values.begin(), values.end());
  }
  void Commit() override {}
  void Abandon() noexcept override {}
  // Filled in the order of the calls, so node n is found at n - 1.
  std::vector<double> all;
};

// Ties the validation to the grid: asked for a node's own position with no point left out, the
// single estimate must give the grid run's value to the last bit. Otherwise the errors reported
// would belong to a different surface.
TEST(CrossValidation, AtANodeTheEstimateIsTheGridsValue) {
  SurveyMaker maker(77);
  for (int survey = 0; survey < 25; ++survey) {
    SCOPED_TRACE("survey " + std::to_string(survey));
    RandomBuild build(maker);
    const PointDatabase& db = *build.state.Database;
    const GridShape g = ShapeOf(build.state);
    const int32_t block = survey % 2 == 0 ? 4 : 6;
    for (double exponent : {-2.0, 0.0, 2.0, 3.0, 1.5}) {
      KeptValues values;
      GridSink* sinks[] = {&values};
      RunGrid({db, g, IdwMethod(exponent, block), 1}, sinks);
      ASSERT_EQ(values.all.size(), static_cast<size_t>(g.NodeCount));
      for (int64_t node = 1; node <= g.NodeCount; ++node) {
        const GridNode at = NodeAt(node, g.Nc);
        const double x = (at.Column - 1) * g.Dx + g.Xmin, y = g.Ymax - (at.Row - 1) * g.Dy;
        // The node's own coordinates must lead back to that node, or the block below would be laid
        // about a neighbour.
        ASSERT_EQ(NearestNode(g, x, y), at);
        // SIZE_MAX is no record's index, so no point is skipped.
        ASSERT_EQ(EstimateAtPosition(db, g, x, y, exponent, SIZE_MAX, block), values.all[static_cast<size_t>(node - 1)])
            << "node " << node << " exponent " << exponent << " block " << block;
      }
    }
  }
}

TEST(CrossValidation, NearestNodeTiesGoNorthWest) {
  // Nodes at x 0, 10, 20, 30 and y 40, 30, 20, 10, 0.
  GridShape g;
  g.Nr = 5;
  g.Nc = 4;
  g.Xmin = 0;
  g.Ymax = 40;
  g.Dx = 10;
  g.Dy = 10;
  // (5, 35) is 5 from two columns and two rows and goes to node 1, 1, while a shift of 0.0001 past
  // the middle gives 2, 2. (25, 5) ties between columns 3 and 4 and rows 4 and 5, giving row 4,
  // column 3. Positions outside go to the nearest edge, even 1e300, whose distance in cells fits
  // no integer type.
  struct Case {
    double x, y;
    GridNode node;
  } cases[] = {
      {0, 40, {1, 1}},      {30, 0, {5, 4}},      {4.9, 35.1, {1, 1}},  {5, 35, {1, 1}},
      {5.0001, 34.9999, {2, 2}}, {15, 25, {2, 2}}, {25, 5, {4, 3}},     {-50, 90, {1, 1}},
      {1e300, -1e300, {5, 4}},   {29.9, 0.1, {5, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(NearestNode(g, c.x, c.y), c.node) << c.x << ", " << c.y;
}

// 13 by 13 points, 5 apart, from (100, 200) to (160, 260). The function gets the offsets from the
// corner, 0 to 60, not the coordinates themselves.
std::vector<SurveyPoint> Lattice(double (*z)(double, double)) {
  std::vector<SurveyPoint> points;
  int32_t id = 1;
  for (int i = 0; i <= 12; ++i)
    for (int j = 0; j <= 12; ++j) points.push_back({id++, 100.0 + i * 5, 200.0 + j * 5, z(i * 5.0, j * 5.0)});
  return points;
}

TEST(CrossValidation, FlatGroundGivesNoErrorsAndABlunderStandsOut) {
  {
    SCOPED_TRACE("flat ground");
    TempDir dir;
    ProgramState state;
    ScriptedPlatform platform;
    std::vector<SurveyPoint> points = Lattice([](double, double) { return 87.25; });
    // Duplicates on the same spot stay in each other's blocks.
    points.push_back({500, 130, 230, 87.25});
    // Point 500 lies exactly on the lattice point at i = j = 6, so those two estimate each other
    // at distance 0, which must not spoil the result.
    BuildInto(state, platform, dir, points, "10");
    ValidationResult r = CrossValidate({*state.Database, GridShapeOf(state), kExponents, 3, false});
    for (const ValidationFigures& f : r.figures) {
      EXPECT_EQ(f.estimated, static_cast<int64_t>(points.size()));
      // A weighted mean of equal values is that value up to rounding.
      EXPECT_LT(f.rmse, 1e-9) << f.exponent;
      EXPECT_LT(f.largestError, 1e-9);
      // Level ground has no spread for the errors to be compared with.
      EXPECT_FALSE(std::isfinite(f.rSquared));
    }
  }
  {
    SCOPED_TRACE("a blunder on a slope");
    TempDir dir;
    ProgramState state;
    ScriptedPlatform platform;
    std::vector<SurveyPoint> points = Lattice([](double x, double y) { return 50 + 0.1 * x - 0.05 * y; });
    points[77].Z += 4;  // an antenna height typed twice
    BuildInto(state, platform, dir, points, "10");
    ValidationResult r = CrossValidate({*state.Database, GridShapeOf(state), {1, 2, 3}, 3, false});
    for (const ValidationFigures& f : r.figures) {
      // The neighbours' estimates are pulled up too, but there the blunder is one point among
      // several, so the largest error stays at the blunder itself.
      EXPECT_EQ(f.largestPoint, points[77].Id) << f.exponent;
      // The raised point misses its neighbours' level by about 4; the other 0.5 leaves room for
      // what the slope adds or takes away.
      EXPECT_GT(f.largestError, 3.5);
      EXPECT_LT(f.rSquared, 1);
    }
  }
}

TEST(CrossValidation, APointAloneInItsBlockIsNotEstimated) {
  TempDir dir;
  ProgramState state;
  ScriptedPlatform platform;
  // Two points far apart at a small cell: neither sees the other.
  BuildInto(state, platform, dir, {{1, 0, 0, 10}, {2, 100, 100, 20}, {3, 100.5, 100, 22}}, "1");
  // Points 2 and 3 have only each other: one is estimated 2 too high (22 for 20), the other 2 too
  // low, so the mean error is 0 and the largest 2. Point 1 counts as not estimated and adds no
  // error.
  ValidationResult r = CrossValidate({*state.Database, GridShapeOf(state), {2}, 1, true});
  ASSERT_EQ(r.figures.size(), 1u);
  EXPECT_EQ(r.figures[0].estimated, 2);
  EXPECT_EQ(r.figures[0].notEstimated, 1);
  EXPECT_EQ(r.figures[0].largestError, 2);
  EXPECT_EQ(r.figures[0].meanError, 0);
}

TEST(CrossValidation, AMethodOtherThanIdwIsRefusedRatherThanValidatedAsIdw) {
  TempDir dir;
  ProgramState state;
  ScriptedPlatform platform;
  BuildInto(state, platform, dir, {{1, 0, 0, 10}, {2, 1, 1, 20}, {3, 1.5, 1, 22}}, "1");
  // The method's exponent and block are ordinary ones, so the kind alone is the reason to refuse.
  for (MethodKind kind : {MethodKind::Tin, MethodKind::Natural, MethodKind::Nearest}) {
    try {
      CrossValidate({*state.Database, GridShapeOf(state), {2}, 1, false, Method{kind, 2, 4}});
      ADD_FAILURE() << MethodName(kind) << " was validated";
    } catch (const Failure& f) {
      EXPECT_NE(std::string(f.what()).find("cannot validate the method " + std::string(MethodName(kind))),
                std::string::npos)
          << f.what();
    }
  }
}

// The figures are compared exactly, not within a tolerance, so the way the sums are put together
// must not depend on how the points are shared among the threads.
TEST(CrossValidation, TheFiguresAreTheSameForEveryThreadCount) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> x(0, 400), y(0, 300), z(10, 90);
  std::vector<SurveyPoint> points;
  for (int i = 0; i < 9000; ++i) points.push_back({i + 1, x(rng), y(rng), z(rng)});
  TempDir dir;
  ProgramState state;
  ScriptedPlatform platform;
  BuildInto(state, platform, dir, points, "4");
  const std::vector<double> exponents = {1, 2, 3, 4, 5, 2.5};
  ValidationResult one = CrossValidate({*state.Database, GridShapeOf(state), exponents, 1, true});
  for (int threads : {2, 3, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    ValidationResult many = CrossValidate({*state.Database, GridShapeOf(state), exponents, threads, true});
    EXPECT_TRUE(many.estimates == one.estimates);
    for (size_t e = 0; e < exponents.size(); ++e) {
      EXPECT_EQ(many.figures[e].meanError, one.figures[e].meanError);
      EXPECT_EQ(many.figures[e].rmse, one.figures[e].rmse);
      EXPECT_EQ(many.figures[e].rSquared, one.figures[e].rSquared);
      EXPECT_EQ(many.figures[e].largestPoint, one.figures[e].largestPoint);
    }
  }
}

// The callback returns true only while nothing is done, so a first report of 0 passes and the next
// one with any progress stops the run.
TEST(CrossValidation, AStopFromTheProgressIsACancel) {
  TempDir dir;
  ProgramState state;
  ScriptedPlatform platform;
  BuildInto(state, platform, dir, Lattice([](double x, double) { return x; }), "10");
  EXPECT_THROW(CrossValidate({*state.Database, GridShapeOf(state), {2}, 2, false},
                             [](uint64_t done, uint64_t) { return done == 0; }),
               Cancelled);
}

}  // namespace
}  // namespace dtm::testing
