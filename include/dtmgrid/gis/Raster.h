#pragma once
// Rasters through GDAL (library dtmgrid_gis): a grid run written straight
// into a raster, and a DTM text turned into one.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dtmgrid/Grid.h"
#include "dtmgrid/Progress.h"

namespace dtmgrid::gis {

enum class RasterType { Float32, Float64 };

struct RasterRequest {
  std::string path;
  // GTiff, COG, AAIGrid, XYZ or GS7BG (any case); empty: from the extension
  // (.tif, .tiff, .asc, .xyz, .grd).
  std::string format;
  RasterType type = RasterType::Float32;
  double nodata = -9999;
  bool fillEmpty = false;  // nodes with no point in their block keep Zmin instead of nodata
  std::vector<std::string> creationOptions;  // NAME=VALUE, handed to GDAL's driver
  std::string crs;  // EPSG:code, WKT or a PROJ string; empty: none
};

// A grid run's values into the raster of `request`, each pixel centred on
// its node (GeoTIFF: AREA_OR_POINT=Point), at full precision. The file is
// put in place at Commit(); an old one stays until then. Throws Failure for
// an unknown format, a bad option or coordinate system.
std::unique_ptr<GridSink> RasterSink(const RasterRequest& request);

struct ExportRequest {
  std::string dtm;  // a DTM text file written by a grid run
  RasterRequest raster;
  // The database the DTM was made from (optional): nodes with no point in
  // their block become nodata. Its grid must be the DTM's.
  std::string database;
  int32_t block = 0;  // the block the DTM was made with; 0: the one in its run record (DTM.run), else 4
  int64_t maxNodes = 0;  // the size guard of the DTM read: 0 the usual, -1 none
};

struct ExportResult {
  std::string format;       // the GDAL driver written
  int32_t Nr = 0, Nc = 0;
  int64_t emptyNodes = -1;  // nodata nodes; -1 without a database
  int64_t nodesLeftOut = 0; // nodata nodes the XYZ format leaves out
  std::string crsWkt;       // the coordinate system written, or empty
  // The file beside the raster that holds its coordinate system, for a
  // format with no place for one (XYZ, Surfer: OUT.aux.xml); else empty.
  std::string crsFile;
};

// The DTM text's two-decimal values into a raster. Throws Failure,
// Cancelled.
ExportResult ExportDtm(const ExportRequest& request, Progress& progress);

}  // namespace dtmgrid::gis
