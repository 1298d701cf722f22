#include "database/PointDatabase.h"

#include <algorithm>

#include "base/Parallel.h"

namespace dtm {

DatabaseHeader DatabaseHeader::FromRecords(const PointRecord& first, const PointRecord& second) {
  DatabaseHeader h;
  h.PointCount = first.Id;
  h.Xmin = first.X;
  h.Ymin = first.Y;
  h.Zmin = first.Z;
  h.Nr = first.Cell;
  h.Nc = first.Placed;
  h.CellSize = second.Id;
  h.Xmax = second.X;
  h.Ymax = second.Y;
  h.Zmax = second.Z;
  return h;
}

PointRecord DatabaseHeader::Record1() const { return {PointCount, Xmin, Ymin, Zmin, Nr, Nc}; }
PointRecord DatabaseHeader::Record2() const { return {CellSize, Xmax, Ymax, Zmax, Nr, Nc}; }

CellIndex::CellIndex(std::span<const PointRecord> body) {
  // One entry per unbroken run of equal cells. A cell's points are its first
  // run: a later run of the same cell (only in a body that is not in cell
  // order) is never reached by the gathering, so it is dropped here too.
  const size_t n = body.size();
  if (n == 0) return;
  const int parts = ThreadsFor(n, size_t{1} << 16);
  const size_t partCount = static_cast<size_t>(parts);
  auto startsRun = [&](size_t i) { return i == 0 || body[i].Cell != body[i - 1].Cell; };
  // The runs that begin in each part, then where each part's go.
  std::vector<size_t> first(partCount + 1, 0);
  RunParts(parts, [&](int t) {
    size_t runs = 0;
    const size_t end = PartBegin(n, parts, t + 1);
    for (size_t i = PartBegin(n, parts, t); i < end; ++i) runs += startsRun(i);
    first[static_cast<size_t>(t) + 1] = runs;
  });
  for (size_t t = 0; t < partCount; ++t) first[t + 1] += first[t];
  count_ = first[partCount];
  runs_ = std::make_unique_for_overwrite<CellRun[]>(count_);
  CellRun* runs = runs_.get();
  RunParts(parts, [&](int t) {
    size_t k = first[static_cast<size_t>(t)];
    const size_t end = PartBegin(n, parts, t + 1);
    for (size_t i = PartBegin(n, parts, t); i < end; ++i)
      if (startsRun(i)) runs[k++] = {body[i].Cell, static_cast<int32_t>(i), 0};
  });
  // Each run ends where the next begins; in cell order every run has a
  // greater cell than the one before it.
  std::vector<char> ordered(partCount, 1);
  RunParts(parts, [&](int t) {
    const size_t end = PartBegin(count_, parts, t + 1);
    for (size_t k = PartBegin(count_, parts, t); k < end; ++k) {
      const size_t stop = k + 1 < count_ ? static_cast<size_t>(runs[k + 1].first) : n;
      runs[k].count = static_cast<int32_t>(stop - static_cast<size_t>(runs[k].first));
      if (k > 0 && runs[k - 1].cell >= runs[k].cell) ordered[static_cast<size_t>(t)] = 0;
    }
  });
  if (std::find(ordered.begin(), ordered.end(), 0) != ordered.end()) {
    std::stable_sort(runs, runs + count_, [](const CellRun& a, const CellRun& b) { return a.cell < b.cell; });
    count_ = static_cast<size_t>(
        std::unique(runs, runs + count_, [](const CellRun& a, const CellRun& b) { return a.cell == b.cell; }) - runs);
  }
}

CellRun CellIndex::Find(int32_t cell) const {
  const std::span<const CellRun> runs = Runs();
  auto it = std::lower_bound(runs.begin(), runs.end(), cell, [](const CellRun& r, int32_t c) { return r.cell < c; });
  if (it == runs.end() || it->cell != cell) return {cell, 0, 0};
  return *it;
}

std::span<const CellRun> CellIndex::Range(int32_t first, int32_t last) const {
  const std::span<const CellRun> runs = Runs();
  auto lo = std::lower_bound(runs.begin(), runs.end(), first, [](const CellRun& r, int32_t c) { return r.cell < c; });
  auto hi = lo;
  while (hi != runs.end() && hi->cell <= last) ++hi;
  return {lo, hi};
}

PointDatabase::PointDatabase(RecordFile file, DatabaseHeader header, std::vector<PointRecord> body)
    : PointDatabase(std::move(file), header, RecordBlock(std::move(body))) {}

PointDatabase::PointDatabase(RecordFile file, DatabaseHeader header, RecordBlock body)
    : file_(std::move(file)), header_(header), body_(std::move(body)), index_(body_.Span()) {}

}  // namespace dtm
