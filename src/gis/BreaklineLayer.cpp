/*
 * Opens a vector file through GDAL and flattens the geometry of its features into plain lists of
 * vertices. ReadBreaklines walks the layers and features; TakeLines calls itself on collections
 * and polygons until it reaches single curves, each appended to one shared list. A line without
 * elevations ends the whole reading, so no partial list is returned.
 */
#include "gis/BreaklineLayer.h"

#include <gdal_priv.h>
#include <ogr_feature.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <filesystem>
#include <memory>

#include "base/Failure.h"
#include "gis/GdalDataset.h"
#include "gis/GdalSession.h"

namespace dtm {

namespace {

// The lines of one geometry, appended to `lines`; false when it holds a
// line without elevations.
bool TakeLines(const OGRGeometry* g, const std::string& name, std::vector<Breakline>& lines) {
  // A feature without geometry is passed over, not treated as one lacking elevations.
  if (!g || g->IsEmpty()) return true;
  // Flattening drops the Z and M marks, so one constant matches the 2D and 3D forms; elevations
  // are asked for separately with Is3D().
  const OGRwkbGeometryType type = wkbFlatten(g->getGeometryType());
  if (OGR_GT_IsSubClassOf(type, wkbGeometryCollection) || type == wkbMultiSurface || type == wkbMultiCurve ||
      type == wkbPolygon || type == wkbCurvePolygon) {
    if (!g->Is3D()) return false;
    // Polygons hold rings, not geometries, and need a cast of their own. A polygon with one hole
    // gives two breaklines.
    if (type == wkbPolygon || type == wkbCurvePolygon) {
      for (const OGRCurve* ring : *g->toCurvePolygon())
        if (!TakeLines(ring, name, lines)) return false;
      return true;
    }
    for (const OGRGeometry* part : *g->toGeometryCollection())
      if (!TakeLines(part, name, lines)) return false;
    return true;
  }
  if (!OGR_GT_IsCurve(type)) return true;  // points are not lines
  if (!g->Is3D()) return false;
  // Arcs become the line strings GDAL makes of them.
  std::unique_ptr<OGRLineString> line(g->toCurve()->CurveToLine());
  // Parts of one feature all carry the same name.
  Breakline breakline{name, {}};
  for (int i = 0; i < line->getNumPoints(); ++i)
    breakline.vertices.push_back({line->getX(i), line->getY(i), line->getZ(i)});
  // A single vertex makes no segment and is dropped without an error.
  if (breakline.vertices.size() >= 2) lines.push_back(std::move(breakline));
  return true;
}

}  // namespace

std::vector<Breakline> ReadBreaklines(const std::string& path) {
  // The breaklines are a file on this machine: never a URL or a service.
  if (NamesNetworkSource(path)) throw Failure("the breaklines " + path + " must be a file, not a network address");
  // Declared before the dataset, so they are destroyed after it.
  GdalSession session;
  GdalNetworkOff offline;
  Dataset ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR));
  if (!ds) throw Failure("cannot open the breaklines " + path + " as a GIS vector file" + session.Reason());
  const std::string file = std::filesystem::path(path).filename().string();
  std::vector<Breakline> lines;
  for (int i = 0; i < ds->GetLayerCount(); ++i) {
    OGRLayer* layer = ds->GetLayer(i);
    // Tables without a geometry column, which a GeoPackage may hold, are skipped.
    if (!layer || layer->GetLayerDefn()->GetGeomFieldCount() == 0) continue;
    layer->ResetReading();
    for (auto& feature : *layer) {
      // Gives "feature 7 of site.shp", or "feature 7 of layer walls of site.gpkg" when there are
      // several layers.
      const std::string name = "feature " + std::to_string(feature->GetFID()) +
                               (ds->GetLayerCount() > 1 ? " of layer " + std::string(layer->GetName()) : "") + " of " +
                               file;
      if (!TakeLines(feature->GetGeometryRef(), name, lines))
        throw Failure("the breakline " + name + " has no elevations: breaklines must be 3D lines");
    }
  }
  // TakeLines also succeeds on points, so a file of points alone gets this far with nothing
  // collected.
  if (lines.empty()) throw Failure("the breaklines " + path + " hold no lines");
  return lines;
}

}  // namespace dtm
