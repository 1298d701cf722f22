// The row sweep shares the squares of the distances between nodes; it must
// give the very list and the very distances of gathering and measuring node
// by node, in any visiting order and whether a cell row's squares are kept
// or not, as a list of entries and as the arrays the grid run weighs.
#include "grid/RowSweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "GridFixtures.h"
#include "grid/Distances.h"
#include "grid/NeighbourGathering.h"
#include "base/Failure.h"

namespace dtm::testing {
namespace {

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void ExpectSameMeasures(const std::vector<Neighbour>& actual, const std::vector<Neighbour>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(actual[i].Id, expected[i].Id);
    EXPECT_TRUE(SameBits(actual[i].X, expected[i].X));
    EXPECT_TRUE(SameBits(actual[i].Y, expected[i].Y));
    EXPECT_TRUE(SameBits(actual[i].Z, expected[i].Z));
    EXPECT_TRUE(SameBits(actual[i].Distance, expected[i].Distance))
        << actual[i].Distance << " against " << expected[i].Distance;
  }
}

// The arrays of MeasurePoints: the distances and elevations of the list,
// in its order.
void ExpectSamePoints(const NodePoints& points, const std::vector<Neighbour>& expected) {
  ASSERT_EQ(points.count, expected.size());
  ASSERT_GE(points.distance.size(), points.count);
  ASSERT_GE(points.z.size(), points.count);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_TRUE(SameBits(points.z[i], expected[i].Z));
    EXPECT_TRUE(SameBits(points.distance[i], expected[i].Distance))
        << points.distance[i] << " against " << expected[i].Distance;
  }
}

struct Sweep {
  const char* name;
  size_t cachedPoints;  // 0: no cell row keeps its squares
  bool shuffled;        // nodes in random order instead of node order
  int32_t block = 4;    // the search block's cells on a side
};

TEST(RowSweep, EqualsGatheringAndMeasuringNodeByNode) {
  const std::vector<Sweep> sweeps = {
      {"every cell row kept, node order", 1 << 20, false},
      {"nothing kept, node order", 0, false},
      {"only small cell rows kept, node order", 6, false},
      {"every cell row kept, random order", 1 << 20, true},
      {"only small cell rows kept, random order", 6, true},
      {"block 2, every cell row kept, node order", 1 << 20, false, 2},
      {"block 6, only small cell rows kept, node order", 6, false, 6},
      {"block 8, every cell row kept, random order", 1 << 20, true, 8},
      {"block 10, nothing kept, node order", 0, false, 10},
  };
  std::mt19937 rng(20261231);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  auto real = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng); };
  for (int survey = 0; survey < 120; ++survey) {
    SCOPED_TRACE("survey " + std::to_string(survey));
    const int32_t nr = pick(2, 9), nc = pick(2, 9);
    const int32_t cells = (nr - 1) * (nc - 1);
    const double xmin = real(-500, 500), ymin = real(-500, 500);
    const double xmax = xmin + real(0.5, 300), ymax = ymin + real(0.5, 300);
    std::vector<PointRecord> body;
    const size_t count = static_cast<size_t>(pick(1, 90));
    while (body.size() < count) {
      // Runs of a cell, now and then a number outside the grid; points on
      // one spot, on the nodes and anywhere, as the distances do not care.
      int32_t cell = pick(0, 9) == 0 ? pick(-2, cells + 3) : pick(1, cells);
      for (int run = pick(1, 4); run > 0 && body.size() < count; --run) {
        int32_t id = static_cast<int32_t>(body.size() + 1);
        double x = pick(0, 4) == 0 ? xmin + (xmax - xmin) * pick(0, nc - 1) / (nc - 1) : real(xmin - 5, xmax + 5);
        double y = pick(0, 4) == 0 ? ymin + (ymax - ymin) * pick(0, nr - 1) / (nr - 1) : real(ymin - 5, ymax + 5);
        if (!body.empty() && pick(0, 5) == 0) {
          x = body.back().X;
          y = body.back().Y;
        }
        body.push_back({id, x, y, real(-10, 900), cell, 1});
      }
    }
    if (survey % 3 != 0) {
      std::stable_sort(body.begin(), body.end(),
                       [](const PointRecord& a, const PointRecord& b) { return a.Cell < b.Cell; });
    }
    TempDir dir;
    DatabaseHeader header = GridHeader(xmin, xmax, ymin, ymax, nr, nc);
    header.PointCount = static_cast<int32_t>(body.size());
    WriteRawDatabase(dir.File("grid.raf"), header, body);
    ProgramState state;
    ScriptedPlatform platform;
    LoadAsWritten(state, dir.File("grid.raf"));
    const SweepGrid grid{nr, nc, xmin, ymax, (xmax - xmin) / (nc - 1), (ymax - ymin) / (nr - 1)};

    std::vector<std::pair<int32_t, int32_t>> nodes;
    for (int32_t row = 1; row <= nr; ++row)
      for (int32_t column = 1; column <= nc; ++column) nodes.emplace_back(row, column);
    for (const Sweep& s : sweeps) {
      SCOPED_TRACE(s.name);
      std::vector<std::pair<int32_t, int32_t>> order = nodes;
      if (s.shuffled) std::shuffle(order.begin(), order.end(), rng);
      // Both ways of the sweep on one sweep object, taking turns, as they
      // share its squares.
      RowSweep sweep(*state.Database, grid, s.cachedPoints, s.block);
      std::vector<Neighbour> actual, expected;
      NodePoints points;
      size_t visit = 0;
      for (auto [row, column] : order) {
        SCOPED_TRACE("node " + std::to_string(row) + ", " + std::to_string(column));
        GatherNeighbours(*state.Database, row, column, nr, nc, expected, s.block);
        MeasureDistances(expected, NodeX(grid, column), NodeY(grid, row));
        if (++visit % 3 != 0) {
          sweep.MeasurePoints(row, column, points);
          ExpectSamePoints(points, expected);
        }
        if (visit % 2 == 0) {
          sweep.Measure(row, column, actual);
          ExpectSameMeasures(actual, expected);
        }
      }
    }
  }
}

