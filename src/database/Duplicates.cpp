#include "database/Duplicates.h"

#include <algorithm>
#include <numeric>

#include "base/Parallel.h"

namespace dtm {

namespace {

// The duplicates among the cells whose runs begin in [begin, end).
Duplicates DuplicatesOfRuns(std::span<const PointRecord> body, size_t begin, size_t end, size_t keep) {
  Duplicates found;
  auto note = [&](const PointRecord& before, const PointRecord& p) {
    ++found.points;
    if (found.first.size() < keep) found.first.emplace_back(before, p);
  };
  std::vector<size_t> order;
  for (size_t start = begin; start < end;) {
    size_t stop = start + 1;
    while (stop < body.size() && body[stop].Cell == body[start].Cell) ++stop;
    if (stop - start == 2) {
      // Most cells that hold more than one point hold two.
      if (body[start].X == body[start + 1].X && body[start].Y == body[start + 1].Y) note(body[start], body[start + 1]);
    } else if (stop - start > 2) {
      // A cell holds a few points: sorting them by place is cheap.
      order.resize(stop - start);
      std::iota(order.begin(), order.end(), start);
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return body[a].X < body[b].X || (body[a].X == body[b].X && body[a].Y < body[b].Y);
      });
      for (size_t k = 1; k < order.size(); ++k) {
        const PointRecord &before = body[order[k - 1]], &p = body[order[k]];
        if (p.X == before.X && p.Y == before.Y) note(before, p);
      }
    }
    start = stop;
  }
  return found;
}

}  // namespace

Duplicates FindDuplicates(std::span<const PointRecord> body, size_t keep) {
  // The body is looked at in parts side by side, each from the first cell
  // that begins in it; the parts' counts add up and their first pairs follow
  // each other in database order, as one pass from the start finds them.
  const size_t n = body.size();
  const int parts = ThreadsFor(n, size_t{1} << 16);
  auto runStart = [&](int t) {
    size_t i = PartBegin(n, parts, t);
    while (i > 0 && i < n && body[i].Cell == body[i - 1].Cell) ++i;
    return i;
  };
  std::vector<Duplicates> found(static_cast<size_t>(parts));
  RunParts(parts, [&](int t) {
    found[static_cast<size_t>(t)] = DuplicatesOfRuns(body, runStart(t), t + 1 == parts ? n : runStart(t + 1), keep);
  });
  Duplicates all;
  for (Duplicates& d : found) {
    all.points += d.points;
    for (auto& pair : d.first)
      if (all.first.size() < keep) all.first.push_back(pair);
  }
  return all;
}

}  // namespace dtm
