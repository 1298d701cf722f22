/*
 * Fills a Surface from a DTM text or from a GDAL raster. Either way the values end up row by row
 * in one array of floats, row 0 in the north and column 0 in the west, with NaN where there is no
 * value, and west and north are the outer corner of the first pixel. ValueAt depends on that
 * layout. The range of values is found last, once the array is complete. A failed or cancelled
 * reading throws, so no half-filled surface is returned.
 */
#include "picture/Surface.h"

#include <gdal_priv.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "base/Failure.h"
#include "base/Numbers.h"
#include "database/GridSizeGuard.h"
#include "formats/DtmTextReader.h"
#include "gis/Contours.h"
#include "gis/Crs.h"
#include "gis/GdalDataset.h"
#include "gis/GdalSession.h"
#include "interactive/Platform.h"

namespace dtm {

namespace {

// NaN is unequal even to itself, so test for it with std::isnan, not with ==.
constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();

// Gives the store its full length at once, because RasterIO writes straight into it by pointer.
std::vector<float> NodeStore(int64_t nodes, const std::string& path) {
  try {
    return std::vector<float>(static_cast<size_t>(nodes));
  } catch (const std::bad_alloc&) {
    throw Failure("not enough memory to hold the " + std::to_string(nodes) + " nodes of " + path +
                  " (4 bytes a node)");
  }
}

// Reserves without changing the length, so the rows must be appended with push_back. The wider
// catch also takes the std::length_error that reserve throws for a count beyond what a vector can
// hold.
void NodeRoom(std::vector<float>& store, int64_t nodes, const std::string& path) {
  try {
    store.reserve(static_cast<size_t>(nodes));
  } catch (const std::exception&) {
    throw Failure("not enough memory to hold the " + std::to_string(nodes) + " nodes of " + path +
                  " (4 bytes a node)");
  }
}

// The limits start crossed, low at plus and high at minus infinity, so they stay crossed when
// every node is NaN; the range is then 0 to 0 and anyValue is false. Values of NaN, 3 and -2 give
// -2 to 3.
void FindRange(Surface& surface) {
  float low = std::numeric_limits<float>::infinity(), high = -low;
  for (float v : surface.z) {
    if (std::isnan(v)) continue;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  surface.anyValue = low <= high;
  surface.lowest = surface.anyValue ? low : 0;
  surface.highest = surface.anyValue ? high : 0;
}

}  // namespace

std::optional<float> Surface::ValueAt(double easting, double northing) const {
  if (rows <= 0 || columns <= 0 || !(dx > 0) || !(dy > 0)) return std::nullopt;
  // With west = 100 and dx = 2, an easting of 103 gives floor(1.5) = column 1. The west and north
  // edges belong to the surface, the east and south edges do not.
  const double column = std::floor((easting - west) / dx), row = std::floor((north - northing) / dy);
  // Tested as doubles before the casts, and in the negated form, so that NaN or far-off
  // coordinates end here and not in an invalid index.
  if (!(column >= 0 && column < columns && row >= 0 && row < rows)) return std::nullopt;
  const float value = z[static_cast<size_t>(row) * static_cast<size_t>(columns) + static_cast<size_t>(column)];
  if (std::isnan(value)) return std::nullopt;
  return value;
}

Surface SurfaceOfDtmText(DtmTextReader& reader, const NodataFlags& nodata, Platform& platform) {
  const DtmTextHeader& h = reader.Header();
  Surface surface;
  surface.rows = h.Nr;
  surface.columns = h.Nc;
  surface.dx = h.Dx;
  surface.dy = h.Dy;
  // Each pixel centred on its node, as in the rasters of a grid run.
  surface.west = h.Xmin - h.Dx / 2;
  // Nodes at 100, 102 and 104 with Dx = 2 thus make pixels from 99 to 105.
  surface.north = h.Ymax + h.Dy / 2;
  surface.source = reader.Path();
  // Room set aside, not touched: the store fills, and takes memory, as the
  // rows are read.
  NodeRoom(surface.z, h.NodeCount(), reader.Path());
  std::vector<double> row;
  std::vector<uint8_t> flags;
  while (reader.ReadRow(row)) {
    const int32_t r = reader.RowsRead();
    flags.resize(row.size(), 0);
    // Without a nodata callback the flags stay 0 and each value of the row is kept.
    if (nodata) nodata(r, flags);
    for (size_t i = 0; i < row.size(); ++i) {
      const float z = static_cast<float>(row[i]);
      // A double such as 1E+39 turns infinite as a float. Flagged values are exempt, since they
      // become NaN anyway. The position counts from 1 through the whole grid: row 3, i = 1 with 4
      // columns is value 10.
      if (!flags[i] && std::isinf(z))
        throw Failure(reader.WhereIsValue((int64_t{r} - 1) * h.Nc + static_cast<int64_t>(i) + 1) + " " +
                      ShownNumber(row[i]) + " is beyond the elevations a picture is drawn from (Float32, at most "
                      "3.4E+38 either side of 0)");
      surface.z.push_back(flags[i] ? kNoValue : z);
    }
    // Asked at every 64th row only, so a text of fewer rows is read without a progress call or a
    // chance to cancel here.
    if (r % 64 == 0 && !platform.Progress("Reading the DTM text", static_cast<uint64_t>(r),
                                          static_cast<uint64_t>(h.Nr)))
      throw Cancelled();
  }
  FindRange(surface);
  return surface;
}

Surface SurfaceOfRaster(const std::string& path, Platform& platform, int band, int64_t maxNodes) {
  RefuseNetworkRaster(path);
  // For the whole reading: a VRT opens the files it names as it reads.
  GdalNetworkOff offline;
  // Declared before the raster, so it is destroyed after it.
  GdalSession session;
  Dataset raster(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!raster || raster->GetRasterCount() < 1) throw Failure("cannot open the raster " + path + session.Reason());
  RefusePlantedSideFiles(*raster, path);
  if (band < 1 || band > raster->GetRasterCount())
    throw Failure("the raster " + path + " has " + std::to_string(raster->GetRasterCount()) +
                  (raster->GetRasterCount() == 1 ? " band" : " bands") + ", so it has no band " +
                  std::to_string(band));
  // Comes before NodeStore, so the size is checked before memory is taken for it.
  CheckInputGridSize("the raster " + path, raster->GetRasterYSize(), raster->GetRasterXSize(), maxNodes);
  double t[6] = {0, 1, 0, 0, 0, -1};
  const bool georeferenced = raster->GetGeoTransform(t) == CE_None;
  // A Surface holds one corner and two pixel sizes, which cannot express the rotation terms t[2]
  // and t[4].
  if (georeferenced && (t[2] != 0 || t[4] != 0))
    throw Failure("the raster " + path + " is rotated or sheared; only north-up rasters can be drawn "
                  "(gdalwarp makes one)");
  Surface surface;
  surface.rows = raster->GetRasterYSize();
  surface.columns = raster->GetRasterXSize();
  surface.west = t[0];
  surface.dx = std::abs(t[1]);
  surface.north = t[3];
  surface.dy = std::abs(t[5]);
  // With a negative pixel width the origin is the east edge: 110 with -2 and 5 columns gives west
  // = 100. A positive height likewise starts at the south edge. The values are mirrored to match
  // after the reading.
  if (t[1] < 0) surface.west -= surface.dx * surface.columns;
  if (t[5] > 0) surface.north += surface.dy * surface.rows;
  // The negated comparisons also catch NaN sizes.
  if (!(surface.dx > 0) || !(surface.dy > 0) || !std::isfinite(surface.west) || !std::isfinite(surface.north))
    throw Failure("the raster " + path + " has no usable pixel size");
  surface.crsWkt = CrsWktOf(raster->GetSpatialRef());
  surface.source = path;
  surface.z = NodeStore(int64_t{surface.rows} * surface.columns, path);

  GDALRasterBand* values = raster->GetRasterBand(band);
  surface.title = values->GetDescription();
  if (const char* unit = values->GetUnitType()) surface.unit = unit;
  surface.elevation = NamesAHeight(surface.title);
  int hasNodata = FALSE;
  const double nodata = values->GetNoDataValue(&hasNodata);
  // Compared as a float because the values are read as floats: a nodata of 0.1 as a double would
  // not equal the 0.1 stored in a pixel. A NaN nodata needs no replacing.
  const float hole = static_cast<float>(nodata);
  const int32_t chunk = 256;
  for (int32_t r = 0; r < surface.rows; r += chunk) {
    // The last chunk may be shorter: 600 rows are read as 256, 256 and 88.
    const int32_t n = std::min(chunk, surface.rows - r);
    float* out = surface.z.data() + static_cast<size_t>(r) * static_cast<size_t>(surface.columns);
    if (values->RasterIO(GF_Read, 0, r, surface.columns, n, out, surface.columns, n, GDT_Float32, 0, 0, nullptr) !=
        CE_None)
      throw Failure("cannot read the raster " + path + session.Reason());
    if (hasNodata && !std::isnan(hole)) {
      const size_t count = static_cast<size_t>(n) * static_cast<size_t>(surface.columns);
      for (size_t i = 0; i < count; ++i)
        if (out[i] == hole) out[i] = kNoValue;
    }
    if (!platform.Progress("Reading the raster", static_cast<uint64_t>(r + n), static_cast<uint64_t>(surface.rows)))
      throw Cancelled();
  }
  // Mirror a raster whose rows or columns run the other way, so row 0 is north.
  if (t[5] > 0)
    for (int32_t r = 0; r < surface.rows / 2; ++r)
      std::swap_ranges(surface.z.begin() + int64_t{r} * surface.columns,
                       surface.z.begin() + int64_t{r + 1} * surface.columns,
                       surface.z.begin() + int64_t{surface.rows - 1 - r} * surface.columns);
  // Independent of the row swap above; a raster that runs the other way in both directions gets
  // both.
  if (t[1] < 0)
    for (int32_t r = 0; r < surface.rows; ++r)
      std::reverse(surface.z.begin() + int64_t{r} * surface.columns,
                   surface.z.begin() + int64_t{r + 1} * surface.columns);
  FindRange(surface);
  return surface;
}

}  // namespace dtm
