/*
 * One pass compares the points with the surface and gathers sums; a second, needing the finished
 * mean, gives the spread.
 */
#include "gis/ControlCheck.h"

#include <cmath>

namespace dtm {

ControlFigures CheckControl(const NodeSurface& surface, const std::vector<ControlPoint>& points) {
  ControlFigures f;
  double sum = 0, squares = 0;
  for (const ControlPoint& p : points) {
    ControlResidual r;
    r.point = p;
    // Rows count southward: north 100, dy 2 and y 96 give row 2.
    const double column = (p.x - surface.west) / surface.dx, row = (surface.north - p.y) / surface.dy;
    const double tolerance = 1e-9;
    // Negated so that a NaN coordinate counts as outside; the tolerance is in node spacings.
    const bool outside = !(column >= -tolerance && row >= -tolerance && column <= surface.columns - 1 + tolerance &&
                           row <= surface.rows - 1 + tolerance);
    const double z = outside ? NAN : surface.Bilinear(p.x, p.y);
    if (outside) {
      r.why = "outside the surface";
    } else if (std::isnan(z)) {
      r.why = "on an empty node";
    } else {
      r.checked = true;
      r.surface = z;
      r.residual = z - p.z;
      ++f.checked;
      sum += r.residual;
      squares += r.residual * r.residual;
      // The first checked point enters even with residual 0, so its id is set; ties keep the
      // earlier point.
      if (f.checked == 1 || std::abs(r.residual) > std::abs(f.largest)) {
        f.largest = r.residual;
        f.largestId = p.id;
      }
    }
    if (!r.checked) ++f.notChecked;
    f.points.push_back(std::move(r));
  }
  // Residuals 0.1 and 0.3 give mean 0.2, rmse 0.224 and standard deviation 0.141.
  if (f.checked > 0) {
    const auto n = static_cast<double>(f.checked);
    f.mean = sum / n;
    f.rmse = std::sqrt(squares / n);
    f.accuracy95 = 1.96 * f.rmse;
    if (f.checked > 1) {
      double spread = 0;
      for (const ControlResidual& r : f.points)
        if (r.checked) spread += (r.residual - f.mean) * (r.residual - f.mean);
      f.standardDeviation = std::sqrt(spread / (n - 1));
    }
  }
  return f;
}

}  // namespace dtm
