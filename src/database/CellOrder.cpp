#include "database/CellOrder.h"

#include <algorithm>

#include "state/Guarded.h"
#include "state/HugePages.h"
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
  SortByCell(body);
}

void SortByCell(std::vector<PointRecord>& body) {
  // A least-significant-digit radix sort on the cell number, 11 bits a
  // pass, moving the records themselves: stable, so points of one cell keep
  // the order of the coordinate file, as copying them cell by cell would
  // leave them. Passes in which every cell has the same digit are skipped.
  const size_t n = body.size();
  auto key = [](const PointRecord& r) { return static_cast<uint32_t>(r.Cell) ^ 0x80000000u; };
  constexpr int kBits = 11;
  constexpr uint32_t kMask = (1u << kBits) - 1;
  std::vector<size_t> count(size_t{1} << kBits);
  std::vector<PointRecord> spare;
  for (int shift = 0; shift < 32; shift += kBits) {
    std::fill(count.begin(), count.end(), 0);
    for (const PointRecord& r : body) ++count[(key(r) >> shift) & kMask];
    if (n == 0 || count[(key(body[0]) >> shift) & kMask] == n) continue;
    size_t sum = 0;
    for (size_t& c : count) {
      size_t here = c;
      c = sum;
      sum += here;
    }
    if (spare.empty()) {
      ReserveWithHugePages(spare, n);
      spare.resize(n);
    }
    for (const PointRecord& r : body) spare[count[(key(r) >> shift) & kMask]++] = r;
    body.swap(spare);
  }
  for (PointRecord& r : body) r.Placed = 1;
}

}  // namespace dtm
