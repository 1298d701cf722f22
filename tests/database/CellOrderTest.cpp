// Cell assignment and the ordering by cell: the cells of points inside, on
// lines, on edges and corners; a stable order; and the fast ordering
// against the literal one on random surveys.
#include "database/CellOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "LiteralOrder.h"
#include "database/RecordFile.h"
#include "base/Failure.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

// Xmin 0, Ymax 90, Dx = Dy = 10: 10 rows and 11 columns of nodes, 90 cells.
const CellGrid kGrid{0, 90, 10, 10, 10, 11, 90};

TEST(CellOfPoint, FollowsRowsFromTheNorthAndColumnsFromTheWest) {
  struct Case {
    const char* what;
    double x, y;
    int32_t cell;
  };
  const Case cases[] = {
      {"cell row 3, column 4", 35, 67, 24},
      {"on an inner north-south line: the western cell", 30, 67, 23},
      {"on an inner east-west line: the northern cell", 35, 70, 14},
      {"on a crossing of lines: north-west of it", 30, 70, 13},
      {"west edge: column 1", 0, 67, 21},
      {"east edge: the last column", 100, 67, 30},
      {"north edge: row 1", 35, 90, 4},
      {"south edge: the last row", 35, 0, 84},
      {"north-west corner", 0, 90, 1},
      {"north-east corner", 100, 90, 10},
      {"south-west corner", 0, 0, 81},
      {"south-east corner", 100, 0, 90},
      {"just inside the east edge", 99.999999, 45, 50},
      {"just east of a line", 30.000001, 5, 84},
      {"a hair past the east edge, as rounding may put it", 100.0000000001, 0, 90},
  };
  for (const Case& c : cases) EXPECT_EQ(CellOfPoint(kGrid, c.x, c.y), c.cell) << c.what;
}

TEST(CellOfPoint, WorksOnNegativeCoordinatesAndFractionalSpacings) {
  // Xmin -4, Ymax -1, Dx = Dy = 0.5, 5 rows and 9 columns: 8 cells a row.
  const CellGrid grid{-4, -1, 0.5, 0.5, 5, 9, 32};
  EXPECT_EQ(CellOfPoint(grid, -4, -1), 1);
  EXPECT_EQ(CellOfPoint(grid, -3.75, -1.25), 1);
  EXPECT_EQ(CellOfPoint(grid, -3.5, -1.5), 1) << "on both lines: north-west";
  EXPECT_EQ(CellOfPoint(grid, -3.4, -1.6), 10);
  EXPECT_EQ(CellOfPoint(grid, 0, -3), 32);
}

std::vector<PointRecord> Body(const std::vector<std::pair<double, double>>& xy) {
  std::vector<PointRecord> body;
  int32_t id = 1;
  for (auto [x, y] : xy) body.push_back({id++, x, y, 100.0 + id, 0, 0});
  return body;
}

std::vector<int32_t> Ids(const std::vector<PointRecord>& body) {
  std::vector<int32_t> ids;
  for (const PointRecord& r : body) ids.push_back(r.Id);
  return ids;
}

