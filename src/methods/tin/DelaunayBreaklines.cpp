// The triangulation constrained by breaklines: each segment of a line an
// edge no triangle crosses, and where two lines cross, a vertex at the
// elevation both lines have there.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "base/Failure.h"
#include "base/Numbers.h"
#include "methods/tin/DelaunayTypes.h"

namespace dtm {

namespace {

// A segment of a breakline as given: its ends' places and elevations.
struct GivenSegment {
  const Breakline* line;
  SurfacePoint a, b;
  double za, zb;
};

// The elevation of `segment` at `p`, a point on it.
double ElevationAlong(const GivenSegment& segment, const SurfacePoint& p) {
  const double ex = segment.b.x() - segment.a.x(), ey = segment.b.y() - segment.a.y();
  const double t = ((p.x() - segment.a.x()) * ex + (p.y() - segment.a.y()) * ey) / (ex * ex + ey * ey);
  return segment.za + std::clamp(t, 0.0, 1.0) * (segment.zb - segment.za);
}

}  // namespace

void BuildConstrained(DelaunaySurface::Impl& impl, std::vector<std::pair<SurfacePoint, PlaceInfo>>& places,
                      std::span<const Breakline> breaklines, double crossingTolerance, SurfaceFigures& figures) {
  if (!(crossingTolerance >= 0) || !std::isfinite(crossingTolerance))
    throw Failure("the tolerance of crossing breaklines must be a finite number, 0 or more");
  impl.cdt = std::make_unique<Constrained>();
  Constrained& cdt = *impl.cdt;
  // The points first, all at once (CGAL's spatial sort), before any
  // constraint, so that the constraint bookkeeping has nothing to follow.
  static_cast<ConstrainedBase&>(cdt).insert(places.begin(), places.end());
  std::map<Constrained::Constraint_id, GivenSegment> segments;
  for (const Breakline& line : breaklines) {
    for (size_t k = 1; k < line.vertices.size(); ++k) {
      const BreaklineVertex &from = line.vertices[k - 1], &to = line.vertices[k];
      const SurfacePoint a = impl.Local(from.x, from.y), b = impl.Local(to.x, to.y);
      if (a == b) continue;
      // The vertices are places already: inserting finds them.
      Constrained::Vertex_handle va = cdt.insert(a), vb = cdt.insert(b);
      GivenSegment given{&line, a, b, va->info().z, vb->info().z};
      segments.emplace(cdt.insert_constraint(va, vb), given);
      ++figures.breaklineSegments;
    }
  }
  // The vertices CGAL made where segments cross: each takes the elevation
  // every segment through it has there, when they agree.
  struct Crossing {
    Constrained::Vertex_handle vertex;
    std::vector<std::pair<double, const Breakline*>> elevations;  // one a segment through it
  };
  std::map<Constrained::Vertex_handle, size_t> found;
  std::vector<Crossing> crossings;
  for (const auto& [id, segment] : segments) {
    for (auto v = cdt.vertices_in_constraint_begin(id); v != cdt.vertices_in_constraint_end(id); ++v) {
      if ((*v)->info().first != kNoPoint) continue;
      auto [at, added] = found.emplace(*v, crossings.size());
      if (added) crossings.push_back({*v, {}});
      crossings[at->second].elevations.push_back({ElevationAlong(segment, (*v)->point()), segment.line});
    }
  }
  // In the order of their places, and each one's elevations in order of
  // size, so that the sums and the numbers are the same on every run.
  std::sort(crossings.begin(), crossings.end(),
            [](const Crossing& a, const Crossing& b) { return a.vertex->point() < b.vertex->point(); });
  uint32_t next = static_cast<uint32_t>(places.size());
  for (Crossing& c : crossings) {
    std::sort(c.elevations.begin(), c.elevations.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto& [lowest, low] = c.elevations.front();
    const auto& [highest, high] = c.elevations.back();
    const SurfacePoint& p = c.vertex->point();
    if (highest - lowest > crossingTolerance)
      throw Failure("breaklines " + low->name + " and " + high->name + " cross at " + ExactText(p.x() + impl.x0) +
                    ", " + ExactText(p.y() + impl.y0) + " with elevations " + ExactText(lowest) + " and " +
                    ExactText(highest) + ", more than the tolerance of " + ExactText(crossingTolerance) + " apart");
    double sum = 0;
    for (const auto& e : c.elevations) sum += e.first;
    c.vertex->info().z = sum / static_cast<double>(c.elevations.size());
    c.vertex->info().first = next++;  // after every point given
  }
  figures.crossings = static_cast<int64_t>(crossings.size());
  figures.places = static_cast<int64_t>(cdt.number_of_vertices());
  figures.triangles = cdt.dimension() == 2 ? static_cast<int64_t>(cdt.number_of_faces()) : 0;
}

}  // namespace dtm
