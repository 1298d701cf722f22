#include "database/CellOrder.h"

#include <algorithm>

#include "base/Guarded.h"
#include "base/Numbers.h"
#include "base/Parallel.h"

namespace dtm {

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

void SortByCell(RecordBlock& body) {
  // A least-significant-digit radix sort on the cell number, 11 bits a
  // pass, moving the records themselves: stable, so points of one cell keep
  // the order of the coordinate file, as copying them cell by cell would
  // leave them. Passes in which every cell has the same digit are skipped.
  // Each part of the body is counted and moved by a thread of its own; a
  // digit's records go part after part, so the order stays the same.
  const size_t n = body.size();
  auto key = [](const PointRecord& r) { return static_cast<uint32_t>(r.Cell) ^ 0x80000000u; };
  constexpr int kBits = 11;
  constexpr int kPasses = (32 + kBits - 1) / kBits;
  constexpr size_t kDigits = size_t{1} << kBits;
  constexpr uint32_t kMask = kDigits - 1;
  const int parts = ThreadsFor(n, kItemsPerThread);
  const size_t partCount = static_cast<size_t>(parts);
  auto digit = [&](const PointRecord& r, int pass) { return (key(r) >> (pass * kBits)) & kMask; };

  // One counting pass for every digit at once tells which passes move
  // anything, and so which one is the last (it marks the records placed);
  // its counts of the first digit that matters serve the first pass.
  // count[(t * kPasses + pass) * kDigits + d]: records of part t with digit d.
  std::vector<size_t> count(partCount * kPasses * kDigits);
  RunParts(parts, [&](int t) {
    size_t* mine = count.data() + static_cast<size_t>(t) * kPasses * kDigits;
    const size_t end = PartBegin(n, parts, t + 1);
    for (size_t i = PartBegin(n, parts, t); i < end; ++i) {
      const uint32_t k = key(body[i]);
      for (int pass = 0; pass < kPasses; ++pass) ++mine[pass * kDigits + ((k >> (pass * kBits)) & kMask)];
    }
  });
  std::vector<int> passes;
  for (int pass = 0; pass < kPasses && n > 0; ++pass) {
    const uint32_t firstDigit = digit(body[0], pass);
    size_t withFirstDigit = 0;
    for (size_t t = 0; t < partCount; ++t) withFirstDigit += count[(t * kPasses + pass) * kDigits + firstDigit];
    if (withFirstDigit != n) passes.push_back(pass);
  }
  if (passes.empty()) {
    RunParts(parts, [&](int t) {
      const size_t end = PartBegin(n, parts, t + 1);
      for (size_t i = PartBegin(n, parts, t); i < end; ++i) body[i].Placed = 1;
    });
    return;
  }

  // The second buffer is first touched by the threads that move records
  // into it.
  RecordBlock spare(n);
  RecordBlock* from = &body;
  RecordBlock* to = &spare;
  // next[t * kDigits + d]: where the next record of part t with digit d goes.
  std::vector<size_t> next(partCount * kDigits);
  for (size_t q = 0; q < passes.size(); ++q) {
    const int pass = passes[q];
    const bool last = q + 1 == passes.size();
    if (q > 0) {
      RunParts(parts, [&](int t) {
        size_t* mine = next.data() + static_cast<size_t>(t) * kDigits;
        std::fill(mine, mine + kDigits, 0);
        const size_t end = PartBegin(n, parts, t + 1);
        for (size_t i = PartBegin(n, parts, t); i < end; ++i) ++mine[digit((*from)[i], pass)];
      });
    } else {
      for (size_t t = 0; t < partCount; ++t)
        std::copy_n(count.data() + (t * kPasses + pass) * kDigits, kDigits, next.data() + t * kDigits);
    }
    size_t sum = 0;
    for (size_t d = 0; d < kDigits; ++d) {
      for (size_t t = 0; t < partCount; ++t) {
        size_t& c = next[t * kDigits + d];
        const size_t here = c;
        c = sum;
        sum += here;
      }
    }
    RunParts(parts, [&](int t) {
      size_t* mine = next.data() + static_cast<size_t>(t) * kDigits;
      const PointRecord* source = from->data();
      PointRecord* target = to->data();
      const size_t end = PartBegin(n, parts, t + 1);
      for (size_t i = PartBegin(n, parts, t); i < end; ++i) {
        PointRecord r = source[i];
        if (last) r.Placed = 1;
        target[mine[digit(r, pass)]++] = r;
      }
    });
    std::swap(from, to);
  }
  // The sorted records are where the last pass put them; the other buffer
  // goes.
  if (from != &body) body = std::move(*from);
}

void SortByCell(std::vector<PointRecord>& body) {
  RecordBlock block(std::move(body));
  SortByCell(block);
  body = std::move(block).ToVector();
}

}  // namespace dtm
