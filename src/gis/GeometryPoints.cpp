/*
 * Sorts OGR geometries by type and flattens them into one list of points. Take calls itself on the
 * parts of polygons, surfaces and collections until it reaches points or curves; Curve then
 * appends the vertices and Close drops a repeated end.
 */
#include "gis/GeometryPoints.h"

namespace dtm {

bool PointsOnly(const OGRGeometry* g) {
  switch (wkbFlatten(g->getGeometryType())) {
    case wkbPoint:
    case wkbMultiPoint:
      return true;
    case wkbGeometryCollection: {
      // An empty collection passes, as no part contradicts it.
      for (const OGRGeometry* part : *g->toGeometryCollection())
        if (!PointsOnly(part)) return false;
      return true;
    }
    default:
      return false;
  }
}

void VertexTaker::Take(const OGRGeometry* g) {
  switch (wkbFlatten(g->getGeometryType())) {
    case wkbPoint: {
      const OGRPoint* p = g->toPoint();
      if (!p->IsEmpty()) Add(p->getX(), p->getY(), p->getZ());
      break;
    }
    case wkbLineString:
    case wkbLinearRing:
    case wkbCircularString: {
      // Points of earlier geometries lie before this index and are never compared or removed.
      const size_t begin = points_.size();
      Curve(g->toSimpleCurve(), begin);
      Close(begin);
      break;
    }
    case wkbCompoundCurve: {
      const size_t begin = points_.size();
      for (const OGRCurve* part : *g->toCompoundCurve())
        if (part) Curve(part->toSimpleCurve(), begin);
      // Closed once after all the parts, since a single part may end anywhere on the ring.
      Close(begin);
      break;
    }
    case wkbPolygon:
    case wkbTriangle:
    case wkbCurvePolygon:
      for (const OGRCurve* ring : *g->toCurvePolygon())
        if (ring) Take(ring);
      break;
    case wkbPolyhedralSurface:
    case wkbTIN:
      for (const OGRPolygon* face : *g->toPolyhedralSurface())
        if (face) Take(face);
      break;
    case wkbMultiPoint:
    case wkbMultiLineString:
    case wkbMultiPolygon:
    case wkbMultiCurve:
    case wkbMultiSurface:
    case wkbGeometryCollection:
      for (const OGRGeometry* part : *g->toGeometryCollection())
        if (part) Take(part);
      break;
    default:
      break;
  }
}

void VertexTaker::Curve(const OGRSimpleCurve* curve, size_t begin) {
  const int n = curve->getNumPoints();
  for (int i = 0; i < n; ++i) {
    PointRecord r{0, curve->getX(i), curve->getY(i), zOfGeometry_ ? curve->getZ(i) : z_, 0, 0};
    // Only a part's first vertex is tested; repeats further along are kept.
    if (i == 0 && points_.size() > begin && points_.back() == r) continue;
    points_.push_back(r);
  }
}

void VertexTaker::Close(size_t begin) {
  // A square ring of 5 vertices leaves 4. The size test comes first, so an empty curve reads
  // nothing and a single vertex stays.
  if (points_.size() - begin > 1 && points_[begin] == points_.back()) points_.pop_back();
}

}  // namespace dtm
