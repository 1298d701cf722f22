// The quality map's counts and nearest distances: a small grid worked out
// by hand, random surveys against the literal gathering and measuring of
// every node, the same values for any thread count, rows handed on in
// order, and a stop that ends the work.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "GridFixtures.h"
#include "LiteralGrid.h"
#include "RandomSurvey.h"
#include "database/PointDatabase.h"
#include "grid/EmptyBlocks.h"
#include "grid/QualityMap.h"
#include "grid/GridRun.h"
#include "base/Failure.h"

namespace dtm::testing {
namespace {

struct Map {
  std::vector<int64_t> counts;
  std::vector<double> nearest;
  std::vector<int32_t> rows;  // the rows in the order they came
};

Map MeasureAll(const PointDatabase& db, const GridShape& grid, int threads) {
  Map map;
  MeasureBlocks({db, grid, threads}, [&](int32_t row, std::span<const int64_t> counts, std::span<const double> nearest) {
    EXPECT_EQ(counts.size(), static_cast<size_t>(grid.Nc));
    EXPECT_EQ(nearest.size(), static_cast<size_t>(grid.Nc));
    map.rows.push_back(row);
    map.counts.insert(map.counts.end(), counts.begin(), counts.end());
    map.nearest.insert(map.nearest.end(), nearest.begin(), nearest.end());
  });
  return map;
}

// 5 x 5 nodes 10 apart over 0..40, so 4 x 4 cells; cell (row R, column C)
// lies between node rows R, R + 1 and node columns C, C + 1. Points 1 and 2
// are in cell (2, 2), point 3 in cell (4, 4).
struct HandGrid {
  TempDir dir;
  ProgramState state;
  ScriptedPlatform platform;
  HandGrid() {
    WriteGridDatabase(dir.File("grid.raf"), GridHeader(0, 40, 0, 40, 5, 5),
                      {{1, 12, 28, 101}, {2, 15, 25, 102}, {3, 35, 5, 103}});
    OpenInto(state, platform, dir.File("grid.raf"));
  }
};

TEST(QualityMap, TheCountsAndNearestDistancesOfAGridWorkedOutByHand) {
  HandGrid g;
  const GridShape grid = GridShapeOf(g.state);
  // A node's block reaches two cells north and west of it and two south
  // and east: cell (2, 2) is in the blocks of node rows and columns 1..4,
  // cell (4, 4) in those of rows and columns 3..5.
  const std::vector<int64_t> counts = {
      2, 2, 2, 2, 0,  //
      2, 2, 2, 2, 0,  //
      2, 2, 3, 3, 1,  //
      2, 2, 3, 3, 1,  //
      0, 0, 1, 1, 1,  //
  };
  const Map map = MeasureAll(*g.state.Database, grid, 1);
  EXPECT_EQ(map.counts, counts);
  EXPECT_EQ(map.rows, (std::vector<int32_t>{1, 2, 3, 4, 5}));

  // Nodes are at x = 10 (column - 1), y = 40 - 10 (row - 1).
  struct Case {
    int32_t row, column;
    double nearest;  // NaN: an empty block
    const char* why;
  };
  const double none = std::nan("");
  const Case cases[] = {
      {1, 1, std::sqrt(12.0 * 12 + 12 * 12), "point 1 from (0, 40); point 2 is farther"},
      {3, 3, std::sqrt(5.0 * 5 + 5 * 5), "point 2 from (20, 20), nearer than point 1 and point 3"},
      {4, 4, std::sqrt(5.0 * 5 + 5 * 5), "point 3 from (30, 10)"},
      {5, 5, std::sqrt(5.0 * 5 + 5 * 5), "point 3 alone from (40, 0)"},
      {2, 4, std::sqrt(15.0 * 15 + 5 * 5), "point 2 from (30, 30), nearer than point 1; not squared"},
      {1, 5, none, "no point in the block"},
      {5, 1, none, "no point in the block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("node (") + std::to_string(c.row) + ", " + std::to_string(c.column) + "): " + c.why);
    const size_t at = static_cast<size_t>(c.row - 1) * 5 + static_cast<size_t>(c.column - 1);
    const NodeQuality node = MeasureNode(*g.state.Database, grid, c.row, c.column);
    EXPECT_EQ(node.count, counts[at]);
    if (std::isnan(c.nearest)) {
      EXPECT_TRUE(std::isnan(map.nearest[at]));
      EXPECT_TRUE(std::isnan(node.nearest));
    } else {
      EXPECT_DOUBLE_EQ(map.nearest[at], c.nearest);
      EXPECT_EQ(node.nearest, map.nearest[at]);
    }
  }
}

TEST(QualityMap, EveryNodeAsTheLiteralGatheringAndMeasuringGivesIt) {
  SurveyMaker maker(20261231);
  for (int survey = 0; survey < 40; ++survey) {
    SCOPED_TRACE("survey " + std::to_string(survey));
    RandomBuild build(maker);
    const PointDatabase& db = *build.state.Database;
    const GridShape grid = GridShapeOf(build.state);
    const LiteralDatabase literal = ReadLiteralDatabase(build.dir.File("survey.raf"));
    const Map one = MeasureAll(db, grid, 1);
    std::vector<uint8_t> empty(static_cast<size_t>(grid.Nc));
    for (int32_t row = 1; row <= grid.Nr; ++row) {
      EmptyBlocksOfRow(db, row, grid.Nr, grid.Nc, empty);
      for (int32_t column = 1; column <= grid.Nc; ++column) {
        const size_t at = static_cast<size_t>(row - 1) * static_cast<size_t>(grid.Nc) + static_cast<size_t>(column - 1);
        const std::vector<Neighbour> ranked = LiteralRankedNeighbours(literal, row, column);
        ASSERT_EQ(one.counts[at], static_cast<int64_t>(ranked.size())) << "node (" << row << ", " << column << ")";
        // Empty exactly where the grid run gives a node Zmin.
        ASSERT_EQ(one.counts[at] == 0, empty[static_cast<size_t>(column - 1)] != 0);
        if (ranked.empty()) {
          ASSERT_TRUE(std::isnan(one.nearest[at]));
        } else {
          ASSERT_EQ(one.nearest[at], ranked.front().Distance) << "node (" << row << ", " << column << ")";
        }
      }
    }
    for (int threads : {2, 3, 8}) {
      const Map many = MeasureAll(db, grid, threads);
      ASSERT_EQ(many.counts, one.counts) << threads << " threads";
      ASSERT_EQ(many.rows, one.rows) << threads << " threads";
      for (size_t i = 0; i < one.nearest.size(); ++i)
        ASSERT_TRUE(many.nearest[i] == one.nearest[i] || (std::isnan(many.nearest[i]) && std::isnan(one.nearest[i])))
            << threads << " threads, node " << i + 1;
    }
  }
}

TEST(QualityMap, ATallGridComesInRowOrderOnManyThreadsAsOnOne) {
  // More rows than one batch holds, so the rows pass through several
  // batches of every thread count.
  TempDir dir;
  ProgramState state;
  ScriptedPlatform platform;
  std::vector<SurveyPoint> points;
  for (int i = 0; i < 600; ++i)
    points.push_back({i + 1, (i * 37 % 101) * 0.05, (i * 53 % 997) * 0.6, static_cast<double>(i % 17)});
  WriteGridDatabase(dir.File("tall.raf"), GridHeader(0, 5, 0, 600, 601, 6), points);
  OpenInto(state, platform, dir.File("tall.raf"));
  const GridShape grid = GridShapeOf(state);
  const Map one = MeasureAll(*state.Database, grid, 1);
  std::vector<int32_t> order(static_cast<size_t>(grid.Nr));
  for (int32_t r = 0; r < grid.Nr; ++r) order[static_cast<size_t>(r)] = r + 1;
  EXPECT_EQ(one.rows, order);
  for (int threads : {0, 5, 64}) {
    const Map many = MeasureAll(*state.Database, grid, threads);
    EXPECT_EQ(many.rows, order) << threads << " threads";
    EXPECT_EQ(many.counts, one.counts) << threads << " threads";
    ASSERT_EQ(many.nearest.size(), one.nearest.size());
    for (size_t i = 0; i < one.nearest.size(); ++i)
      ASSERT_TRUE(many.nearest[i] == one.nearest[i] || (std::isnan(many.nearest[i]) && std::isnan(one.nearest[i])))
          << threads << " threads, node " << i + 1;
  }
}

TEST(QualityMap, AStopEndsTheWorkAndASinkFailurePassesThrough) {
  HandGrid g;
  const GridShape grid = GridShapeOf(g.state);
  struct Case {
    uint64_t stopAfter;  // the progress says stop once this many rows are done
    int32_t rowsHanded;
  };
  for (const Case c : {Case{0, 0}, Case{1, 5}}) {
    SCOPED_TRACE("stop after " + std::to_string(c.stopAfter) + " rows");
    int32_t handed = 0;
    uint64_t last = 0;
    EXPECT_THROW(MeasureBlocks(
                     {*g.state.Database, grid, 1}, [&](int32_t, auto, auto) { ++handed; },
                     [&](uint64_t done, uint64_t total) {
                       EXPECT_EQ(total, 5u);
                       last = done;
                       return done < c.stopAfter;
                     }),
                 Cancelled);
    // The whole grid is one batch here: a stop is heard after it.
    EXPECT_EQ(handed, c.rowsHanded);
    EXPECT_EQ(last, c.stopAfter == 0 ? 0u : 5u);
  }
  int32_t handed = 0;
  EXPECT_THROW(MeasureBlocks({*g.state.Database, grid, 2},
                             [&](int32_t row, auto, auto) {
                               ++handed;
                               if (row == 2) throw Failure("disk full");
                             }),
               Failure);
  EXPECT_EQ(handed, 2);
}

}  // namespace
}  // namespace dtm::testing
