#pragma once
// Contour lines of a DTM (library dtmgrid_gis), into any vector format GDAL
// writes (GeoPackage, Shapefile, GeoJSON, DXF, ...).
#include <cstdint>
#include <string>
#include <vector>

#include "dtmgrid/Progress.h"

namespace dtmgrid::gis {

struct ContourRequest {
  std::string input;     // a DTM text file, or a raster GDAL reads
  std::string output;    // the vector file to write
  std::string format;    // GDAL driver name; empty: from the extension
  double interval = 0;   // positive
  double base = 0;       // levels are base + k * interval
  int32_t indexEvery = 0;  // every N-th level an index line; 0: none
  bool labels = false;   // DXF: the index lines' elevations as labels
  std::string database;  // optional, for a DTM text: no lines through nodes with no point in their block
  int32_t block = 0;     // the block the DTM was made with; 0: from its run record (DTM.run), else 4
  std::string crs;       // empty: the input's, else the database's
  std::vector<std::string> creationOptions;  // NAME=VALUE
  int64_t maxNodes = 0;  // 0: the usual guard, -1: none
};

struct ContourResult {
  std::string driver;
  int64_t lines = 0, levels = 0;
  double lowest = 0, highest = 0;  // of the levels with lines
  int64_t labels = 0;
  std::string crsWkt;        // the coordinate system written, or empty
  // The lines' own system when the format needed another (GeoJSON: WGS 84)
  // and they were turned into it; else empty.
  std::string tracedCrsWkt;
  std::string drawingUnits;  // DXF: the units its header declares
  std::string crsFile;       // DXF: the .prj beside it with the coordinate system, or empty
  bool fromDtmText = false;  // the input was a DTM text (not a raster)
};

// Throws Failure (a bad interval, format or option), Cancelled.
ContourResult MakeContours(const ContourRequest& request, Progress& progress);

}  // namespace dtmgrid::gis
