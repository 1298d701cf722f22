#pragma once
// The points a GIS geometry gives: whether it holds points only, and the
// vertices of lines, polygons and collections as points.
#include <ogr_geometry.h>

#include <cstddef>
#include <vector>

#include "database/PointRecord.h"

namespace dtm {

// True for a point, a multipoint, or a collection of nothing else.
bool PointsOnly(const OGRGeometry* g);

// Appends the vertices of a geometry as points of elevation `z` (or the
// vertex's own z when `zOfGeometry`).
class VertexTaker {
 public:
  VertexTaker(std::vector<PointRecord>& points, bool zOfGeometry, double z)
      : points_(points), zOfGeometry_(zOfGeometry), z_(z) {}

  void Take(const OGRGeometry* g);

 private:
  void Add(double x, double y, double z) { points_.push_back({0, x, y, zOfGeometry_ ? z : z_, 0, 0}); }

  // The points of one simple curve; where the parts of a compound curve
  // meet (points after `begin`), the shared vertex is taken once.
  void Curve(const OGRSimpleCurve* curve, size_t begin);

  // A ring or closed line ends on its first vertex: one point, not two.
  void Close(size_t begin);

  std::vector<PointRecord>& points_;
  bool zOfGeometry_;
  double z_;
};

}  // namespace dtm
