#pragma once
// The grid a picture is drawn from, read from a DTM text or a raster.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dtm {

class DtmTextReader;
class Platform;

// A north-up grid of elevations held in memory, 4 bytes a node. Pixel
// (row, column) is centred on the node at easting west + (column + 0.5) *
// dx, northing north - (row + 0.5) * dy, as the rasters this program writes
// place it.
struct Surface {
  int32_t rows = 0, columns = 0;
  double west = 0, north = 0;  // outer corner of the north-west pixel
  double dx = 0, dy = 0;       // pixel size, both positive
  std::vector<float> z;        // row by row from the north; NaN: nodata
  float lowest = 0, highest = 0;  // of the values that are not nodata
  bool anyValue = false;          // false: every node is nodata
  std::string crsWkt;             // empty: no coordinate system known
  std::string source;             // the file it was read from
  std::string title;              // what the values are (a band's description); empty: elevations
  std::string unit;               // the values' unit as the band gives it; empty: not said
  // false: the values are something other than heights (a count, a
  // distance), so shading them as relief draws nothing a person can read.
  bool elevation = true;

  double Easting(double column) const { return west + column * dx; }    // column in pixels from the west edge
  double Northing(double row) const { return north - row * dy; }        // row in pixels from the north edge
  // The value of the node nearest to (easting, northing), nullopt outside
  // the grid or on nodata.
  std::optional<float> ValueAt(double easting, double northing) const;
};

// Flags the nodes of `row` (north row 1) that are to be nodata.
using NodataFlags = std::function<void(int32_t row, std::span<uint8_t> flags)>;

// The surface of a DTM text `reader` has opened; `nodata` may be empty.
// Throws Failure (a damaged text names its line), Cancelled when progress
// asks to stop.
Surface SurfaceOfDtmText(DtmTextReader& reader, const NodataFlags& nodata, Platform& platform);
// The surface of band `band` (from 1) of a raster GDAL opens, its nodata
// respected; the band's description, when it has one, becomes the title,
// and a description that names no height (elevation, height, altitude,
// depth) makes the surface one of other values.
// A raster of more pixels than `maxNodes` allows (GridSizeGuard.h:
// kNoNodeLimit, kUsualNodeLimit or a number) is refused before its store is
// made.
Surface SurfaceOfRaster(const std::string& path, Platform& platform, int band = 1, int64_t maxNodes = -1);

// A band's description that is empty or names a height (elevation,
// height, altitude, depth, DEM): the band holds elevations. Anything else (a
// quality map's "points in block" or "distance to nearest point", a slope,
// an intensity) holds other values.
bool NamesAHeight(const std::string& description);

}  // namespace dtm
