#pragma once
// The relief of a surface: GDAL's hillshade blended with a colour ramp.
#include <QImage>
#include <QSize>
#include <vector>

#include "picture/Surface.h"

namespace dtm {

class Platform;

struct LightOptions {
  // Light from several directions (GDAL's multidirectional hillshade);
  // false: one light from `azimuth`.
  bool multidirectional = true;
  double azimuth = 315;   // degrees clockwise from north
  double altitude = 45;   // degrees above the horizon
  double zFactor = 1;     // vertical exaggeration; 0: no relief, the colours alone
};

// An elevation and its colour; the ramp between stops is linear.
struct ColourStop {
  double z = 0;
  QRgb colour = 0;
};

// The ramp the pictures use, spread over the surface's lowest to highest
// value: hypsometric tints for elevations, a sequential ramp (dark blue to
// yellow, evenly brighter) for other values.
std::vector<ColourStop> ColourRamp(const Surface& surface);

// The shaded relief of `surface`: hillshade blended with the colour ramp,
// nodata transparent. The image is at most `maxSize` (aspect kept, never
// larger than one pixel a node); a smaller one averages the nodes first.
// Image pixel (i, j) covers the surface's extent divided evenly. Throws
// Failure, Cancelled when progress asks to stop.
QImage ShadedRelief(const Surface& surface, const std::vector<ColourStop>& ramp, const LightOptions& light,
                    QSize maxSize, Platform& platform);

}  // namespace dtm
