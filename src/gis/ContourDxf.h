#pragma once
// What a DXF file of contours needs for CAD: the drawing's units in its
// header, a pen for index lines and one for the others, and elevation
// labels along the index lines as TEXT entities.
//
// GDAL's DXF writer copies its header template (header.dxf) as it is, and
// that declares inches ($INSUNITS 1) and imperial measurement
// ($MEASUREMENT 0): a drawing of metres inserted into a metric one was
// scaled by 0.0254. The template is copied with the units of the lines'
// coordinate system instead and handed to GDAL as its HEADER.
#include <string>
#include <vector>

#include "gis/ContourClip.h"

namespace dtm {

// The DXF layers of the lines and of the labels.
inline constexpr const char* kDxfLineLayer = "CONTOUR";
inline constexpr const char* kDxfIndexLayer = "CONTOUR_INDEX";
inline constexpr const char* kDxfLabelLayer = "CONTOUR_LABEL";

struct DxfUnits {
  int insUnits = 0;     // $INSUNITS: 0 unitless, 2 feet, 6 metres, 21 US survey feet
  int measurement = 1;  // $MEASUREMENT: 0 imperial, 1 metric
};

// The drawing units of the coordinate system `crsWkt` (empty: none known,
// unitless).
DxfUnits DxfUnitsOf(const std::string& crsWkt);

// Writes GDAL's header template with `units` to `path`. Throws Failure.
void WriteDxfHeader(const std::string& path, const DxfUnits& units);

// The OGR style string of a line: index lines darker and heavier.
std::string DxfPen(bool index);

// A label: where its text is centred, and its angle in degrees
// counter-clockwise from east, turned so that it reads from the left.
struct DxfLabel {
  double x = 0, y = 0, angle = 0;
};

// Where the labels of a line go: one every `spacing` along it, the first
// half a spacing from its start, and one at its middle on a line shorter
// than that; none on a line shorter than `textLength`, which the text would
// overrun.
std::vector<DxfLabel> DxfLabelsAlong(const ContourPath& line, double spacing, double textLength);

// The OGR style string of a label: `text` of `height` drawing units,
// centred on its point at `angle`.
std::string DxfLabelStyle(const std::string& text, double height, double angle);

// GDAL's DXF writer makes every label an MTEXT entity; CAD programs and
// survey packages that take single-line text only read TEXT. Rewrites the
// DXF file at `path` with each MTEXT on the layer CONTOUR_LABEL as the
// TEXT entity of the same text, height, angle, style and colour, centred
// on the same point. `shown` names the file in messages. Throws Failure.
void DxfLabelsAsText(const std::string& path, const std::string& shown);

}  // namespace dtm
