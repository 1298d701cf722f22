#include "database/Duplicates.h"

#include <algorithm>
#include <numeric>

namespace dtm {

Duplicates FindDuplicates(std::span<const PointRecord> body, size_t keep) {
  Duplicates found;
  std::vector<size_t> order;
  for (size_t start = 0; start < body.size();) {
    size_t end = start + 1;
    while (end < body.size() && body[end].Cell == body[start].Cell) ++end;
    if (end - start > 1) {
      // A cell holds a few points: sorting them by place is cheap.
      order.resize(end - start);
      std::iota(order.begin(), order.end(), start);
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return body[a].X < body[b].X || (body[a].X == body[b].X && body[a].Y < body[b].Y);
      });
      for (size_t k = 1; k < order.size(); ++k) {
        const PointRecord &before = body[order[k - 1]], &p = body[order[k]];
        if (p.X == before.X && p.Y == before.Y) {
          ++found.points;
          if (found.first.size() < keep) found.first.emplace_back(before, p);
        }
      }
    }
    start = end;
  }
  return found;
}

}  // namespace dtm
