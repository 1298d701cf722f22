#pragma once
// Pictures of a DTM: a hillshade (GDAL's DEM processing) blended with a
// colour relief ramp, and the legend, scale bar and north arrow drawn
// around it. The command line (`dtmgrid render`) and the desktop program's
// DTM view both draw with this code, so a picture saved from either is the
// same picture.
//
// Qt's QImage and QPainter do the drawing (the text of a legend needs a
// font engine); the command line starts a QGuiApplication on the offscreen
// platform for it (PictureSession), the desktop program has its own.
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "interactive/CommandProgress.h"

namespace dtm {

class DtmTextReader;
class Platform;

// A north-up grid of elevations held in memory, 4 bytes a node. Pixel
// (row, column) is centred on the node at easting west + (column + 0.5) *
// dx, northing north - (row + 0.5) * dy, as the rasters this program writes
// place it.
struct Surface {
  int32_t rows = 0, columns = 0;
  double west = 0, north = 0;  // outer corner of the north-west pixel
  double dx = 0, dy = 0;       // pixel size, both positive
  std::vector<float> z;        // row by row from the north; NaN: nodata
  float lowest = 0, highest = 0;  // of the values that are not nodata
  bool anyValue = false;          // false: every node is nodata
  std::string crsWkt;             // empty: no coordinate system known
  std::string source;             // the file it was read from
  std::string title;              // what the values are (a band's description); empty: elevations
  std::string unit;               // the values' unit as the band gives it; empty: not said
  // false: the values are something other than heights (a count, a
  // distance), so shading them as relief draws nothing a person can read.
  bool elevation = true;

  double Easting(double column) const { return west + column * dx; }    // column in pixels from the west edge
  double Northing(double row) const { return north - row * dy; }        // row in pixels from the north edge
  // The value of the node nearest to (easting, northing), nullopt outside
  // the grid or on nodata.
  std::optional<float> ValueAt(double easting, double northing) const;
};

// Flags the nodes of `row` (north row 1) that are to be nodata.
using NodataFlags = std::function<void(int32_t row, std::span<uint8_t> flags)>;

// The surface of a DTM text `reader` has opened; `nodata` may be empty.
// Throws Failure (a damaged text names its line), Cancelled when progress
// asks to stop.
Surface SurfaceOfDtmText(DtmTextReader& reader, const NodataFlags& nodata, Platform& platform);
// The surface of band `band` (from 1) of a raster GDAL opens, its nodata
// respected; the band's description, when it has one, becomes the title,
// and a description that names no height (elevation, height, altitude,
// depth) makes the surface one of other values.
// A raster of more pixels than `maxNodes` allows (GridSizeGuard.h:
// kNoNodeLimit, kUsualNodeLimit or a number) is refused before its store is
// made.
Surface SurfaceOfRaster(const std::string& path, Platform& platform, int band = 1, int64_t maxNodes = -1);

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

// A band's description that is empty or names a height (elevation,
// height, altitude, depth, DEM): the band holds elevations. Anything else (a
// quality map's "points in block" or "distance to nearest point", a slope,
// an intensity) holds other values.
bool NamesAHeight(const std::string& description);

// The legend's title of a surface: its description (first letter made a
// capital) and its unit; empty for elevations without a description, which
// DrawLegend names itself.
std::string LegendTitle(const Surface& surface);

// The shaded relief of `surface`: hillshade blended with the colour ramp,
// nodata transparent. The image is at most `maxSize` (aspect kept, never
// larger than one pixel a node); a smaller one averages the nodes first.
// Image pixel (i, j) covers the surface's extent divided evenly. Throws
// Failure, Cancelled when progress asks to stop.
QImage ShadedRelief(const Surface& surface, const std::vector<ColourStop>& ramp, const LightOptions& light,
                    QSize maxSize, Platform& platform);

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

// Whether a picture shades the relief: kAuto shades elevations only.
enum class Shading { kAuto, kOn, kOff };

struct PictureOptions {
  LightOptions light;
  Shading shading = Shading::kAuto;
  // The whole picture's size in pixels; 0: from the other, or from the grid.
  int width = 0, height = 0;
};

// Where a picture lies on the ground, so that a GIS opens it in place: the
// geotransform of its pixels (GDAL's order: the outer corner of the
// north-west pixel, then the pixel sizes) and the coordinate system.
struct PictureGeoreference {
  bool northUp = false;  // false: nothing is known, no world file is written
  double transform[6] = {0, 1, 0, 0, 0, -1};
  std::string crsWkt;    // empty: none
};

// Whether a picture of `surface` with `options` is shaded.
bool Shaded(const Surface& surface, const PictureOptions& options);

// The picture `dtmgrid render` writes: the relief on the left (aspect
// kept, letterboxed with transparency), the legend on the right, the scale
// bar and north arrow over the map. `where`, when given, gets where the
// picture lies: the map is always north-up, so its pixels are the ground's
// (the legend's panel lies east of the ground on it).
QImage RenderPicture(const Surface& surface, const PictureOptions& options, Platform& platform,
                     PictureGeoreference* where = nullptr);

// The phases RenderPicture reports, for one progress bar across them.
const std::vector<PhaseShare>& RenderPhases();

// The files written beside a picture at `path`: its world file (name.pgw,
// which GIS readers look for beside a PNG) and its coordinate system
// (name.png.aux.xml, GDAL's side file). No Qt or GDAL here: the command
// line checks them against its inputs before anything is read.
struct PictureSidecarNames {
  std::string worldFile, crsFile;
};
PictureSidecarNames PictureSidecars(const std::string& path);

// Writes `image` as PNG (compressed) to `path` through a temporary file and
// a rename, so a failed write leaves an old file as it was; with a
// north-up `where`, its world file and (with a coordinate system) its
// .aux.xml beside it, put in place before the picture. An old .aux.xml is
// removed where the new picture has no coordinate system. Throws Failure.
void SavePicture(const QImage& image, const std::string& path, const PictureGeoreference& where = {});

// The picture of RenderPicture saved as the PNG `path` (SavePicture), the
// saving reported as the phase "Writing the picture"; returns the
// picture's size. The command line calls this rather than holding a QImage
// itself, so its own code links no Qt: the dtmgrid that loads neither GDAL
// nor Qt is the same code. Throws Failure, Cancelled.
struct PictureSize {
  int width = 0, height = 0;
  bool worldFile = false, crsFile = false;  // the side files written
};
PictureSize WritePicture(const Surface& surface, const PictureOptions& options, const std::string& path,
                         Platform& platform);

// A QGuiApplication on the offscreen platform when the process has none
// (the command line); does nothing in the desktop program.
class PictureSession {
 public:
  PictureSession();
  ~PictureSession();
  PictureSession(const PictureSession&) = delete;
  PictureSession& operator=(const PictureSession&) = delete;

 private:
  struct App;
  App* app_ = nullptr;
};

}  // namespace dtm
