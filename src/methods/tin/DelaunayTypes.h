#pragma once
// CGAL's types behind DelaunaySurface, for the sources of the methods that
// read it (tin, natural, nearest) and nobody else: CGAL's headers are
// heavy, and its interval arithmetic wants -frounding-math, which only
// these sources are compiled with (CMakeLists.txt).
#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <cstdint>
#include <optional>

#include "methods/tin/DelaunaySurface.h"

namespace dtm {

// What a vertex carries: its elevation (the mean of the points at its
// place) and the index of the first of them in the order given, which
// settles ties the same way whatever the walk that found them.
struct PlaceInfo {
  double z = 0;
  uint32_t first = 0;
};

using SurfaceKernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceVertex = CGAL::Triangulation_vertex_base_with_info_2<PlaceInfo, SurfaceKernel>;
using SurfaceTds = CGAL::Triangulation_data_structure_2<SurfaceVertex>;
using Delaunay = CGAL::Delaunay_triangulation_2<SurfaceKernel, SurfaceTds>;
using SurfacePoint = SurfaceKernel::Point_2;

struct DelaunaySurface::Impl {
  Delaunay dt;
  // The places are stored relative to this origin (the south-west corner
  // of the points), so that the constructions (the natural neighbours'
  // circumcentres) work on small numbers rather than on eastings of
  // millions, where a double keeps only a few decimals of a metre.
  double x0 = 0, y0 = 0;
  SurfacePoint Local(double x, double y) const { return {x - x0, y - y0}; }
};

// Where a query lies in the triangulation.
struct SurfaceSpot {
  Delaunay::Face_handle face;
  Delaunay::Locate_type type;
  int index = 0;
};

struct SurfaceCursor::State {
  Delaunay::Face_handle hint;
  SurfaceSpot Locate(const Delaunay& dt, const SurfacePoint& p) {
    SurfaceSpot spot;
    spot.face = dt.locate(p, spot.type, spot.index, hint);
    hint = spot.face;
    return spot;
  }
};

// True when the spot lies in the closed convex hull of the places.
bool Inside(const Delaunay& dt, const SurfaceSpot& spot);

// The value at a spot on a vertex or an edge, or none elsewhere: a vertex
// gives its elevation, an edge the linear interpolation between its ends,
// taken from the end given first, so that either face of the edge gives the
// same bits.
std::optional<double> OnVertexOrEdge(const Delaunay& dt, const SurfaceSpot& spot, const SurfacePoint& p);

}  // namespace dtm
