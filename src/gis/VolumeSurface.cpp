/*
 * Loads elevations from a DTM text or a raster into one common form, a NodeSurface, and
 * interpolates between its nodes. Both loaders store rows from the north and turn empty nodes into
 * NaN, counting them, so Bilinear need not know where a surface came from. They report progress as
 * they read and throw Cancelled when the platform asks to stop.
 */
#include "gis/VolumeSurface.h"

#include <algorithm>
#include <limits>

#include "base/Failure.h"
#include "database/GridSizeGuard.h"
#include "formats/DtmTextReader.h"
#include "gis/Crs.h"
#include "gis/GdalDataset.h"
#include "gis/GdalSession.h"
#include "interactive/Platform.h"

namespace dtm {

namespace {

// NaN equals nothing, itself included, so holes are found with std::isnan and not by comparison.
constexpr double kHole = std::numeric_limits<double>::quiet_NaN();
// A position this close to a node (in spacings) is on it: a point of the
// other grid that falls on a node's line needs no node beyond it.
constexpr double kOnNode = 1e-9;

}  // namespace

// Needs at least 2 rows and 2 columns, since it reads a full cell of four nodes.
double NodeSurface::Bilinear(double x, double y) const {
  double fc = (x - west) / dx, fr = (north - y) / dy;
  if (fc < -kOnNode || fr < -kOnNode || fc > columns - 1 + kOnNode || fr > rows - 1 + kOnNode) return kHole;
  // The tolerance above lets through positions a hair outside; clamping keeps them from giving an
  // index of -1.
  fc = std::clamp(fc, 0.0, static_cast<double>(columns - 1));
  fr = std::clamp(fr, 0.0, static_cast<double>(rows - 1));
  auto c0 = static_cast<int32_t>(std::floor(fc)), r0 = static_cast<int32_t>(std::floor(fr));
  // A point on the last column or row uses the cell before it: with 5 columns, fc = 4 gives c0 = 3
  // and t = 1.
  c0 = std::min(c0, columns - 2), r0 = std::min(r0, rows - 2);
  double t = fc - c0, u = fr - r0;
  // Snapping makes the weights of the far nodes exactly zero, which the loop below depends on.
  if (t < kOnNode) t = 0;
  if (t > 1 - kOnNode) t = 1;
  if (u < kOnNode) u = 0;
  if (u > 1 - kOnNode) u = 1;
  double sum = 0;
  const double weights[4] = {(1 - t) * (1 - u), t * (1 - u), (1 - t) * u, t * u};
  const double values[4] = {At(r0, c0), At(r0, c0 + 1), At(r0 + 1, c0), At(r0 + 1, c0 + 1)};
  for (int i = 0; i < 4; ++i) {
    // Must come before the NaN test, and before the sum as zero times NaN is NaN: with t = 0.25
    // and u = 0 the weights are 0.75, 0.25, 0, 0, and a hole in the southern pair does no harm.
    if (weights[i] == 0) continue;
    if (std::isnan(values[i])) return kHole;
    sum += weights[i] * values[i];
  }
  return sum;
}

NodeSurface NodeSurfaceOfDtmText(DtmTextReader& reader, const NodataRows& nodata, Platform& platform) {
  const DtmTextHeader& h = reader.Header();
  NodeSurface s;
  s.rows = h.Nr, s.columns = h.Nc;
  s.west = h.Xmin, s.north = h.Ymax, s.dx = h.Dx, s.dy = h.Dy;
  s.source = reader.Path();
  // Without the callback no node is flagged, and emptyNodes stays 0 whatever the text holds.
  s.emptyKnown = static_cast<bool>(nodata);
  s.z.reserve(static_cast<size_t>(h.NodeCount()));
  std::vector<double> row;
  std::vector<uint8_t> flags;
  while (reader.ReadRow(row)) {
    const int32_t r = reader.RowsRead();
    // Cleared for each row, so flags do not carry over from the row before.
    flags.assign(row.size(), 0);
    if (nodata) nodata(r, flags);
    for (size_t i = 0; i < row.size(); ++i)
      if (flags[i]) {
        row[i] = kHole;
        ++s.emptyNodes;
      }
    s.z.insert(s.z.end(), row.begin(), row.end());
    if (!platform.Progress("Reading " + s.source, static_cast<uint64_t>(r), static_cast<uint64_t>(h.Nr)))
      throw Cancelled();
  }
  return s;
}

NodeSurface NodeSurfaceOfRaster(const std::string& path, Platform& platform, int64_t maxNodes) {
  RefuseNetworkRaster(path);
  GdalNetworkOff offline;
  GdalSession session;
  Dataset raster(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!raster || raster->GetRasterCount() < 1) throw Failure("cannot open the raster " + path + session.Reason());
  RefusePlantedSideFiles(*raster, path);
  NodeSurface s;
  s.rows = raster->GetRasterYSize(), s.columns = raster->GetRasterXSize();
  s.source = path;
  // Stands before the resize below, so an oversized raster is refused before its memory is taken.
  CheckInputGridSize("the raster " + path, s.rows, s.columns, maxNodes);
  if (s.rows < 2 || s.columns < 2)
    throw Failure("the raster " + path + " has " + std::to_string(s.rows) + " x " + std::to_string(s.columns) +
                  " pixels; a surface needs 2 x 2 at least");
  double t[6] = {0, 1, 0, 0, 0, -1};
  if (raster->GetGeoTransform(t) != CE_None)
    throw Failure("the raster " + path + " has no place on the ground (no geotransform), so no volume can be "
                  "measured on it");
  // The node layout has no terms for rotation and counts rows southward, so other geotransforms
  // cannot be held.
  if (t[2] != 0 || t[4] != 0 || t[1] <= 0 || t[5] >= 0)
    throw Failure("the raster " + path + " is rotated or flipped (its geotransform is not north up); warp it "
                  "north up first (gdalwarp)");
  s.dx = t[1], s.dy = -t[5];
  // The geotransform gives the outer corner of the first pixel, the surface its centre: corner 100
  // with pixels of 10 puts west at 105.
  s.west = t[0] + s.dx / 2, s.north = t[3] - s.dy / 2;
  s.crsWkt = CrsWktOf(raster->GetSpatialRef());
  GDALRasterBand* band = raster->GetRasterBand(1);
  int hasNodata = FALSE;
  const double nodata = band->GetNoDataValue(&hasNodata);
  // The cast comes before the product, which could overflow 32 bits.
  s.z.resize(static_cast<size_t>(s.rows) * s.columns);
  // In bands of rows, so a large raster reports and can be stopped.
  const int32_t step = std::max(1, static_cast<int32_t>((1 << 22) / s.columns));
  // A step is about 4 million pixels, at least one row: 10000 columns give 419 rows a read.
  for (int32_t r = 0; r < s.rows; r += step) {
    const int32_t n = std::min(step, s.rows - r);
    if (band->RasterIO(GF_Read, 0, r, s.columns, n, s.z.data() + static_cast<size_t>(r) * s.columns, s.columns, n,
                       GDT_Float64, 0, 0, nullptr) != CE_None)
      throw Failure("cannot read the raster " + path + session.Reason());
    if (!platform.Progress("Reading " + path, static_cast<uint64_t>(r + n), static_cast<uint64_t>(s.rows)))
      throw Cancelled();
  }
  // NaN is tested apart from nodata because a nodata value that is itself NaN would never compare
  // equal.
  for (double& v : s.z)
    if (std::isnan(v) || (hasNodata && v == nodata)) {
      v = kHole;
      ++s.emptyNodes;
    }
  return s;
}

}  // namespace dtm
