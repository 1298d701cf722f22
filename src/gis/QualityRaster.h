#pragma once
// The quality map of a grid as a two-band Float32 GeoTIFF beside its DTM:
// band 1 the points in each node's 4 x 4 block of cells (0 where the block
// is empty), band 2 the distance from the node to
// the nearest of them, nodata (-9999) where the block is empty. Pixels are centred on their nodes as in the DTM
// raster (origin (Xmin - Dx/2, Ymax + Dy/2), AREA_OR_POINT=Point), tiled
// and DEFLATE-compressed with the same defaults.
//
// The file is made in a private folder beside the target and renamed into
// place only when complete, so a failed or stopped write leaves an old map
// as it was and no temporary file behind.
#include <cstdint>
#include <string>

#include "grid/GridSink.h"
#include "grid/QualityMap.h"

namespace dtm {

class PointDatabase;

// The band descriptions, as GDAL reports them.
inline constexpr const char* kQualityCountBand = "points in block";
inline constexpr const char* kQualityDistanceBand = "distance to nearest point";
inline constexpr double kQualityNodata = -9999;

// What a written map holds, for a summary.
struct QualityFigures {
  int64_t nodes = 0;
  int64_t emptyBlocks = 0;  // nodes whose block holds no point: count 0, distance nodata
};

class QualityRaster {
 public:
  // Checks the path (a file GDAL can write, whose name does not promise
  // another format) and the coordinate system (anything CrsWkt takes, or
  // empty); creates nothing. Throws Failure naming the map.
  QualityRaster(const std::string& path, const std::string& crs);

  // The coordinate system (WKT) when none was given and the input has one.
  void SetFallbackCrs(const std::string& wkt) {
    if (crsWkt_.empty()) crsWkt_ = wkt;
  }
  const std::string& Path() const { return path_; }

  // Measures every node of `grid` over `db` (MeasureBlocks) with the search
  // block of `block` cells on a side, and writes the map. Throws Failure (naming the map), NodeFailure, or Cancelled when
  // `progress` stops it; the old file is then as it was.
  QualityFigures Write(const PointDatabase& db, const GridShape& grid, int threads, const QualityProgress& progress = {},
                       int32_t block = 4);

 private:
  std::string path_;
  std::string target_;  // links followed
  std::string crsWkt_;
};

}  // namespace dtm