TEST(OrderByCell, OneCellKeepsTheInputOrderWithEveryPointPlaced) {
  const CellGrid grid{0, 10, 10, 10, 2, 2, 1};
  std::vector<PointRecord> body = Body({{5, 5}, {0, 0}, {10, 10}, {3, 7}, {5, 5}});
  OrderByCell(grid, body);
  EXPECT_EQ(Ids(body), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  for (const PointRecord& r : body) {
    EXPECT_EQ(r.Cell, 1);
    EXPECT_EQ(r.Placed, 1);
  }
}

TEST(OrderByCell, PointsOfOneCellKeepTheirInputOrder) {
  // The 2nd, 5th and 6th point share cell 24, the others lie in cells 90,
  // 1 and 25: the 2nd must come before the 5th although every record moves.
  std::vector<PointRecord> body = Body({{95, 5}, {35, 67}, {5, 85}, {45, 67}, {32, 62}, {35, 67}});
  OrderByCell(kGrid, body);
  EXPECT_EQ(Ids(body), (std::vector<int32_t>{3, 2, 5, 6, 4, 1}));
  std::vector<int32_t> cells;
  for (const PointRecord& r : body) cells.push_back(r.Cell);
  EXPECT_EQ(cells, (std::vector<int32_t>{1, 24, 24, 24, 25, 90}));
}

// A grid and points for it: inside, exactly on lines and edges, on
// corners, repeated, and a few a hair outside (which the clamping takes).
struct RandomSurvey {
  CellGrid grid;
  std::vector<PointRecord> body;
};

// `wide` grids have thousands of cells in a row, so that cell numbers
// need more than one digit of the fast sort.
RandomSurvey MakeSurvey(std::mt19937& rng, bool wide) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const double spacings[] = {0.1, 0.25, 0.3, 1, 2.5, 7.3, 10, 1000};
  RandomSurvey s;
  CellGrid& g = s.grid;
  g.Nr = wide ? pick(2, 3) : pick(2, 14);
  g.Nc = wide ? pick(2049, 3000) : pick(2, 14);
  g.Dx = spacings[pick(0, 7)];
  g.Dy = pick(0, 3) == 0 ? g.Dx : spacings[pick(0, 7)];
  g.Xmin = pick(-50, 50) * g.Dx;
  g.Ymax = pick(-50, 50) * g.Dy;
  g.CellCount = (g.Nr - 1) * (g.Nc - 1);
  const double xmax = g.Xmin + (g.Nc - 1) * g.Dx, ymin = g.Ymax - (g.Nr - 1) * g.Dy;
  int count = wide ? pick(2, 25) : pick(1, 60);
  for (int i = 0; i < count; ++i) {
    double x, y;
    switch (pick(0, 5)) {
      case 0:  // on a north-south line
        x = g.Xmin + pick(0, g.Nc - 1) * g.Dx;
        y = uniform(ymin, g.Ymax);
        break;
      case 1:  // on an east-west line
        x = uniform(g.Xmin, xmax);
        y = g.Ymax - pick(0, g.Nr - 1) * g.Dy;
        break;
      case 2:  // on a node, corners included
        x = g.Xmin + pick(0, g.Nc - 1) * g.Dx;
        y = g.Ymax - pick(0, g.Nr - 1) * g.Dy;
        break;
      case 3:  // the same place as an earlier point
        if (!s.body.empty()) {
          const PointRecord& earlier = s.body[static_cast<size_t>(pick(0, static_cast<int>(s.body.size()) - 1))];
          x = earlier.X;
          y = earlier.Y;
          break;
        }
        [[fallthrough]];
      case 4:  // a hair outside an edge
        x = pick(0, 1) ? std::nextafter(xmax, 1e300) : std::nextafter(g.Xmin, -1e300);
        y = pick(0, 1) ? std::nextafter(g.Ymax, 1e300) : std::nextafter(ymin, -1e300);
        break;
      default:
        x = uniform(g.Xmin, xmax);
        y = uniform(ymin, g.Ymax);
    }
    s.body.push_back({pick(-5, 40), x, y, uniform(-10, 500), 0, 0});
  }
  return s;
}

