#pragma once
// Every survey reader, GIS vector layers and coordinate systems included
// (library dtmgrid_gis).
#include <string>

#include "dtmgrid/Survey.h"

namespace dtmgrid::gis {

struct LayerOptions {
  std::string layer;   // default: the first layer with points
  std::string where;   // an attribute filter: "code = 'GND'"
  std::string zField;  // the attribute with the elevation; default: the geometry's z
  bool vertices = false;  // every vertex of lines and polygons too
};

struct GisSurveyRequest {
  SurveyRequest survey;  // the path and the table and LAS options
  LayerOptions layer;
  std::string crs;    // the survey's coordinate system, over the input's own; empty: the input's
  std::string toCrs;  // reproject the points into this projected system; empty: none
};

// Reads any survey, as dtmgrid::ReadSurvey does and GIS vector layers too;
// a LAS file's GeoTIFF keys become WKT. A survey in a geographic system is
// refused unless it is reprojected. Throws Failure, Cancelled.
Survey ReadSurvey(const GisSurveyRequest& request, Progress& progress);

}  // namespace dtmgrid::gis
