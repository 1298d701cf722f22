#pragma once
// Control points against a surface: each point's residual, the surface
// (bilinear between the four nodes around it) less the point's elevation,
// and over the points checked the mean, the RMSE, the largest and the
// vertical accuracy at 95 % confidence, 1.96 x RMSEz (the usual figure for
// errors that are normal with no bias). A point outside the surface's
// nodes or beside an empty node is not checked, and says so.
#include <cstdint>
#include <string>
#include <vector>

#include "gis/VolumeSurface.h"

namespace dtm {

struct ControlPoint {
  int32_t id = 0;
  double x = 0, y = 0, z = 0;
};

struct ControlResidual {
  ControlPoint point;
  bool checked = false;
  double surface = 0, residual = 0;  // when checked
  std::string why;                   // when not: "outside the surface", "on an empty node"
};

struct ControlFigures {
  std::vector<ControlResidual> points;  // in the order given
  int64_t checked = 0, notChecked = 0;
  double mean = 0, rmse = 0;
  double standardDeviation = 0;  // about the mean, n - 1; 0 for one point
  double largest = 0;            // the residual of the largest size, its sign kept
  int32_t largestId = 0;
  double accuracy95 = 0;         // 1.96 x rmse
};

ControlFigures CheckControl(const NodeSurface& surface, const std::vector<ControlPoint>& points);

}  // namespace dtm