TEST(OrderByCell, GivesTheBodyOfTheLiteralCellByCellCopy) {
  TempDir dir;
  std::mt19937 rng(20240611);
  for (int round = 0; round < 300; ++round) {
    RandomSurvey s = MakeSurvey(rng, round % 30 == 29);
    const CellGrid& g = s.grid;
    const int32_t count = static_cast<int32_t>(s.body.size());
    const std::string dbPath = dir.File("literal" + std::to_string(round) + ".raf");
    const std::string scratchPath = dir.File("literal" + std::to_string(round) + ".scr");
    const PointRecord head1{count, g.Xmin, 0, 0, g.Nr, g.Nc}, head2{7, 0, g.Ymax, 0, g.Nr, g.Nc};
    std::vector<PointRecord> literal;
    {
      RecordFile db = RecordFile::Open(dbPath, RecordFile::Mode::CreateExclusive);
      db.WriteRecord(1, head1);
      db.WriteRecord(2, head2);
      db.WriteRecords(3, s.body);
      RecordFile scratch = RecordFile::Open(scratchPath, RecordFile::Mode::CreateExclusive);
      LiteralGrid lg;
      lg.Xmin = g.Xmin;
      lg.Ymax = g.Ymax;
      lg.Dx = g.Dx;
      lg.Dy = g.Dy;
      lg.Nr = g.Nr;
      lg.Nc = g.Nc;
      lg.CellCount = g.CellCount;
      lg.PointCount = count;
      LiteralOrderByCell(lg, db, scratch);
      db.ReadRecords(1, count + 2, literal);
    }
    ASSERT_EQ(literal[0], head1) << "the header is untouched";
    ASSERT_EQ(literal[1], head2);
    literal.erase(literal.begin(), literal.begin() + 2);

    std::vector<PointRecord> fast = s.body;
    OrderByCell(g, fast);
    ASSERT_EQ(fast.size(), literal.size());
    for (size_t i = 0; i < fast.size(); ++i) {
      ASSERT_EQ(fast[i], literal[i]) << "round " << round << ", body record " << i + 1 << " of " << count
                                     << " on " << g.Nr << " x " << g.Nc << " nodes, Dx " << g.Dx << ", Dy "
                                     << g.Dy;
      ASSERT_GE(fast[i].Cell, 1);
      ASSERT_LE(fast[i].Cell, g.CellCount);
    }
  }
}

// Grids of up to 46340 x 46340 nodes, too large for the literal copy (two
// billion cells): the fast ordering must still be the stable order by the
// literal cells, whatever digits of the cell numbers differ.
TEST(OrderByCell, IsAStableOrderByCellOnGridsOfBillionsOfCells) {
  std::mt19937 rng(5150);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 40; ++round) {
    LiteralGrid g;
    g.Nr = pick(2, 46340);
    g.Nc = pick(2, 46340);
    g.Dx = 0.5;
    g.Dy = 2;
    g.Xmin = -1000;
    g.Ymax = 5000;
    g.CellCount = (g.Nr - 1) * (g.Nc - 1);
    const CellGrid grid{g.Xmin, g.Ymax, g.Dx, g.Dy, g.Nr, g.Nc, g.CellCount};
    std::vector<PointRecord> body;
    const int count = pick(1, 3000);
    for (int i = 0; i < count; ++i) {
      // Whole rows and columns of a few cells only, so that many points
      // share cells, some on the grid's lines and corners.
      int column = pick(0, 3) == 0 ? pick(0, 2) : g.Nc - 1 - pick(0, 2);
      int row = pick(0, 1) ? pick(0, g.Nr - 1) : g.Nr - 1;
      double x = g.Xmin + column * g.Dx + (pick(0, 1) ? 0 : 0.25);
      double y = g.Ymax - row * g.Dy - (pick(0, 1) ? 0 : 1);
      body.push_back({i + 1, x, y, 1.0 * i, 0, 0});
    }
    std::vector<PointRecord> expected = body;
    for (PointRecord& r : expected) {
      r.Cell = LiteralCell(g, r.X, r.Y);
      r.Placed = 1;
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const PointRecord& a, const PointRecord& b) { return a.Cell < b.Cell; });
    OrderByCell(grid, body);
    ASSERT_EQ(body, expected) << "round " << round << ": " << g.Nr << " x " << g.Nc << " nodes";
  }
}

