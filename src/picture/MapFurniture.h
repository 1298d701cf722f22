#pragma once
// What a map is read by, drawn around and over it: the legend, the scale
// bar and the north arrow.
#include <QPainter>
#include <QRect>
#include <string>
#include <vector>

#include "picture/ShadedRelief.h"

namespace dtm {

// The elevation legend: the ramp as a vertical bar with its elevations as
// numbers, in `area`, under `title`; an empty title says "Elevation" and
// the unit when the coordinate system says it.
void DrawLegend(QPainter& painter, const QRect& area, const std::vector<ColourStop>& ramp,
                const std::string& crsWkt, const std::string& title = {});
// The legend's heading: `title`, or when it is empty "Elevation" with the
// unit the coordinate system says ("Elevation (m)").
std::string LegendHeading(const std::string& crsWkt, const std::string& title = {});
// A scale bar at the bottom left of `map`, where one pixel of the screen
// or picture is `unitsPerPixel` map units (metres, feet, ... as the
// coordinate system says; degrees are turned into metres at the middle).
// `latitude` is the middle of the map for a geographic coordinate system.
void DrawScaleBar(QPainter& painter, const QRect& map, double unitsPerPixel, const std::string& crsWkt,
                  double latitude = 0);
// A north arrow at the top right of `map`.
void DrawNorthArrow(QPainter& painter, const QRect& map);

}  // namespace dtm
