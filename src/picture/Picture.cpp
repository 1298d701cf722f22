#include "picture/Picture.h"

#include <cpl_conv.h>
#include <cpl_string.h>

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImageWriter>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <memory>

#include "gis/Crs.h"
#include "interactive/Platform.h"
#include "base/Failure.h"
#include "base/OutputSet.h"
#include "base/SafeFile.h"

namespace dtm {

QImage RenderPicture(const Surface& surface, const PictureOptions& options, Platform& platform,
                     PictureGeoreference* where) {
  if (options.width < 0 || options.height < 0 || options.width > 20000 || options.height > 20000)
    throw Failure("a picture is from 1 to 20000 pixels wide and high");
  // The map keeps the ground's proportions, whatever the node spacings.
  const double groundWide = surface.columns * surface.dx, groundHigh = surface.rows * surface.dy;
  const double aspect = groundWide / groundHigh;  // width over height
  // The legend's panel grows a little with the picture, and the map gets
  // the rest of the width.
  auto panelFor = [](double mapWide) { return std::clamp(static_cast<int>(mapWide / 5), 140, 200); };
  int width = options.width, height = options.height, panel = 0;
  if (width == 0 && height == 0) {
    // One pixel a node where that makes a readable picture, within limits.
    const double longest = std::clamp(static_cast<double>(std::max(surface.columns, surface.rows)), 640.0, 2000.0);
    const double mapWide = aspect >= 1 ? longest : longest * aspect;
    height = static_cast<int>(std::lround(aspect >= 1 ? longest / aspect : longest));
    panel = panelFor(mapWide);
    width = static_cast<int>(std::lround(mapWide)) + panel;
  } else if (height == 0) {
    panel = std::min(panelFor(width * 0.8), width / 2);
    height = static_cast<int>(std::lround(std::max(1, width - panel) / aspect));
  } else if (width == 0) {
    const double mapWide = height * aspect;
    panel = panelFor(mapWide);
    width = static_cast<int>(std::lround(mapWide)) + panel;
  } else {
    panel = std::min(panelFor(width * 0.8), width / 2);
  }
  width = std::clamp(width, 1, 20000);
  height = std::clamp(height, 1, 20000);
  panel = std::min(panel, width / 2);

  // The map's rectangle, letterboxed in the space left of the legend.
  const QRect space(0, 0, width - panel, height);
  QSizeF mapSize(space.width(), space.width() / aspect);
  if (mapSize.height() > space.height()) mapSize = QSizeF(space.height() * aspect, space.height());
  const QRectF map((space.width() - mapSize.width()) / 2, (space.height() - mapSize.height()) / 2,
                   mapSize.width(), mapSize.height());

  const std::vector<ColourStop> ramp = ColourRamp(surface);
  LightOptions light = options.light;
  if (!Shaded(surface, options)) light.zFactor = 0;
  const QImage relief = ShadedRelief(
      surface, ramp, light,
      QSize(std::max(1, static_cast<int>(std::ceil(map.width()))), std::max(1, static_cast<int>(std::ceil(map.height())))),
      platform);

  QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(map, relief);
  const QRect mapRect = map.toAlignedRect() & space;
  DrawNorthArrow(painter, mapRect);
  const double latitude = surface.north - groundHigh / 2;
  DrawScaleBar(painter, mapRect, groundWide / map.width(), surface.crsWkt, latitude);
  // The legend on white, readable whatever the viewer's background.
  const QRect legendPanel(width - panel, 0, panel, height);
  painter.fillRect(legendPanel, QColor(255, 255, 255, 235));
  DrawLegend(painter, legendPanel.adjusted(14, 14, -10, -14), ramp, surface.crsWkt, LegendTitle(surface));
  painter.end();
  if (where) {
    // The map's pixels are the ground's: the relief fills `map` exactly.
    const double across = groundWide / map.width(), down = groundHigh / map.height();
    *where = PictureGeoreference{true,
                                 {surface.west - map.left() * across, across, 0, surface.north + map.top() * down, 0,
                                  -down},
                                 surface.crsWkt};
  }
  return picture.convertToFormat(QImage::Format_ARGB32);
}

namespace {

// The world file: the pixel sizes and rotations, then the centre of the
// north-west pixel.
std::string WorldFileText(const PictureGeoreference& where) {
  const double* t = where.transform;
  return CPLSPrintf("%.17g\n%.17g\n%.17g\n%.17g\n%.17g\n%.17g\n", t[1], t[4], t[2], t[5],
                    t[0] + t[1] / 2 + t[2] / 2, t[3] + t[4] / 2 + t[5] / 2);
}

}  // namespace

void SavePicture(const QImage& image, const std::string& path, const PictureGeoreference& where) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  // Qt 6 takes a PNG's compression as a share from 0 to 100 (the 3 this once
  // set wrote the pixels uncompressed: 13 MB at 2200 x 1500). 30, one of
  // zlib's fast levels, keeps most of what compressing gains for a fraction
  // of the time of Qt's default: for the 1001 x 1001 map of the benchmark
  // 1.4 MB against 4.6 MB raw and 1.2 MB at the default, and the whole
  // render takes 0.25 s against 0.59 s at the default.
  writer.setCompression(30);
  if (!writer.write(image))
    throw Failure("cannot encode the picture " + path + ": " + writer.errorString().toStdString());
  const PictureSidecarNames sidecars = PictureSidecars(path);
  const std::string worldText = where.northUp ? WorldFileText(where) : std::string();
  const std::string crsText = where.northUp && !where.crsWkt.empty() ? CrsAuxXmlText(where.crsWkt) : std::string();
  // Every file is written before any is put in place, the picture last.
  std::vector<std::unique_ptr<ReplacementFile>> files;
  try {
    auto add = [&](const std::string& file, const char* data, size_t size) {
      files.push_back(std::make_unique<ReplacementFile>(file));
      files.back()->Write(data, size);
    };
    if (!worldText.empty()) add(sidecars.worldFile, worldText.data(), worldText.size());
    if (!crsText.empty()) add(sidecars.crsFile, crsText.data(), crsText.size());
    add(path, bytes.constData(), static_cast<size_t>(bytes.size()));
    for (auto& file : files) file->Commit();
  } catch (...) {
    for (auto& file : files) file->Abandon();
    throw;
  }
  // An old picture's coordinate system would be this one's to a GIS; it
  // goes when the picture takes the old one's place.
  if (crsText.empty())
    PutInPlaceWithOthers(sidecars.crsFile, sidecars.crsFile, [crsFile = sidecars.crsFile] {
      if (::unlink(crsFile.c_str()) != 0 && errno != ENOENT)
        throw Failure("cannot remove the old " + crsFile + ": " + std::strerror(errno));
    });
}

