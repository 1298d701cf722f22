/*
 * Builds a survey database by the plainest route, so that its result can be compared with that of
 * faster code. LiteralBuild writes the points while it measures their extent, snaps the extent to
 * the cell size and writes the headers. LiteralOrderByCell then rewrites the points by cell, using
 * LiteralCell for the numbers, and needs the grid's spacings and counts to be set before it runs.
 */
#include "LiteralOrder.h"

#include <unistd.h>

#include <cmath>
#include <stdexcept>

namespace dtm::testing {

namespace {

// An exact quotient stays as it is: 2.0 gives 2, while 2.1 gives 3.
int32_t RoundedUp(double quotient) {
  double whole = std::floor(quotient);
  if (quotient > whole) whole += 1;
  return static_cast<int32_t>(whole);
}

int32_t Nearest(double value) {
  // The default rounding mode sends halves to the even neighbour.
  return static_cast<int32_t>(std::nearbyint(value));
}

}  // namespace

int32_t LiteralCell(const LiteralGrid& grid, double x, double y) {
  int32_t c = RoundedUp((x - grid.Xmin) / grid.Dx);
  // Rows count from the north edge down. A point on the north or west edge has quotient 0 and is
  // moved into row or column 1.
  int32_t r = RoundedUp((grid.Ymax - y) / grid.Dy);
  if (c < 1) c = 1;
  if (c > grid.Nc - 1) c = grid.Nc - 1;
  if (r < 1) r = 1;
  if (r > grid.Nr - 1) r = grid.Nr - 1;
  return c + (grid.Nc - 1) * (r - 1);
}

void LiteralOrderByCell(const LiteralGrid& grid, RecordFile& database, RecordFile& scratch) {
  PointRecord record;
  for (int32_t n = 1; n <= grid.PointCount; ++n) {
    if (!database.ReadRecord(n + 2, record)) throw std::runtime_error("literal: database record missing");
    record.Cell = LiteralCell(grid, record.X, record.Y);
    // The second pass overwrites the database from record 3 on, so it has to read from this copy.
    scratch.WriteRecord(n + 2, record);
  }
  int64_t output = 2;
  for (int32_t k = 1; k <= grid.CellCount; ++k) {
    // Going through the points in input order keeps that order within a cell.
    for (int32_t n = 1; n <= grid.PointCount; ++n) {
      if (!scratch.ReadRecord(n + 2, record)) throw std::runtime_error("literal: scratch record missing");
      if (record.Cell == k) {
        ++output;
        record.Placed = 1;
        database.WriteRecord(output, record);
      }
    }
  }
  if (output != grid.PointCount + 2) throw std::runtime_error("literal: not every point was placed once");
}

LiteralGrid LiteralBuild(const std::vector<LiteralPoint>& points, double cellSize, const std::string& dbPath,
                         const std::string& scratchPath) {
  if (points.empty()) throw std::runtime_error("literal: no points");
  LiteralGrid g;
  RecordFile database = RecordFile::Open(dbPath, RecordFile::Mode::OpenOrCreate);
  int32_t counter = 0;
  for (const LiteralPoint& p : points) {
    ++counter;
    if (counter == 1) {
      g.Xmin = g.Xmax = p.X;
      g.Ymin = g.Ymax = p.Y;
      g.Zmin = g.Zmax = p.Z;
    } else {
      if (p.X > g.Xmax) g.Xmax = p.X;
      if (p.X < g.Xmin) g.Xmin = p.X;
      if (p.Y > g.Ymax) g.Ymax = p.Y;
      if (p.Y < g.Ymin) g.Ymin = p.Y;
      if (p.Z > g.Zmax) g.Zmax = p.Z;
      if (p.Z < g.Zmin) g.Zmin = p.Z;
    }
    database.WriteRecord(counter + 2, PointRecord{p.Id, p.X, p.Y, p.Z, 0, 0});
  }
  g.PointCount = counter;

  g.Xmin = std::floor(g.Xmin / cellSize) * cellSize;
  // Counts from the snapped Xmin, so that has to come first. Starting at 1 gives at least one
  // column of cells even when all X are equal.
  for (int64_t k = 1;; ++k) {
    double edge = static_cast<double>(k) * cellSize + g.Xmin;
    if (edge >= g.Xmax) {
      g.Xmax = edge;
      break;
    }
  }
  g.Ymin = std::floor(g.Ymin / cellSize) * cellSize;
  for (int64_t k = 1;; ++k) {
    double edge = static_cast<double>(k) * cellSize + g.Ymin;
    if (edge >= g.Ymax) {
      g.Ymax = edge;
      break;
    }
  }
  // Nodes are one more than cells: 0 to 100 by 10 gives 11.
  g.Nr = Nearest((g.Ymax - g.Ymin) / cellSize + 1);
  g.Nc = Nearest((g.Xmax - g.Xmin) / cellSize + 1);
  database.WriteRecord(1, PointRecord{g.PointCount, g.Xmin, g.Ymin, g.Zmin, g.Nr, g.Nc});
  // A cell size of 12.5 is stored as 12.
  database.WriteRecord(2, PointRecord{static_cast<int32_t>(std::floor(cellSize)), g.Xmax, g.Ymax, g.Zmax, g.Nr, g.Nc});
  g.Dx = (g.Xmax - g.Xmin) / (g.Nc - 1);
  g.Dy = (g.Ymax - g.Ymin) / (g.Nr - 1);
  g.CellCount = (g.Nc - 1) * (g.Nr - 1);

  {
    // The inner scope ends the scratch RecordFile before its path is unlinked.
    RecordFile scratch = RecordFile::Open(scratchPath, RecordFile::Mode::CreateExclusive);
    LiteralOrderByCell(g, database, scratch);
  }
  ::unlink(scratchPath.c_str());
  return g;
}

}  // namespace dtm::testing
