/*
 * Turns the polygon layer of a GIS vector file into closed rings with net areas, and does the ring
 * geometry used on them. ReadBoundary walks the layers and passes each feature's geometry down
 * through collections and polygons to single rings, which add themselves to one shared
 * BoundaryPolygon. RingArea and RingCrossings look only at edges between neighbouring vertices, so
 * both rely on rings whose last vertex repeats the first.
 */
#include "gis/VolumeBoundary.h"

#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>

#include "base/Failure.h"
#include "gis/Crs.h"
#include "gis/GdalDataset.h"
#include "gis/GdalSession.h"

namespace dtm {

namespace {

// A missing ring or one with fewer than three points adds neither vertices nor area.
void TakeRing(const OGRLinearRing* ring, BoundaryPolygon& polygon, bool hole) {
  if (!ring || ring->getNumPoints() < 3) return;
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < ring->getNumPoints(); ++i) points.emplace_back(ring->getX(i), ring->getY(i));
  // Without the closing vertex the last edge would be lost, from the area and from the crossings
  // alike.
  if (points.front() != points.back()) points.push_back(points.front());
  // RingArea has no sign, so the role passed in decides what is subtracted, not the direction the
  // ring is drawn in.
  polygon.area += hole ? -RingArea(points) : RingArea(points);
  polygon.rings.push_back(std::move(points));
}

void TakePolygon(const OGRPolygon* p, BoundaryPolygon& polygon) {
  TakeRing(p->getExteriorRing(), polygon, false);
  for (int i = 0; i < p->getNumInteriorRings(); ++i) TakeRing(p->getInteriorRing(i), polygon, true);
}

// The polygons of `geometry` into `polygon`; false when it holds none.
bool TakeGeometry(const OGRGeometry* geometry, BoundaryPolygon& polygon) {
  if (!geometry) return false;
  const auto type = wkbFlatten(geometry->getGeometryType());
  if (type == wkbPolygon) {
    TakePolygon(geometry->toPolygon(), polygon);
  } else if (type == wkbMultiPolygon || type == wkbGeometryCollection) {
    // All parts gather in the same polygon, so a multipolygon stays one entry; points or lines in
    // a collection add nothing.
    for (const OGRGeometry* part : *geometry->toGeometryCollection()) TakeGeometry(part, polygon);
  } else if (type == wkbCurvePolygon || type == wkbMultiSurface) {
    // getLinearGeometry hands over a new geometry with arcs turned into line segments; it can go
    // at the return because TakeRing copies the vertices.
    std::unique_ptr<OGRGeometry> linear(geometry->getLinearGeometry());
    return TakeGeometry(linear.get(), polygon);
  }
  return !polygon.rings.empty();
}

}  // namespace

BoundaryLayer ReadBoundary(const std::string& path, const std::string& nameField) {
  if (NamesNetworkSource(path)) throw Failure("the boundary " + path + " must be a file, not a network address");
  GdalSession session;
  GdalNetworkOff offline;
  Dataset ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR));
  if (!ds) throw Failure("cannot open the boundary " + path + " as a GIS vector file" + session.Reason());
  BoundaryLayer result;
  // Ends at the first layer that yields a polygon; layers are not merged.
  for (int i = 0; i < ds->GetLayerCount() && result.polygons.empty(); ++i) {
    OGRLayer* layer = ds->GetLayer(i);
    if (!layer || layer->GetLayerDefn()->GetGeomFieldCount() == 0) continue;
    OGRFeatureDefn* definition = layer->GetLayerDefn();
    int field = -1;
    if (!nameField.empty()) {
      field = definition->GetFieldIndex(nameField.c_str());
    } else {
      for (int f = 0; f < definition->GetFieldCount() && field < 0; ++f)
        if (definition->GetFieldDefn(f)->GetType() == OFTString) field = f;
    }
    layer->ResetReading();
    std::vector<BoundaryPolygon> polygons;
    for (auto& feature : *layer) {
      BoundaryPolygon polygon;
      if (!TakeGeometry(feature->GetGeometryRef(), polygon)) continue;
      // An unset or null attribute falls back to the feature id, as in "feature 7".
      polygon.name = field >= 0 && feature->IsFieldSetAndNotNull(field) ? feature->GetFieldAsString(field)
                                                                        : "feature " + std::to_string(feature->GetFID());
      polygons.push_back(std::move(polygon));
    }
    if (polygons.empty()) continue;
    // Checked only once the layer is known to hold polygons, so a layer of points without the
    // field is passed over, not refused.
    if (!nameField.empty() && field < 0)
      throw Failure("the boundary " + path + " has no field " + nameField + " to name its polygons by");
    result.polygons = std::move(polygons);
    result.nameField = field >= 0 ? definition->GetFieldDefn(field)->GetNameRef() : "";
    result.crsWkt = CrsWktOf(layer->GetSpatialRef());
  }
  if (result.polygons.empty()) throw Failure("the boundary " + path + " holds no polygon");
  return result;
}

// Shoelace sum over the edges: the square (0,0), (2,0), (2,2), (0,2), (0,0) gives 0 + 4 + 4 + 0 =
// 8, halved to 4.
double RingArea(const std::vector<std::pair<double, double>>& ring) {
  double twice = 0;
  for (size_t i = 1; i < ring.size(); ++i)
    twice += ring[i - 1].first * ring[i].second - ring[i].first * ring[i - 1].second;
  return std::abs(twice) / 2;
}

std::vector<double> RingCrossings(const std::vector<std::vector<std::pair<double, double>>>& rings, double y) {
  std::vector<double> xs;
  for (const auto& ring : rings)
    for (size_t i = 1; i < ring.size(); ++i) {
      const auto [x0, y0] = ring[i - 1];
      const auto [x1, y1] = ring[i];
      // Half-open in y, so a vertex on the line counts once.
      if ((y0 <= y) == (y1 <= y)) continue;
      // The test above has skipped horizontal edges, so y1 - y0 is not zero here.
      xs.push_back(x0 + (y - y0) * (x1 - x0) / (y1 - y0));
    }
  // Crossings arrive in ring order and pair up only once sorted: an outer ring from 0 to 10 with a
  // hole from 4 to 6 gives 0, 4, 6, 10, inside from 0 to 4 and from 6 to 10.
  std::sort(xs.begin(), xs.end());
  return xs;
}

}  // namespace dtm
