#pragma once
// A picture of a DTM (library dtmgrid_gis): shaded relief coloured by
// elevation, with its legend, scale bar and north arrow, as a PNG with its
// world file.
#include <cstdint>
#include <string>

#include "dtmgrid/Progress.h"

namespace dtmgrid::gis {

enum class Shading { Auto, On, Off };

struct RenderRequest {
  std::string input;     // a DTM text file, or a raster GDAL reads
  std::string picture;   // the PNG to write
  std::string database;  // optional, for a DTM text: nodes with no point in their block are transparent
  int32_t block = 0;     // the block the DTM was made with; 0: from its run record (DTM.run), else 4
  int band = 1;          // of a raster input
  int width = 0, height = 0;  // of the whole picture; 0: from the other, or from the grid
  bool multidirectional = true;  // light from several directions; false: from `azimuth`
  double azimuth = 315, altitude = 45, zFactor = 1;
  Shading shading = Shading::Auto;
  std::string crs;       // for the scale bar's units; empty: the input's, else the database's
  int64_t maxNodes = 0;  // 0: the usual guard, -1: none
};

struct RenderResult {
  int width = 0, height = 0;
  double lowest = 0, highest = 0;  // of the values drawn
  std::string title, unit;  // of a band that holds no elevations; empty for elevations
  bool shaded = false;
  bool worldFile = false, crsFile = false;  // NAME.pgw and NAME.png.aux.xml written
  std::string crsWkt;
  bool fromDtmText = false;  // the input was a DTM text (not a raster)
};

// Throws Failure (an input without any value, a band that is not there),
// Cancelled.
RenderResult Render(const RenderRequest& request, Progress& progress);

}  // namespace dtmgrid::gis
