/*
 * Moves point coordinates between two systems with PROJ and words how messages name a system. Both
 * WKT texts are first reduced to horizontal systems with easting or longitude first, and one
 * transformation between them serves the whole run. Points pass through it in chunks by way of
 * scratch arrays, so a point is overwritten only after its own result is checked. A throw partway
 * leaves the earlier points already converted, so the vector then mixes two systems.
 */
#include "gis/Reprojection.h"

#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "gis/Crs.h"
#include "gis/GdalSession.h"
#include "dtmgrid/Progress.h"
#include "base/Failure.h"
#include "base/Numbers.h"

namespace dtm {

namespace {

// The horizontal part of a system, eastings (or longitudes) first.
OGRSpatialReference Horizontal(const std::string& wkt, const char* what) {
  OGRSpatialReference srs;
  if (srs.importFromWkt(wkt.c_str()) != OGRERR_NONE)
    throw Failure("the coordinate system to reproject " + std::string(what) + " cannot be read");
  if (srs.IsCompound()) srs.StripVertical();
  // An authority's own order can put latitude first, as EPSG:4326 does; without this X would be
  // taken for a latitude.
  srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return srs;
}

struct TransformationCloser {
  void operator()(OGRCoordinateTransformation* t) const { OGRCoordinateTransformation::DestroyCT(t); }
};

}  // namespace

std::string CrsTitle(const std::string& wkt) {
  GdalSession session;
  OGRSpatialReference srs;
  const std::string code = CrsAuthorityCode(wkt);
  // GetName() points into `srs`, so the text is copied into `named` while `srs` lives.
  const char* name = srs.importFromWkt(wkt.c_str()) == OGRERR_NONE ? srs.GetName() : nullptr;
  const std::string named = name && *name && std::string(name) != "unknown" ? name : "";
  if (code.empty()) return named.empty() ? std::string("a coordinate system without a name") : "\"" + named + "\"";
  return named.empty() ? code : code + " (" + named + ")";
}

void ReprojectPoints(std::vector<PointRecord>& points, const std::string& fromWkt, const std::string& toWkt,
                     dtmgrid::Progress& progress) {
  GdalSession session;
  const OGRSpatialReference from = Horizontal(fromWkt, "from"), to = Horizontal(toWkt, "to");
  // No network: PROJ then takes the same operation, from the grids on this
  // machine, every time.
  OGRCoordinateTransformationOptions options;
  std::unique_ptr<OGRCoordinateTransformation, TransformationCloser> transform(
      OGRCreateCoordinateTransformation(&from, &to, options));
  if (!transform)
    throw Failure("PROJ knows no way from " + CrsTitle(fromWkt) + " to " + CrsTitle(toWkt) + session.Reason());

  // 150000 points go in chunks of 65536, 65536 and 18928, with progress and cancelling between
  // them.
  constexpr size_t kChunk = 1 << 16;
  std::vector<double> x, y;
  std::vector<int> ok;
  const uint64_t total = points.size();
  for (size_t first = 0; first < points.size(); first += kChunk) {
    const size_t n = std::min(kChunk, points.size() - first);
    x.resize(n);
    y.resize(n);
    // Starting from 0, a point that Transform() leaves unmarked counts as failed.
    ok.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      x[i] = points[first + i].X;
      y[i] = points[first + i].Y;
    }
    transform->Transform(n, x.data(), y.data(), nullptr, nullptr, ok.data());
    for (size_t i = 0; i < n; ++i) {
      // `p` still holds the old coordinates here, which the message shows.
      PointRecord& p = points[first + i];
      if (!ok[i] || !std::isfinite(x[i]) || !std::isfinite(y[i]))
        throw Failure("point " + std::to_string(p.Id) + " at " + ShownNumber(p.X) + ", " + ShownNumber(p.Y) +
                      " cannot be reprojected from " + CrsTitle(fromWkt) + " to " + CrsTitle(toWkt) +
                      " (it lies outside the area of one of them, or is no place in " + CrsTitle(fromWkt) +
                      "); check --crs, or leave the point out");
      p.X = x[i];
      p.Y = y[i];
    }
    if (!progress.Update("Reprojecting the points", first + n, total)) throw Cancelled();
  }
}

}  // namespace dtm
