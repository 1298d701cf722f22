#include "database/CellOrder.h"

#include <algorithm>

#include "state/Guarded.h"
#include "state/Numbers.h"
#include "state/ProgramState.h"

namespace dtm {

CellGrid CellGrid::From(const ProgramState& state) {
  return {state.Xmin, state.Ymax, state.Dx, state.Dy, state.Nr, state.Nc, state.CellCount};
}

namespace {

// The quotient rounded up: its floor, plus 1 when it lies strictly above it.
int32_t CeilingOf(double quotient) {
  int32_t whole = FloorToLong(quotient);
  return quotient > static_cast<double>(whole) ? CheckedAdd32(whole, 1, "a cell column") : whole;
}

}  // namespace

int32_t CellOfPoint(const CellGrid& grid, double x, double y) {
  int32_t column = CeilingOf(CheckedDiv(x - grid.Xmin, grid.Dx, "the cell of a point"));
  int32_t row = CeilingOf(CheckedDiv(grid.Ymax - y, grid.Dy, "the cell of a point"));
  column = std::clamp(column, 1, std::max(1, grid.Nc - 1));
  row = std::clamp(row, 1, std::max(1, grid.Nr - 1));
  int32_t perRow = CheckedSub32(grid.Nc, 1, "the cells of a row");
  return CheckedAdd32(column, CheckedMul32(perRow, row - 1, "a cell number"), "a cell number");
}

void AssignCells(const CellGrid& grid, std::span<PointRecord> body) {
  for (PointRecord& r : body) r.Cell = CellOfPoint(grid, r.X, r.Y);
}

void OrderByCell(const CellGrid& grid, std::vector<PointRecord>& body) {
  AssignCells(grid, body);
  // Sorting (cell, input position) pairs is a stable sort by cell: points of
  // one cell keep the order of the coordinate file.
  std::vector<uint64_t> keys(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    keys[i] = (static_cast<uint64_t>(static_cast<uint32_t>(body[i].Cell) ^ 0x80000000u) << 32) | i;
  }
  std::sort(keys.begin(), keys.end());
  std::vector<PointRecord> ordered;
  ordered.reserve(body.size());
  for (uint64_t key : keys) {
    ordered.push_back(body[static_cast<size_t>(key & 0xffffffffu)]);
    ordered.back().Placed = 1;
  }
  body.swap(ordered);
}

}  // namespace dtm
