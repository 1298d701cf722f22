#include "database/PointDatabase.h"

#include <algorithm>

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
  bool ordered = true;
  for (size_t i = 0; i < body.size();) {
    size_t j = i + 1;
    while (j < body.size() && body[j].Cell == body[i].Cell) ++j;
    if (!runs_.empty() && runs_.back().cell >= body[i].Cell) ordered = false;
    runs_.push_back({body[i].Cell, static_cast<int32_t>(i), static_cast<int32_t>(j - i)});
    i = j;
  }
  if (!ordered) {
    std::stable_sort(runs_.begin(), runs_.end(),
                     [](const CellRun& a, const CellRun& b) { return a.cell < b.cell; });
    runs_.erase(std::unique(runs_.begin(), runs_.end(),
                            [](const CellRun& a, const CellRun& b) { return a.cell == b.cell; }),
                runs_.end());
  }
}

CellRun CellIndex::Find(int32_t cell) const {
  auto it = std::lower_bound(runs_.begin(), runs_.end(), cell,
                             [](const CellRun& r, int32_t c) { return r.cell < c; });
  if (it == runs_.end() || it->cell != cell) return {cell, 0, 0};
  return *it;
}

std::span<const CellRun> CellIndex::Range(int32_t first, int32_t last) const {
  auto lo = std::lower_bound(runs_.begin(), runs_.end(), first,
                             [](const CellRun& r, int32_t c) { return r.cell < c; });
  auto hi = lo;
  while (hi != runs_.end() && hi->cell <= last) ++hi;
  return {lo, hi};
}

PointDatabase::PointDatabase(RecordFile file, DatabaseHeader header, std::vector<PointRecord> body)
    : file_(std::move(file)), header_(header), body_(std::move(body)), index_(body_) {}

}  // namespace dtm
