#include "gis/ContourClip.h"

#include <algorithm>

namespace dtm {

namespace {

bool Inside(const ContourVertex& v, const NodeBox& box) {
  return v.x >= box.west && v.x <= box.east && v.y >= box.south && v.y <= box.north;
}

bool Same(const ContourVertex& a, const ContourVertex& b) { return a.x == b.x && a.y == b.y; }

// The point at `t` along a to b, put exactly on the edge it was cut at.
ContourVertex At(const ContourVertex& a, const ContourVertex& b, double t, const NodeBox& box) {
  if (t <= 0) return a;
  if (t >= 1) return b;
  ContourVertex v{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
  v.x = std::clamp(v.x, box.west, box.east);
  v.y = std::clamp(v.y, box.south, box.north);
  return v;
}

// Liang and Barsky: the part [t0, t1] of the segment a to b inside the box;
// false when none is.
bool ClipSegment(const ContourVertex& a, const ContourVertex& b, const NodeBox& box, double& t0, double& t1) {
  t0 = 0;
  t1 = 1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - box.west, box.east - a.x, a.y - box.south, box.north - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;  // parallel to this edge and outside it
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
  }
  return t0 <= t1;
}

}  // namespace

std::vector<ContourPath> ClipToNodes(const ContourPath& line, const NodeBox& box) {
  std::vector<ContourPath> pieces;
  if (line.size() < 2) return pieces;
  if (std::all_of(line.begin(), line.end(), [&](const ContourVertex& v) { return Inside(v, box); })) {
    pieces.push_back(line);
    return pieces;
  }
  ContourPath piece;
  auto finish = [&] {
    if (piece.size() >= 2) pieces.push_back(std::move(piece));
    piece.clear();
  };
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const ContourVertex &a = line[i], &b = line[i + 1];
    double t0 = 0, t1 = 1;
    if (!ClipSegment(a, b, box, t0, t1)) {
      finish();
      continue;
    }
    // A vertex inside the box is kept as it is, whatever the division says.
    const ContourVertex from = Inside(a, box) ? a : At(a, b, t0, box);
    const ContourVertex to = Inside(b, box) ? b : At(a, b, t1, box);
    if (piece.empty() || !Same(piece.back(), from)) {
      finish();
      piece.push_back(from);
    }
    if (!Same(piece.back(), to)) piece.push_back(to);
    if (!Inside(b, box)) finish();
  }
  finish();
  // A closed line cut somewhere else than at its start: the last piece and
  // the first meet there and are one.
  if (pieces.size() >= 2 && Same(line.front(), line.back()) && Same(pieces.back().back(), line.back()) &&
      Same(pieces.front().front(), line.front())) {
    ContourPath& last = pieces.back();
    last.insert(last.end(), pieces.front().begin() + 1, pieces.front().end());
    pieces.front() = std::move(last);
    pieces.pop_back();
  }
  return pieces;
}

}  // namespace dtm
