// Cross-validation on the triangulation: every point estimated from the
// surface the others make, by taking its vertex out, asking, and putting it
// back (CGAL mends the triangulation around a removed vertex locally).
#include <cmath>
#include <string>

#include "base/Failure.h"
#include "database/PointRecord.h"
#include "methods/tin/DelaunayTypes.h"

namespace dtm {

void DelaunaySurface::LeaveOneOut(std::span<const PointRecord> points, Rule rule, std::span<double> estimates,
                                  std::span<uint8_t> estimated, const std::function<void(size_t done)>& step) {
  if (impl_->cdt) throw Failure("cross-validation does not take breaklines");
  if (estimates.size() < points.size() || estimated.size() < points.size())
    throw Failure("cross-validation was given too few places for its estimates");
  Delaunay& dt = impl_->dt;
  SurfaceCursor cursor(*this);
  auto ask = [&](double x, double y) {
    switch (rule) {
      case Rule::Linear:
        return cursor.Linear(x, y);
      case Rule::Natural:
        return cursor.Natural(x, y);
      case Rule::Nearest:
        return cursor.Nearest(x, y);
    }
    return std::optional<double>();
  };
  Delaunay::Face_handle hint;
  for (size_t i = 0; i < points.size(); ++i) {
    const PointRecord& point = points[i];
    estimated[i] = 0;
    const SurfacePoint p = impl_->Local(point.X, point.Y);
    Delaunay::Locate_type type;
    int index = 0;
    const Delaunay::Face_handle face = dt.locate(p, type, index, hint);
    if (type != Delaunay::VERTEX) throw Failure("point " + std::to_string(point.Id) + " is not a place of the surface");
    Delaunay::Vertex_handle v = face->vertex(index);
    hint = face;
    const PlaceInfo info = v->info();
    if (info.count > 1) {
      estimates[i] = (info.sum - point.Z) / static_cast<double>(info.count - 1);
      estimated[i] = 1;
    } else if (dt.number_of_vertices() > 3) {
      // A neighbour stays when the vertex goes: the walks start at it.
      Delaunay::Vertex_circulator around = dt.incident_vertices(v);
      while (dt.is_infinite(around)) ++around;
      const Delaunay::Vertex_handle neighbour = around;
      dt.remove(v);
      cursor.state_->hint = neighbour->face();
      if (const std::optional<double> z = ask(point.X, point.Y)) {
        estimates[i] = *z;
        estimated[i] = 1;
      }
      Delaunay::Vertex_handle back = dt.insert(p, neighbour->face());
      back->info() = info;
      hint = back->face();
    }
    if (step) step(i + 1);
  }
}

}  // namespace dtm
