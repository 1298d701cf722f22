/*
 * Turns the survey into a triangulation, then answers linear queries and exports the mesh from it.
 * PlacesOf checks the input, sets the local origin and merges points that coincide; the
 * constructor hands the places to the plain or the constrained triangulation. Whether `cdt` is set
 * tells the later calls which of the two to read. Vertices lie in local coordinates, so a query is
 * shifted by the same origin before it is located, and each cursor keeps its own starting face for
 * the next walk.
 */
#include "methods/tin/DelaunaySurface.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "base/Failure.h"
#include "database/PointRecord.h"
#include "methods/tin/DelaunayTypes.h"

namespace dtm {

std::vector<std::pair<SurfacePoint, PlaceInfo>> PlacesOf(std::span<const PointRecord> points,
                                                         std::span<const Breakline> breaklines,
                                                         DelaunaySurface::Impl& impl) {
  // Every place in one list: the points, then the breaklines' vertices.
  struct Given {
    double x, y, z;
  };
  std::vector<Given> given;
  given.reserve(points.size());
  for (const PointRecord& p : points) {
    if (!std::isfinite(p.X) || !std::isfinite(p.Y) || !std::isfinite(p.Z))
      throw Failure("point " + std::to_string(p.Id) + " has a coordinate that is not a finite number");
    given.push_back({p.X, p.Y, p.Z});
  }
  for (const Breakline& line : breaklines)
    for (const BreaklineVertex& v : line.vertices) {
      if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
        throw Failure("breakline " + line.name + " has a vertex that is not a finite number");
      // Vertices of such a line must be among `points`, since BuildConstrained finds them by their
      // coordinates and reads the elevation stored there.
      if (!line.ofPoints) given.push_back({v.x, v.y, v.z});
    }
  // Indices are 32-bit and kNoPoint is reserved for a vertex without a point, so every index given
  // must stay below it.
  if (given.size() >= kNoPoint) throw Failure("too many points for one triangulation");
  double x0 = 0, y0 = 0;
  for (size_t i = 0; i < given.size(); ++i) {
    // The first place seeds the minimum; starting from the 0 above would leave the origin at 0 for
    // coordinates that are all positive.
    if (i == 0 || given[i].x < x0) x0 = given[i].x;
    if (i == 0 || given[i].y < y0) y0 = given[i].y;
  }
  impl.x0 = x0;
  impl.y0 = y0;
  impl.given.reserve(given.size());
  for (const Given& g : given) impl.given.emplace_back(g.x, g.y);
  // The places in the triangulation's own coordinates; points that land on
  // one place become one vertex, with their mean elevation summed in the
  // order given (the stable sort keeps it within a place).
  std::vector<uint32_t> order(given.size());
  std::iota(order.begin(), order.end(), 0u);
  auto local = [&](uint32_t i) { return std::pair(given[i].x - x0, given[i].y - y0); };
  // Sorted and compared by the shifted coordinates, the ones the vertices get, so that points
  // which the subtraction rounds together also merge into one place.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return local(a) < local(b); });
  std::vector<std::pair<SurfacePoint, PlaceInfo>> places;
  for (size_t k = 0; k < order.size();) {
    const auto at = local(order[k]);
    double sum = 0;
    size_t end = k;
    uint32_t first = order[k];
    // Points 4 and 7 at one place with elevations 10 and 12 give sum 22, count 2, mean 11 and
    // first 4. The sum is kept so that LeaveOneOut can take one point away again: (22 - 12) / 1 =
    // 10.
    for (; end < order.size() && local(order[end]) == at; ++end) {
      sum += given[order[end]].z;
      first = std::min(first, order[end]);
    }
    const double count = static_cast<double>(end - k);
    places.push_back({SurfacePoint(at.first, at.second), PlaceInfo{end - k == 1 ? sum : sum / count, first, static_cast<uint32_t>(end - k), sum}});
    k = end;
  }
  return places;
}

DelaunaySurface::DelaunaySurface(std::span<const PointRecord> points) : DelaunaySurface(points, {}, 0) {}

DelaunaySurface::DelaunaySurface(std::span<const PointRecord> points, std::span<const Breakline> breaklines,
                                 double crossingTolerance)
    : impl_(std::make_unique<Impl>()) {
  figures_.points = static_cast<int64_t>(points.size());
  std::vector<std::pair<SurfacePoint, PlaceInfo>> places = PlacesOf(points, breaklines, *impl_);
  int64_t breaklineVertices = 0;
  for (const Breakline& line : breaklines)
    if (!line.ofPoints) breaklineVertices += static_cast<int64_t>(line.vertices.size());
  if (breaklines.empty()) {
    // Insertion order is CGAL's own spatial sort, the same on every run.
    impl_->dt.insert(places.begin(), places.end());
    figures_.places = static_cast<int64_t>(impl_->dt.number_of_vertices());
    figures_.triangles = impl_->dt.dimension() == 2 ? static_cast<int64_t>(impl_->dt.number_of_faces()) : 0;
  } else {
    BuildConstrained(*impl_, places, breaklines, crossingTolerance, figures_);
  }
  // Crossings are vertices nobody gave, so they are added to cancel their share of the places: 10
  // points, 4 breakline vertices and 1 crossing on 13 places leave 2 duplicates.
  figures_.duplicates = figures_.points + breaklineVertices + figures_.crossings - figures_.places;
}

// Defined here because the unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
DelaunaySurface::~DelaunaySurface() = default;

bool DelaunaySurface::HasArea() const {
  return (impl_->cdt ? impl_->cdt->dimension() : impl_->dt.dimension()) == 2;
}

bool DelaunaySurface::HasBreaklines() const { return impl_->cdt != nullptr; }

namespace {

template <typename T>
SurfaceMesh MeshOf(const T& t, const DelaunaySurface::Impl& impl) {
  SurfaceMesh mesh;
  std::vector<typename T::Vertex_handle> vertices;
  for (auto v = t.finite_vertices_begin(); v != t.finite_vertices_end(); ++v) vertices.push_back(v);
  std::sort(vertices.begin(), vertices.end(),
            [](const auto& a, const auto& b) { return a->info().first < b->info().first; });
  std::map<typename T::Vertex_handle, uint32_t> index;
  for (const auto& v : vertices) {
    index.emplace(v, static_cast<uint32_t>(mesh.places.size()));
    const uint32_t first = v->info().first;
    if (first < impl.given.size())
      mesh.places.push_back({impl.given[first].first, impl.given[first].second, v->info().z});
    else  // a crossing of breaklines, made here
      mesh.places.push_back({v->point().x() + impl.x0, v->point().y() + impl.y0, v->info().z});
  }
  if (t.dimension() < 2) return mesh;
  // CGAL keeps every face counter-clockwise; the shift to the origin keeps
  // the orientation.
  // Each starts at its lowest index, so that the list is the same on every run.
  for (auto f = t.finite_faces_begin(); f != t.finite_faces_end(); ++f) {
    std::array<uint32_t, 3> c{index.at(f->vertex(0)), index.at(f->vertex(1)), index.at(f->vertex(2))};
    // Rotated, not sorted, to keep the counter-clockwise turn: (5, 2, 7) becomes (2, 7, 5), while
    // (2, 5, 7) would turn the triangle over.
    std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
    mesh.triangles.push_back(c);
  }
  std::sort(mesh.triangles.begin(), mesh.triangles.end());
  return mesh;
}

}  // namespace

SurfaceMesh DelaunaySurface::Mesh() const {
  return impl_->cdt ? MeshOf(*impl_->cdt, *impl_) : MeshOf(impl_->dt, *impl_);
}

SurfaceCursor::SurfaceCursor(const DelaunaySurface& surface)
    : surface_(surface), state_(std::make_unique<State>()) {}

SurfaceCursor::~SurfaceCursor() = default;

namespace {

template <typename T>
std::optional<double> LinearIn(const T& t, SurfaceCursor::State& state, const SurfacePoint& p) {
  const SpotIn<T> spot = state.Locate(t, p);
  // Must come before any vertex is read: outside the hull the face found is an infinite one, with
  // a corner that has no elevation.
  if (!Inside(t, spot)) return std::nullopt;
  if (auto v = OnVertexOrEdge(t, spot, p)) return v;
  // Inside a triangle: the plane through its three vertices.
  const auto& f = *spot.face;
  const SurfacePoint &a = f.vertex(0)->point(), &b = f.vertex(1)->point(), &c = f.vertex(2)->point();
  const double za = f.vertex(0)->info().z, zb = f.vertex(1)->info().z, zc = f.vertex(2)->info().z;
  const double bx = b.x() - a.x(), by = b.y() - a.y(), cx = c.x() - a.x(), cy = c.y() - a.y();
  const double px = p.x() - a.x(), py = p.y() - a.y();
  // Solves p - a = u(b - a) + v(c - a) by Cramer's rule; d is twice the signed area. With a (0,
  // 0), b (4, 0), c (0, 2) at elevations 10, 14, 12 and p (1, 1), d is 8, u 0.25, v 0.5, and the
  // value 10 + 1 + 1 = 12.
  const double d = bx * cy - cx * by;
  const double u = (px * cy - cx * py) / d, v = (bx * py - px * by) / d;
  return za + u * (zb - za) + v * (zc - za);
}

}  // namespace

std::optional<double> SurfaceCursor::Linear(double x, double y) {
  const DelaunaySurface::Impl& s = *surface_.impl_;
  const SurfacePoint p = s.Local(x, y);
  // With breaklines `dt` stays empty, so the query has to go to `cdt`; the state keeps a separate
  // hint for each type.
  return s.cdt ? LinearIn(*s.cdt, *state_, p) : LinearIn(s.dt, *state_, p);
}

}  // namespace dtm
