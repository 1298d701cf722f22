#pragma once
// CGAL's types behind DelaunaySurface, for the sources of the methods that
// read it (tin, natural, nearest) and nobody else: CGAL's headers are
// heavy, and its interval arithmetic wants -frounding-math, which only
// these sources are compiled with (CMakeLists.txt).
#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_plus_2.h>
#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "methods/tin/DelaunaySurface.h"

namespace dtm {

// What a vertex carries: its elevation (the mean of the points at its
// place) and the index of the first of them in the order given, which
// settles ties the same way whatever the walk that found them.
// A vertex CGAL makes where two breaklines cross has no point of its own
// yet: its `first` is kNoPoint until the crossing is settled.
inline constexpr uint32_t kNoPoint = UINT32_MAX;
struct PlaceInfo {
  double z = 0;
  uint32_t first = kNoPoint;
  // The points at the place and the sum of their elevations, from which
  // one point left out leaves the mean of the others.
  uint32_t count = 1;
  double sum = 0;
};

using SurfaceKernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceVertex = CGAL::Triangulation_vertex_base_with_info_2<PlaceInfo, SurfaceKernel>;
using SurfaceTds = CGAL::Triangulation_data_structure_2<SurfaceVertex>;
using Delaunay = CGAL::Delaunay_triangulation_2<SurfaceKernel, SurfaceTds>;
using SurfacePoint = SurfaceKernel::Point_2;

// With breaklines: the constrained Delaunay triangulation, which keeps
// every breakline segment as an edge, and the record of which input
// segment each constrained edge lies on (the "plus" part), from which a
// crossing learns its elevation.
using ConstrainedFace = CGAL::Constrained_triangulation_face_base_2<SurfaceKernel>;
using ConstrainedTds = CGAL::Triangulation_data_structure_2<SurfaceVertex, ConstrainedFace>;
using ConstrainedBase = CGAL::Constrained_Delaunay_triangulation_2<SurfaceKernel, ConstrainedTds, CGAL::Exact_predicates_tag>;
using Constrained = CGAL::Constrained_triangulation_plus_2<ConstrainedBase>;

struct DelaunaySurface::Impl {
  Delaunay dt;                         // without breaklines
  std::unique_ptr<Constrained> cdt;    // with breaklines, in place of dt
  // The places are stored relative to this origin (the south-west corner
  // of the points), so that the constructions (the natural neighbours'
  // circumcentres) work on small numbers rather than on eastings of
  // millions, where a double keeps only a few decimals of a metre.
  double x0 = 0, y0 = 0;
  // The coordinates given, by the index of the point (or breakline vertex)
  // given first at each place: the places as they were surveyed, for the
  // files that hand the triangles on (a difference and a sum need not give
  // them back to the last bit).
  std::vector<std::pair<double, double>> given;
  SurfacePoint Local(double x, double y) const { return {x - x0, y - y0}; }
};

// Where a query lies in a triangulation T.
template <typename T>
struct SpotIn {
  typename T::Face_handle face;
  typename T::Locate_type type;
  int index = 0;
};
using SurfaceSpot = SpotIn<Delaunay>;

struct SurfaceCursor::State {
  Delaunay::Face_handle hint;
  Constrained::Face_handle constrainedHint;
  SurfaceSpot Locate(const Delaunay& dt, const SurfacePoint& p) { return LocateIn(dt, p, hint); }
  SpotIn<Constrained> Locate(const Constrained& cdt, const SurfacePoint& p) {
    return LocateIn(cdt, p, constrainedHint);
  }
  template <typename T>
  static SpotIn<T> LocateIn(const T& t, const SurfacePoint& p, typename T::Face_handle& from) {
    SpotIn<T> spot;
    spot.face = t.locate(p, spot.type, spot.index, from);
    from = spot.face;
    return spot;
  }
};

// True when the spot lies in the closed convex hull of the places.
template <typename T>
bool Inside(const T& t, const SpotIn<T>& spot) {
  if (t.dimension() < 2) return false;
  return spot.type == T::FACE || spot.type == T::EDGE || spot.type == T::VERTEX;
}

// The value at a spot on a vertex or an edge, or none elsewhere: a vertex
// gives its elevation, an edge the linear interpolation between its ends,
// taken from the end given first, so that either face of the edge gives the
// same bits.
template <typename T>
std::optional<double> OnVertexOrEdge(const T& t, const SpotIn<T>& spot, const SurfacePoint& p) {
  if (spot.type == T::VERTEX) return spot.face->vertex(spot.index)->info().z;
  if (spot.type != T::EDGE) return std::nullopt;
  auto a = spot.face->vertex(t.ccw(spot.index));
  auto b = spot.face->vertex(t.cw(spot.index));
  if (b->info().first < a->info().first) std::swap(a, b);
  const double ex = b->point().x() - a->point().x(), ey = b->point().y() - a->point().y();
  const double s = ((p.x() - a->point().x()) * ex + (p.y() - a->point().y()) * ey) / (ex * ex + ey * ey);
  return a->info().z + s * (b->info().z - a->info().z);
}

// The places of `points` and of the breakline vertices after them, points
// that share a place merged into one with their mean elevation; the
// origin is set on `impl`.
std::vector<std::pair<SurfacePoint, PlaceInfo>> PlacesOf(std::span<const PointRecord> points,
                                                         std::span<const Breakline> breaklines,
                                                         DelaunaySurface::Impl& impl);

// Builds impl.cdt from the places and the breaklines (DelaunayBreaklines.cpp).
void BuildConstrained(DelaunaySurface::Impl& impl, std::vector<std::pair<SurfacePoint, PlaceInfo>>& places,
                      std::span<const Breakline> breaklines, double crossingTolerance, SurfaceFigures& figures);

}  // namespace dtm
