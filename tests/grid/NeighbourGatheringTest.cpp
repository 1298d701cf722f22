// Candidate cells and neighbour gathering through the cell index, checked
// against tables worked out by hand and against the literal record scan.
#include "grid/NeighbourGathering.h"
#include "interactive/NodeSteps.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "GridFixtures.h"
#include "LiteralGrid.h"

namespace dtm::testing {
namespace {

using Cells = std::array<int32_t, 16>;

// Both the engine's function and the literal one are held to the same hand-made tables, so
// agreement between the two elsewhere doesn't rest on a shared mistake in these cases.
TEST(CandidateCells, HoldsTheBlockAroundTheNodeAndZeroOutsideTheGrid) {
  struct Case {
    const char* name;
    int32_t row, column, nr, nc;
    Cells expected;  // positions 1 to 16
  };
  // A grid of 5 rows and 6 columns has 4 x 5 cells, 1 to 20.
  const std::vector<Case> cases = {
      {"interior node", 3, 3, 5, 6, {1, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 14, 16, 17, 18, 19}},
      {"north-west corner: positions 11, 12, 15, 16 hold cells 1, 2, Nc, Nc + 1", 1, 1, 5, 6,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 6, 7}},
      {"south-east corner: positions 1, 2, 5, 6, the last cell at 6", 5, 6, 5, 6,
       {14, 15, 0, 0, 19, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"north edge", 1, 4, 5, 6, {0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 4, 5, 7, 8, 9, 10}},
      {"west edge", 3, 1, 5, 6, {0, 0, 1, 2, 0, 0, 6, 7, 0, 0, 11, 12, 0, 0, 16, 17}},
      {"2 x 2 grid, north-west node", 1, 1, 2, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
      {"2 x 2 grid, north-east node", 1, 2, 2, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"2 x 2 grid, south-west node", 2, 1, 2, 2, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"2 x 2 grid, south-east node", 2, 2, 2, 2, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a grid as wide as 32 bits allow", 2, 2147483647, 2, 2147483647,
       {0, 0, 0, 0, 2147483645, 2147483646, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the widest case the single cell row allows only R = 1, which is offset -1 and positions 5
    // to 8. Columns 2147483645 and 2147483646 fit there; column + 1 would already overflow 32
    // bits.
    EXPECT_EQ(CandidateCells(c.row, c.column, c.nr, c.nc), c.expected);
    EXPECT_EQ(LiteralCandidateCells(c.row, c.column, c.nr, c.nc), c.expected);
  }
}

std::vector<int32_t> Ids(const std::vector<Neighbour>& list) {
  std::vector<int32_t> ids;
  for (const Neighbour& n : list) ids.push_back(n.Id);
  return ids;
}

// Compares order, identity and coordinates but not Distance, which LiteralGather leaves at 0. The
// ids are asserted first, so the lists have equal length before the loop indexes both; a failed
// assertion leaves only this helper, and the calling test goes on.
void ExpectSameList(const std::vector<Neighbour>& actual, const std::vector<Neighbour>& expected) {
  ASSERT_EQ(Ids(actual), Ids(expected));
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].X, expected[i].X);
    EXPECT_EQ(actual[i].Y, expected[i].Y);
    EXPECT_EQ(actual[i].Z, expected[i].Z);
  }
}

// Coordinates are derived from the id, so a mixed-up record shows in its values: id 4 gives X 104,
// Y 196 and Z 2.
PointRecord Record(int32_t id, int32_t cell) { return {id, 100.0 + id, 200.0 - id, 0.5 * id, cell, 1}; }

TEST(GatherNeighbours, TakesTheFirstUnbrokenRunOfEachCellInCandidateOrder) {
  // A body that is not in cell order, as a foreign or damaged file may hold:
  // only the first run of records of a cell counts, a record of another
  // cell (numbers outside the grid included) ends it.
  const std::vector<PointRecord> body = {Record(1, 3), Record(2, 3), Record(3, 0),  Record(4, 1),
                                         Record(5, 3), Record(6, 2), Record(7, 99), Record(8, 2),
                                         Record(9, 1), Record(10, 4), Record(11, -5), Record(12, 4)};
  TempDir dir;
  DatabaseHeader header = GridHeader(0, 20, 0, 20, 3, 3);
  // The count has to match the body, since ReadLiteralDatabase reads exactly as many records as
  // the header states.
  header.PointCount = static_cast<int32_t>(body.size());
  WriteRawDatabase(dir.File("grid.raf"), header, body);
  ProgramState state;
  ScriptedPlatform platform;
  LoadAsWritten(state, dir.File("grid.raf"));

  // The centre node of a 3 x 3 grid has all four cells: 1 and 2 at
  // positions 6 and 7, 3 and 4 at positions 10 and 11.
  const std::vector<int32_t> expected = {4, 6, 1, 2, 10};
  // Cell 1 gives id 4 and is ended by id 5, so id 9 is left out. Cell 2 gives id 6 and stops at id
  // 7, cell 3 gives ids 1 and 2 and stops at id 3, and cell 4 gives id 10 and stops at id 11.
  state.Row = 2;
  state.Column = 2;
  GatherNeighbours(state);
  EXPECT_EQ(state.CandidateCells, (Cells{0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0}));
  EXPECT_EQ(state.NeighbourCount, 5);
  EXPECT_EQ(Ids(state.NeighbourList), expected);
  ExpectSameList(state.NeighbourList, LiteralGather(ReadLiteralDatabase(dir.File("grid.raf")), 2, 2));
  EXPECT_EQ(state.NeighbourList[0].X, 104.0);
  EXPECT_EQ(state.NeighbourList[0].Y, 196.0);
  EXPECT_EQ(state.NeighbourList[0].Z, 2.0);
}

// The first ids, 5, 9 and 2, are out of numeric order and share one spot, so sorting by id or
// dropping duplicates would fail the test.
TEST(GatherNeighbours, KeepsRecordOrderWithinACellAndHasNoLimit) {
  TempDir dir;
  std::vector<SurveyPoint> points;
  // Three points on one spot, then far more than 900 others in the same cell.
  points.push_back({5, 3, 7, 1});
  points.push_back({9, 3, 7, 2});
  points.push_back({2, 3, 7, 3});
  // The last point lies at X 6.995 and Y 6.796, so all stay within the single cell of the 2 x 2
  // grid.
  for (int i = 0; i < 1200; ++i) points.push_back({100 + i, 1 + 0.005 * i, 2 + 0.004 * i, 10.0});
  WriteGridDatabase(dir.File("grid.raf"), GridHeader(0, 10, 0, 10, 2, 2), points);
  ProgramState state;
  ScriptedPlatform platform;
  OpenInto(state, platform, dir.File("grid.raf"));
  state.Row = 2;
  state.Column = 1;
  GatherNeighbours(state);
  // Asserted rather than expected, because index 1202 is read below; the last id is 100 + 1199 =
  // 1299.
  ASSERT_EQ(state.NeighbourCount, 1203);
  EXPECT_EQ(state.NeighbourList[0].Id, 5);
  EXPECT_EQ(state.NeighbourList[1].Id, 9);
  EXPECT_EQ(state.NeighbourList[2].Id, 2);
  EXPECT_EQ(state.NeighbourList[1202].Id, 1299);
}

// The spacing is 10 and there are 5 x 5 cells, so point 1 falls in cell 1 at the north-west and
// point 2 in cell 25 at the south-east. Node (6, 1) looks at cells 16, 17, 21 and 22, which are
// empty.
TEST(GatherNeighbours, GivesAnEmptyListForABlockWithoutPoints) {
  TempDir dir;
  WriteGridDatabase(dir.File("grid.raf"), GridHeader(0, 50, 0, 50, 6, 6), {{1, 1, 49, 5}, {2, 49, 1, 6}});
  ProgramState state;
  ScriptedPlatform platform;
  OpenInto(state, platform, dir.File("grid.raf"));
  state.Row = 6;
  state.Column = 1;
  GatherNeighbours(state);
  EXPECT_EQ(state.NeighbourCount, 0);
  EXPECT_TRUE(state.NeighbourList.empty());
  // The same state is used again after an empty result; node (6, 6) covers cells 19, 20, 24 and 25
  // and so finds point 2 alone.
  state.Row = 6;
  state.Column = 6;
  GatherNeighbours(state);
  EXPECT_EQ(Ids(state.NeighbourList), (std::vector<int32_t>{2}));
}

TEST(GatherNeighbours, EqualsTheRecordScanOnRandomBodies) {
  std::mt19937 rng(20240611);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  for (int survey = 0; survey < 150; ++survey) {
    SCOPED_TRACE("survey " + std::to_string(survey));
    int32_t nr = pick(2, 8), nc = pick(2, 8);
    int32_t cells = (nr - 1) * (nc - 1);
    // Every third body is sorted by cell, so that each cell forms one run; the others keep their
    // random runs, where a cell may come back later and must then be ignored.
    bool ordered = survey % 3 == 0;
    std::vector<PointRecord> body;
    const size_t count = static_cast<size_t>(pick(1, 80));  // an empty body is " Data base is empty"
    while (body.size() < count) {
      // Mostly cells of the grid, in runs, with some numbers outside it.
      int32_t cell = pick(0, 9) == 0 ? pick(-2, cells + 3) : pick(1, cells);
      // Ids follow the body order from 1, and the last run is cut short once the body has its
      // count.
      for (int run = pick(1, 4); run > 0 && body.size() < count; --run)
        body.push_back(Record(static_cast<int32_t>(body.size() + 1), cell));
    }
    if (ordered) {
      // A stable sort keeps the records of one cell in their earlier order. Numbers below 1 move
      // to the front and those above the grid's last cell to the end.
      std::stable_sort(body.begin(), body.end(),
                       [](const PointRecord& a, const PointRecord& b) { return a.Cell < b.Cell; });
    }
    TempDir dir;
    DatabaseHeader header = GridHeader(0, nc - 1.0, 0, nr - 1.0, nr, nc);
    header.PointCount = static_cast<int32_t>(body.size());
    WriteRawDatabase(dir.File("grid.raf"), header, body);
    ProgramState state;
    ScriptedPlatform platform;
    LoadAsWritten(state, dir.File("grid.raf"));
    LiteralDatabase literal = ReadLiteralDatabase(dir.File("grid.raf"));
    // One list serves all nodes and blocks of a survey, so entries left over from an earlier call
    // would show up as a mismatch.
    std::vector<Neighbour> list;
    for (int32_t row = 1; row <= nr; ++row) {
      for (int32_t column = 1; column <= nc; ++column) {
        SCOPED_TRACE("node " + std::to_string(row) + ", " + std::to_string(column));
        // No block is passed here, and the result has to equal the literal scan with its default
        // of 4.
        GatherNeighbours(*state.Database, row, column, nr, nc, list);
        ExpectSameList(list, LiteralGather(literal, row, column));
        // Other search blocks, even one wider than the grid.
        for (int32_t block : {2, 6, 12}) {
          SCOPED_TRACE("block " + std::to_string(block));
          // Block 2 has offsets -1 and 0, the cells that touch the node. Block 12 has offsets -6
          // to 5, or 144 positions against at most 49 cells, so many positions lie outside and
          // must add nothing.
          GatherNeighbours(*state.Database, row, column, nr, nc, list, block);
          ExpectSameList(list, LiteralGather(literal, row, column, block));
        }
      }
    }
  }
}

}  // namespace
}  // namespace dtm::testing
