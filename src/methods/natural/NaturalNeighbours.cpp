// Sibson's natural-neighbour interpolation on the Delaunay surface: the
// weights of the places around a query are the areas their Voronoi cells
// would give up to a cell of the query, so the surface is smooth away from
// the places, passes through each, and reproduces a plane exactly.
#include <CGAL/natural_neighbor_coordinates_2.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "base/Failure.h"
#include "methods/tin/DelaunayTypes.h"

namespace dtm {

std::optional<double> SurfaceCursor::Natural(double x, double y) {
  const DelaunaySurface::Impl& s = *surface_.impl_;
  if (s.cdt) throw Failure("the method natural cannot honour breaklines; --method tin can");
  const SurfacePoint p = s.Local(x, y);
  const SurfaceSpot spot = state_->Locate(s.dt, p);
  if (!Inside(s.dt, spot)) return std::nullopt;
  // On a place, or on an edge of the hull (where the Voronoi cells are
  // unbounded), the surface is the vertex's elevation or the line between
  // the edge's ends.
  if (spot.type == Delaunay::VERTEX ||
      (spot.type == Delaunay::EDGE &&
       (s.dt.is_infinite(spot.face) || s.dt.is_infinite(spot.face->neighbor(spot.index)))))
    return OnVertexOrEdge(s.dt, spot, p);
  std::vector<std::pair<Delaunay::Vertex_handle, double>> coordinates;
  const auto result = CGAL::natural_neighbor_coordinates_2(
      s.dt, p, std::back_inserter(coordinates), CGAL::Identity<std::pair<Delaunay::Vertex_handle, double>>(),
      spot.face);
  if (!result.third || coordinates.empty()) return std::nullopt;
  // Summed in the order the places were given, not in the order of the
  // walk around the query, so the bits never depend on the walk.
  std::sort(coordinates.begin(), coordinates.end(),
            [](const auto& a, const auto& b) { return a.first->info().first < b.first->info().first; });
  double weighted = 0, total = 0;
  for (const auto& [vertex, area] : coordinates) {
    weighted += area * vertex->info().z;
    total += area;
  }
  if (!(total > 0)) return std::nullopt;
  return weighted / total;
}

}  // namespace dtm
