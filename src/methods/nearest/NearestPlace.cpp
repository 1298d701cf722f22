// The elevation of the nearest place, for reference: the surface a
// Voronoi diagram of the survey makes, a flat step around each place.
#include <cmath>
#include <vector>

#include "base/Failure.h"
#include "methods/tin/DelaunayTypes.h"

namespace dtm {

namespace {

double SquaredDistance(const SurfacePoint& a, const SurfacePoint& b) {
  const double dx = a.x() - b.x(), dy = a.y() - b.y();
  return dx * dx + dy * dy;
}

}  // namespace

std::optional<double> SurfaceCursor::Nearest(double x, double y) {
  const DelaunaySurface::Impl& s = *surface_.impl_;
  if (s.cdt) throw Failure("the method nearest cannot honour breaklines; --method tin can");
  const SurfacePoint p = s.Local(x, y);
  const SurfaceSpot spot = state_->Locate(s.dt, p);
  if (!Inside(s.dt, spot)) return std::nullopt;
  Delaunay::Vertex_handle best = s.dt.nearest_vertex(p, spot.face);
  // Places as near as the one found lie on one empty circle around the
  // query, each joined to the next by a Delaunay edge: the walk over them
  // finds every one, and the first given wins, whichever the search met.
  const double nearest = SquaredDistance(best->point(), p);
  std::vector<Delaunay::Vertex_handle> tied{best}, todo{best};
  while (!todo.empty()) {
    const Delaunay::Vertex_handle v = todo.back();
    todo.pop_back();
    Delaunay::Vertex_circulator around = s.dt.incident_vertices(v), done = around;
    if (around == nullptr) continue;
    do {
      if (!s.dt.is_infinite(around) && SquaredDistance(around->point(), p) == nearest) {
        Delaunay::Vertex_handle u = around;
        bool seen = false;
        for (const auto& t : tied) seen = seen || t == u;
        if (!seen) {
          tied.push_back(u);
          todo.push_back(u);
          if (u->info().first < best->info().first) best = u;
        }
      }
    } while (++around != done);
  }
  return best->info().z;
}

}  // namespace dtm
