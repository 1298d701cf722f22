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
#include <cstdint>
#include <string>
#include <vector>

#include "interactive/CommandProgress.h"
#include "picture/MapFurniture.h"
#include "picture/ShadedRelief.h"
#include "picture/Surface.h"

namespace dtm {

class Platform;

// The legend's title of a surface: its description (first letter made a
// capital) and its unit; empty for elevations without a description, which
// DrawLegend names itself.
std::string LegendTitle(const Surface& surface);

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