// Large bodies are counted and moved in parts, a thread each: the order
// must still be the one stable order by cell, across the parts' borders,
// for cells of any digits (negative and beyond the grid, as a foreign body
// may carry them).
TEST(OrderByCell, LargeBodiesSortedInPartsKeepTheStableOrder) {
  std::mt19937 rng(4242);
  for (size_t count : {size_t{131073}, size_t{400000}, size_t{1000003}}) {
    SCOPED_TRACE(std::to_string(count) + " records");
    std::vector<PointRecord> body;
    body.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      const uint32_t draw = rng();
      // Mostly a few hundred cells (long runs of equal cells), some spread
      // over all 32 bits.
      const int32_t cell = draw % 8 == 0 ? static_cast<int32_t>(rng()) : static_cast<int32_t>(draw % 300) + 1;
      body.push_back({static_cast<int32_t>(i + 1), 1.0 * i, -1.0 * i, 0.5, cell, 0});
    }
    std::vector<PointRecord> expected = body;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const PointRecord& a, const PointRecord& b) { return a.Cell < b.Cell; });
    for (PointRecord& r : expected) r.Placed = 1;
    SortByCell(body);
    ASSERT_TRUE(body == expected);
  }
}

// The sort moves records only in the passes of the digits in which the
// cells differ, and the last of them marks every record placed: whichever
// digits those are, the body must come out in the stable order by cell with
// every record placed, also when no pass moves anything.
TEST(OrderByCell, LargeBodiesWhoseCellsDifferInSomeDigitsOnlyAreSortedAndPlaced) {
  std::mt19937 rng(777);
  struct Case {
    const char* digits;
    int32_t (*cell)(uint32_t draw);
  };
  const Case cases[] = {
      {"none (one cell)", [](uint32_t) { return int32_t{4711}; }},
      {"the lowest", [](uint32_t d) { return static_cast<int32_t>(d % 2048); }},
      {"the middle", [](uint32_t d) { return static_cast<int32_t>((d % 2048) << 11 | 5); }},
      {"the highest", [](uint32_t d) { return static_cast<int32_t>((d % 500) << 22 | 77); }},
      {"the lowest and the highest", [](uint32_t d) { return static_cast<int32_t>((d % 400) << 22 | (d >> 20) % 2048); }},
      {"the highest, negative", [](uint32_t d) { return -static_cast<int32_t>((d % 500) << 22) - 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("cells differing in ") + c.digits);
    std::vector<PointRecord> body;
    for (int i = 0; i < 300001; ++i) body.push_back({i + 1, 0.5 * i, 1.0, 2.0, c.cell(rng()), 0});
    std::vector<PointRecord> expected = body;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const PointRecord& a, const PointRecord& b) { return a.Cell < b.Cell; });
    for (PointRecord& r : expected) r.Placed = 1;
    SortByCell(body);
    ASSERT_TRUE(body == expected);
  }
}

TEST(AssignCells, AFailureInAnyPartOfALargeBodyIsReported) {
  const CellGrid grid{0, 1000, 1, 1, 1001, 1001, 1000000};
  std::vector<PointRecord> body;
  for (int i = 0; i < 300000; ++i) body.push_back({i + 1, 0.5 + i % 1000, 999.5 - i / 1000 % 1000, 1.0, 0, 0});
  std::string expected;
  try {
    CellOfPoint(grid, 1e300, 5);
  } catch (const Failure& f) {
    expected = f.what();
  }
  ASSERT_FALSE(expected.empty()) << "a point this far off has no cell number";
  for (size_t at : {size_t{0}, size_t{150001}, size_t{299999}}) {
    SCOPED_TRACE("the far point at " + std::to_string(at));
    std::vector<PointRecord> copy = body;
    copy[at].X = 1e300;
    try {
      AssignCells(grid, copy);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.what(), expected);
    }
  }
  AssignCells(grid, body);
  EXPECT_EQ(body[0].Cell, 1);
  EXPECT_EQ(body[299999].Cell, CellOfPoint(grid, body[299999].X, body[299999].Y));
}

}  // namespace
}  // namespace dtm::testing