TEST(RowSweep, ReportsADistanceThatCannotBeComputedAsMeasuringDoes) {
  // The second point is so far away that its square overflows.
  const std::vector<PointRecord> body = {{1, 1.0, 1.0, 5.0, 1, 1}, {2, 1e200, 2.0, 6.0, 1, 1}};
  TempDir dir;
  DatabaseHeader header = GridHeader(0, 10, 0, 10, 2, 2);
  header.PointCount = 2;
  WriteRawDatabase(dir.File("grid.raf"), header, body);
  ProgramState state;
  ScriptedPlatform platform;
  LoadAsWritten(state, dir.File("grid.raf"));
  const SweepGrid grid{2, 2, 0, 10, 10, 10};

  std::vector<Neighbour> plain;
  GatherNeighbours(*state.Database, 1, 2, 2, 2, plain);
  std::string expected;
  try {
    MeasureDistances(plain, NodeX(grid, 2), NodeY(grid, 1));
  } catch (const Failure& f) {
    expected = f.what();
  }
  ASSERT_NE(expected.find("point 2"), std::string::npos) << expected;
  for (size_t cachedPoints : {size_t{0}, size_t{100}}) {
    SCOPED_TRACE(cachedPoints == 0 ? "squares taken node by node" : "squares kept");
    RowSweep sweep(*state.Database, grid, cachedPoints);
    std::vector<Neighbour> list;
    try {
      sweep.Measure(1, 2, list);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.what(), expected);
    }
    RowSweep fresh(*state.Database, grid, cachedPoints);
    NodePoints points;
    try {
      fresh.MeasurePoints(1, 2, points);
      ADD_FAILURE() << "no failure from the arrays' way";
    } catch (const Failure& f) {
      EXPECT_EQ(f.what(), expected);
    }
  }
}

TEST(RowSweep, ADistanceThatCannotBeComputedFailsOnlyTheNodesThatGatherIt) {
  // One cell row of seven cells; the point of the last cell is so far away
  // that its squares overflow. The nodes whose blocks reach that cell fail
  // as measuring fails; the others, which share the cell row and its
  // squares, get their points as gathering and measuring give them.
  std::vector<PointRecord> body;
  for (int32_t cell = 1; cell <= 6; ++cell) body.push_back({cell, cell + 0.5, 1.0, 10.0 * cell, cell, 1});
  body.push_back({7, 1e200, 1.5, 70.0, 7, 1});
  TempDir dir;
  DatabaseHeader header = GridHeader(0, 7, 0, 2, 2, 8);
  header.PointCount = static_cast<int32_t>(body.size());
  WriteRawDatabase(dir.File("grid.raf"), header, body);
  ProgramState state;
  ScriptedPlatform platform;
  LoadAsWritten(state, dir.File("grid.raf"));
  const SweepGrid grid{2, 8, 0, 2, 1, 2};
  for (size_t cachedPoints : {size_t{0}, size_t{100}}) {
    SCOPED_TRACE(cachedPoints == 0 ? "squares taken node by node" : "squares kept");
    RowSweep sweep(*state.Database, grid, cachedPoints);
    NodePoints points;
    for (int32_t row = 1; row <= 2; ++row) {
      for (int32_t column = 1; column <= 8; ++column) {
        SCOPED_TRACE("node " + std::to_string(row) + ", " + std::to_string(column));
        std::vector<Neighbour> expected;
        GatherNeighbours(*state.Database, row, column, 2, 8, expected);
        std::string failure;
        try {
          MeasureDistances(expected, NodeX(grid, column), NodeY(grid, row));
        } catch (const Failure& f) {
          failure = f.what();
        }
        EXPECT_EQ(failure.empty(), column < 6);
        try {
          sweep.MeasurePoints(row, column, points);
          EXPECT_EQ(failure, "");
          ExpectSamePoints(points, expected);
        } catch (const Failure& f) {
          EXPECT_EQ(f.what(), failure);
        }
      }
    }
  }
}

}  // namespace
}  // namespace dtm::testing
