#include "methods/tin/DelaunaySurface.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "base/Failure.h"
#include "database/PointRecord.h"
#include "methods/tin/DelaunayTypes.h"

namespace dtm {

DelaunaySurface::DelaunaySurface(std::span<const PointRecord> points) : impl_(std::make_unique<Impl>()) {
  figures_.points = static_cast<int64_t>(points.size());
  if (points.size() > UINT32_MAX) throw Failure("too many points for one triangulation");
  double x0 = 0, y0 = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const PointRecord& p = points[i];
    if (!std::isfinite(p.X) || !std::isfinite(p.Y) || !std::isfinite(p.Z))
      throw Failure("point " + std::to_string(p.Id) + " has a coordinate that is not a finite number");
    if (i == 0 || p.X < x0) x0 = p.X;
    if (i == 0 || p.Y < y0) y0 = p.Y;
  }
  impl_->x0 = x0;
  impl_->y0 = y0;
  // The places in the triangulation's own coordinates; points that land on
  // one place become one vertex, with their mean elevation summed in the
  // order given (the stable sort keeps it within a place).
  std::vector<uint32_t> order(points.size());
  std::iota(order.begin(), order.end(), 0u);
  auto local = [&](uint32_t i) { return std::pair(points[i].X - x0, points[i].Y - y0); };
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return local(a) < local(b); });
  std::vector<std::pair<SurfacePoint, PlaceInfo>> places;
  for (size_t k = 0; k < order.size();) {
    const auto at = local(order[k]);
    double sum = 0;
    size_t end = k;
    uint32_t first = order[k];
    for (; end < order.size() && local(order[end]) == at; ++end) {
      sum += points[order[end]].Z;
      first = std::min(first, order[end]);
    }
    const double count = static_cast<double>(end - k);
    places.push_back({SurfacePoint(at.first, at.second), PlaceInfo{end - k == 1 ? sum : sum / count, first}});
    k = end;
  }
  // The first point given of a place settles ties; insertion order is
  // CGAL's own spatial sort, the same on every run.
  impl_->dt.insert(places.begin(), places.end());
  figures_.places = static_cast<int64_t>(impl_->dt.number_of_vertices());
  figures_.duplicates = figures_.points - figures_.places;
  figures_.triangles = impl_->dt.dimension() == 2 ? static_cast<int64_t>(impl_->dt.number_of_faces()) : 0;
}

DelaunaySurface::~DelaunaySurface() = default;

bool DelaunaySurface::HasArea() const { return impl_->dt.dimension() == 2; }

bool Inside(const Delaunay& dt, const SurfaceSpot& spot) {
  if (dt.dimension() < 2) return false;
  return spot.type == Delaunay::FACE || spot.type == Delaunay::EDGE || spot.type == Delaunay::VERTEX;
}

std::optional<double> OnVertexOrEdge(const Delaunay& dt, const SurfaceSpot& spot, const SurfacePoint& p) {
  if (spot.type == Delaunay::VERTEX) return spot.face->vertex(spot.index)->info().z;
  if (spot.type != Delaunay::EDGE) return std::nullopt;
  auto a = spot.face->vertex(dt.ccw(spot.index));
  auto b = spot.face->vertex(dt.cw(spot.index));
  if (b->info().first < a->info().first) std::swap(a, b);
  const double ex = b->point().x() - a->point().x(), ey = b->point().y() - a->point().y();
  const double t = ((p.x() - a->point().x()) * ex + (p.y() - a->point().y()) * ey) / (ex * ex + ey * ey);
  return a->info().z + t * (b->info().z - a->info().z);
}

SurfaceCursor::SurfaceCursor(const DelaunaySurface& surface)
    : surface_(surface), state_(std::make_unique<State>()) {}

SurfaceCursor::~SurfaceCursor() = default;

std::optional<double> SurfaceCursor::Linear(double x, double y) {
  const DelaunaySurface::Impl& s = *surface_.impl_;
  const SurfacePoint p = s.Local(x, y);
  const SurfaceSpot spot = state_->Locate(s.dt, p);
  if (!Inside(s.dt, spot)) return std::nullopt;
  if (auto v = OnVertexOrEdge(s.dt, spot, p)) return v;
  // Inside a triangle: the plane through its three vertices.
  const auto& f = *spot.face;
  const SurfacePoint &a = f.vertex(0)->point(), &b = f.vertex(1)->point(), &c = f.vertex(2)->point();
  const double za = f.vertex(0)->info().z, zb = f.vertex(1)->info().z, zc = f.vertex(2)->info().z;
  const double bx = b.x() - a.x(), by = b.y() - a.y(), cx = c.x() - a.x(), cy = c.y() - a.y();
  const double px = p.x() - a.x(), py = p.y() - a.y();
  const double d = bx * cy - cx * by;
  const double u = (px * cy - cx * py) / d, v = (bx * py - px * by) / d;
  return za + u * (zb - za) + v * (zc - za);
}

}  // namespace dtm
