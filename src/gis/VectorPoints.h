#pragma once
// Survey points held in a GIS vector layer, read through GDAL/OGR:
// GeoPackage, Shapefile, GeoJSON, DXF, KML, CSV with geometry (a WKT
// column), and whatever other vector format GDAL opens.
//
// Point and multipoint features always give their points. Lines and
// polygons (digitised contours and breaklines) give their vertices only
// with `vertices`: each vertex a point, in the order of the geometry, the
// closing vertex of a ring or closed line not repeated, the shared vertex
// where two parts of a compound curve meet taken once. Coordinates are
// taken as GDAL gives them; the elevation is the geometry's z, or the value
// of `zField`, the same for every vertex of a feature.
//
// Point numbers come from an attribute named point, id, pt, point_id or
// pointno (any case, the first of these the layer has) when every feature
// taken holds a whole number in 32 bits there and each gives one point;
// otherwise the points are numbered 1, 2, 3... in the order read, and the
// report says why.
//
// DXF text entities (labels, block attributes) sit where GDAL reads them as
// points but are no surveyed points: they are left out and counted.
#include <string>

#include "survey/PointSource.h"

namespace dtm {


struct VectorOptions {
  // The layer to read; empty: the only layer, or the first that holds
  // points (or, with `vertices`, points or lines), said in the report.
  std::string layer;
  // An OGR attribute filter ("code = 'SPOT'"); empty: every feature.
  std::string where;
  // The attribute holding the elevation (a number, or text that is one);
  // empty: the geometry's z.
  std::string zField;
  // Also take the vertices of lines, multilines and polygon rings.
  bool vertices = false;
  // Keep each point's feature id, the text of its point number field and
  // of a field named code (PointList::identities).
  bool keepIdentities = false;
};

// True when GDAL opens `path` as a vector dataset with at least one layer
// that has a geometry. A CSV table or a spreadsheet without a geometry
// column, a coordinate file and a raster are not.
bool OpensAsVector(const std::string& path);

// The points of one layer of `path`. Throws Failure naming the file, the
// layer and, for a bad value, the feature (its FID); Cancelled when the
// progress asks to stop. The layer's coordinate system goes to
// PointList::crsWkt. Features that give no point (no or an empty geometry,
// lines without `vertices`, DXF labels) are counted in skippedByFilter and
// the report.
PointList ReadVectorPoints(const std::string& path, const VectorOptions& options, dtmgrid::Progress& progress);

}  // namespace dtm
