#pragma once
// Cut and fill between two surfaces, BASE and TOP (or a level plane as
// TOP), by prisms: over every node of the finer of the two grids (the one
// with the smaller cell; BASE on a tie), the other surface taken there
// bilinearly, the depth TOP - BASE stands on the node's cell (a spacing on
// each side, centred on the node). Fill is where TOP is above BASE, cut
// where it is below, net = fill - cut. A node where either surface is
// empty, or that lies outside the other's nodes, is uncovered: its cell is
// reported as uncovered area and adds nothing, never a depth of zero.
//
// With boundary polygons a cell counts in a polygon when its node is inside
// (rings even-odd, so a hole's nodes are in none); the total is then the
// nodes inside any polygon, each once.
//
// The rows are shared out among the cores in fixed pieces whose sums are
// added in row order, so the figures do not depend on the number of cores.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gis/VolumeBoundary.h"
#include "gis/VolumeSurface.h"

namespace dtm {

class Platform;

struct VolumeFigures {
  std::string name;            // the polygon's; empty for the total
  double cut = 0, fill = 0;    // volumes, positive
  double cutArea = 0, fillArea = 0;
  double area = 0;             // measured: both surfaces hold a value (cut, fill and level parts)
  double uncoveredArea = 0;    // cells where a surface is empty or absent
  int64_t nodes = 0, uncoveredNodes = 0;
  double polygonArea = 0;      // the polygon's own area (holes taken off); 0 without one
  double Net() const { return fill - cut; }
};

struct VolumeGrid {
  int32_t rows = 0, columns = 0;
  double west = 0, north = 0, dx = 0, dy = 0;  // nodes, as NodeSurface
  bool onTop = false;  // the grid measured on is TOP's (else BASE's)
};

struct VolumeOutcome {
  VolumeGrid grid;
  VolumeFigures total;
  std::vector<VolumeFigures> polygons;  // in the layer's order; empty without a boundary
};

// TOP - BASE of one row of the grid measured on (row from 0, north first),
// NaN where uncovered; rows come in order.
using DifferenceRows = std::function<void(int32_t row, std::span<const double> values)>;

// `top` or `level` gives TOP. `platform` (may be null) hears the progress
// and may stop the work (Cancelled). Throws Failure when the surfaces do
// not overlap or no node of the boundary has both.
VolumeOutcome MeasureVolumes(const NodeSurface& base, const NodeSurface* top, std::optional<double> level,
                             const std::vector<BoundaryPolygon>& polygons, Platform* platform,
                             const DifferenceRows& difference = {});

// Throws Failure naming both when `a` and `b` are different coordinate
// systems (either empty: nothing to compare).
void CheckSameCrs(const std::string& a, const std::string& whatA, const std::string& b, const std::string& whatB);

}  // namespace dtm