PictureSize WritePicture(const Surface& surface, const PictureOptions& options, const std::string& path,
                         Platform& platform) {
  PictureGeoreference where;
  const QImage picture = RenderPicture(surface, options, platform, &where);
  if (!platform.Progress("Writing the picture", 0, 1)) throw Cancelled();
  SavePicture(picture, path, where);
  platform.Progress("Writing the picture", 1, 1);
  return {picture.width(), picture.height(), where.northUp, where.northUp && !where.crsWkt.empty()};
}

struct PictureSession::App {
  int argc = 1;
  char name[8] = "dtmgrid";
  char* argv[2] = {name, nullptr};
  QtMessageHandler previous = nullptr;
  std::unique_ptr<QGuiApplication> app;
};

PictureSession::PictureSession() {
  if (QCoreApplication::instance()) return;  // the desktop program's own
  app_ = new App;
  // Qt's chatter about fonts and runtime folders is not for a terminal.
  app_->previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  qputenv("QT_QPA_PLATFORM", "offscreen");
  app_->app = std::make_unique<QGuiApplication>(app_->argc, app_->argv);
}

PictureSession::~PictureSession() {
  if (!app_) return;
  app_->app.reset();
  qInstallMessageHandler(app_->previous);
  delete app_;
}

}  // namespace dtm
