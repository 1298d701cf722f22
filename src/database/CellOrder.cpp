#include "database/CellOrder.h"

#include <algorithm>

#include "state/Guarded.h"
#include "state/HugePages.h"
#include "state/Numbers.h"
#include "state/Parallel.h"
#include "state/ProgramState.h"

namespace dtm {

CellGrid CellGrid::From(const ProgramState& state) {
  return {state.Xmin, state.Ymax, state.Dx, state.Dy, state.Nr, state.Nc, state.CellCount};
}

namespace {

// Below this many records a part, one thread does the work: starting
// another costs more than it saves.
constexpr size_t kItemsPerThread = size_t{1} << 16;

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
  const int parts = ThreadsFor(body.size(), kItemsPerThread);
  RunParts(parts, [&](int t) {
    const size_t end = PartBegin(body.size(), parts, t + 1);
    for (size_t i = PartBegin(body.size(), parts, t); i < end; ++i)
      body[i].Cell = CellOfPoint(grid, body[i].X, body[i].Y);
  });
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
  // Each part of the body is counted and moved by a thread of its own; a
  // digit's records go part after part, so the order stays the same.
  const size_t n = body.size();
  auto key = [](const PointRecord& r) { return static_cast<uint32_t>(r.Cell) ^ 0x80000000u; };
  constexpr int kBits = 11;
  constexpr size_t kDigits = size_t{1} << kBits;
  constexpr uint32_t kMask = kDigits - 1;
  const int parts = ThreadsFor(n, kItemsPerThread);
  // count[t * kDigits + d]: records of part t with digit d, then where the
  // next of them goes.
  std::vector<size_t> count(static_cast<size_t>(parts) * kDigits);
  std::vector<PointRecord> spare;
  for (int shift = 0; shift < 32 && n > 0; shift += kBits) {
    RunParts(parts, [&](int t) {
      size_t* mine = count.data() + static_cast<size_t>(t) * kDigits;
      std::fill(mine, mine + kDigits, 0);
      const size_t end = PartBegin(n, parts, t + 1);
      for (size_t i = PartBegin(n, parts, t); i < end; ++i) ++mine[(key(body[i]) >> shift) & kMask];
    });
    const uint32_t firstDigit = (key(body[0]) >> shift) & kMask;
    size_t withFirstDigit = 0;
    for (int t = 0; t < parts; ++t) withFirstDigit += count[static_cast<size_t>(t) * kDigits + firstDigit];
    if (withFirstDigit == n) continue;
    size_t sum = 0;
    for (size_t d = 0; d < kDigits; ++d) {
      for (int t = 0; t < parts; ++t) {
        size_t& c = count[static_cast<size_t>(t) * kDigits + d];
        const size_t here = c;
        c = sum;
        sum += here;
      }
    }
    if (spare.empty()) {
      ReserveWithHugePages(spare, n);
      spare.resize(n);
    }
    RunParts(parts, [&](int t) {
      size_t* next = count.data() + static_cast<size_t>(t) * kDigits;
      const size_t end = PartBegin(n, parts, t + 1);
      for (size_t i = PartBegin(n, parts, t); i < end; ++i) spare[next[(key(body[i]) >> shift) & kMask]++] = body[i];
    });
    body.swap(spare);
  }
  for (PointRecord& r : body) r.Placed = 1;
}

}  // namespace dtm
