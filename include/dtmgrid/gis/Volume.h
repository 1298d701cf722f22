#pragma once
// Volumes between two surfaces and control checks of one (library
// dtmgrid_gis).
//
// BASE and TOP are DTM texts or rasters GDAL reads (band 1); a level plane
// can be TOP. The volume is summed by prisms over the nodes of the finer of
// the two grids, the other surface taken there bilinearly: fill where TOP
// is above BASE, cut where it is below, net = fill - cut, in the units of
// the coordinate system (cubic and square). Where either surface is empty
// (a raster's nodata, a DTM text's node whose block held no point, known
// from its database) or absent, the node's cell is uncovered: reported,
// never counted as a depth of zero.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dtmgrid/Progress.h"
#include "dtmgrid/gis/Survey.h"

namespace dtmgrid::gis {

struct SurfaceInput {
  std::string path;      // a DTM text or a raster GDAL reads
  std::string database;  // for a DTM text: the database it was made from, for its empty nodes
  int32_t block = 0;     // its run's block; 0: from its run record (DTM.run), else 4
};

struct VolumeRequest {
  SurfaceInput base;
  SurfaceInput top;             // empty path: `level` is TOP
  std::optional<double> level;  // a level plane as TOP
  std::string boundary;         // polygons (a GIS vector file) to measure in; empty: the whole overlap
  std::string boundaryName;     // the attribute naming them; empty: the first string field
  std::string difference;       // a GeoTIFF (or any raster format export writes) of TOP - BASE; empty: none
  std::string report;           // .csv or .json; empty: none
  // Control points checked against BASE; empty path: none. Its table's
  // `codes` picks them from a survey ("CTRL").
  GisSurveyRequest control;
  int64_t maxNodes = 0;         // the size guard of the surfaces: 0 the usual, -1 none
};

struct VolumeFigures {
  std::string name;  // the polygon's; empty for the total
  double cut = 0, fill = 0, net = 0;
  double cutArea = 0, fillArea = 0, area = 0;  // area: where both surfaces hold a value
  double uncoveredArea = 0;
  int64_t nodes = 0, uncoveredNodes = 0;
  double polygonArea = 0;  // the polygon's own area; 0 without a boundary
};

struct ControlResidual {
  int32_t id = 0;
  double x = 0, y = 0, z = 0;
  bool checked = false;
  double surface = 0, residual = 0;  // residual = surface - z
  std::string why;                   // why not checked
};

struct ControlResult {
  std::vector<ControlResidual> points;
  int64_t checked = 0, notChecked = 0;
  double mean = 0, rmse = 0, standardDeviation = 0, largest = 0, accuracy95 = 0;
  int32_t largestId = 0;
  std::string kind;  // of the survey read
};

struct VolumeResult {
  bool measured = false;  // volumes were asked for (TOP or a level)
  VolumeFigures total;
  std::vector<VolumeFigures> polygons;
  std::string boundaryField;  // the attribute that named them
  // The grid summed over: the finer one's nodes and spacings.
  int32_t rows = 0, columns = 0;
  double dx = 0, dy = 0;
  bool onTop = false;
  int64_t baseEmptyNodes = 0, topEmptyNodes = 0;
  // False for a DTM text read without its database: its empty nodes are
  // not known and count as surface.
  bool baseEmptyKnown = true, topEmptyKnown = true;
  std::string crsWkt;
  std::string unit;  // the coordinate system's length unit ("m", "ft"), empty when not known
  std::string differenceFormat;
  bool controlled = false;
  ControlResult control;
};

// Throws Failure (surfaces that do not overlap, different coordinate
// systems, no TOP, a report of an unknown kind), Cancelled.
VolumeResult MeasureVolume(const VolumeRequest& request, Progress& progress);

}  // namespace dtmgrid::gis
