#include "picture/Picture.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainterPath>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include "database/GridSizeGuard.h"
#include "gis/Contours.h"
#include "gis/Crs.h"
#include "gis/GdalSession.h"
#include "formats/DtmTextReader.h"
#include "interactive/Platform.h"
#include "base/Failure.h"
#include "base/Numbers.h"
#include "base/OutputSet.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();
// How strongly light and shade move a colour: flat ground keeps the
// legend's colour exactly, a slope towards the light goes towards white and
// one away from it towards black, by twice the change of the hillshade.
constexpr double kShadeGain = 2.0;
constexpr double kShadeLimit = 0.8;

struct DatasetCloser {
  void operator()(GDALDataset* ds) const {
    if (ds) GDALClose(ds);
  }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

std::vector<float> NodeStore(int64_t nodes, const std::string& path) {
  try {
    return std::vector<float>(static_cast<size_t>(nodes));
  } catch (const std::bad_alloc&) {
    throw Failure("not enough memory to hold the " + std::to_string(nodes) + " nodes of " + path +
                  " (4 bytes a node)");
  }
}

void NodeRoom(std::vector<float>& store, int64_t nodes, const std::string& path) {
  try {
    store.reserve(static_cast<size_t>(nodes));
  } catch (const std::exception&) {
    throw Failure("not enough memory to hold the " + std::to_string(nodes) + " nodes of " + path +
                  " (4 bytes a node)");
  }
}

void FindRange(Surface& surface) {
  float low = std::numeric_limits<float>::infinity(), high = -low;
  for (float v : surface.z) {
    if (std::isnan(v)) continue;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  surface.anyValue = low <= high;
  surface.lowest = surface.anyValue ? low : 0;
  surface.highest = surface.anyValue ? high : 0;
}

// The surface as a GDAL raster in memory, over the surface's own values
// (nothing is copied); nodata is NaN.
Dataset MemoryRaster(const Surface& surface, GdalSession& session) {
  GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
  Dataset raster(memory ? memory->Create("", surface.columns, surface.rows, 0, GDT_Float32, nullptr) : nullptr);
  if (!raster) throw Failure("cannot make a raster in memory for " + surface.source + session.Reason());
  char pointer[64] = {};
  CPLPrintPointer(pointer, const_cast<float*>(surface.z.data()), sizeof pointer);
  CPLStringList bandOptions;
  bandOptions.SetNameValue("DATAPOINTER", pointer);
  if (raster->AddBand(GDT_Float32, bandOptions.List()) != CE_None)
    throw Failure("cannot make a raster in memory for " + surface.source + session.Reason());
  double transform[6] = {surface.west, surface.dx, 0, surface.north, 0, -surface.dy};
  raster->SetGeoTransform(transform);
  raster->GetRasterBand(1)->SetNoDataValue(std::numeric_limits<double>::quiet_NaN());
  if (!surface.crsWkt.empty()) {
    OGRSpatialReference srs;
    if (srs.importFromWkt(surface.crsWkt.c_str()) == OGRERR_NONE) raster->SetSpatialRef(&srs);
  }
  return raster;
}

// Runs one of GDAL's utilities on argument lists; its options object is
// freed however the call ends.
template <typename Options, typename Make, typename Free>
std::unique_ptr<Options, Free> UtilityOptions(Make make, Free free, const std::vector<std::string>& args) {
  CPLStringList list;
  for (const std::string& arg : args) list.AddString(arg.c_str());
  return std::unique_ptr<Options, Free>(make(list.List(), nullptr), free);
}

std::string Number(double value) { return CPLSPrintf("%.17g", value); }


// "m", "ft", "US ft", or empty when the coordinate system says no unit.
std::string UnitOf(const std::string& wkt, bool vertical) {
  if (!vertical && CrsIsGeographic(wkt)) return "m";  // the scale bar turns degrees into metres
  return CrsUnitName(wkt, vertical);
}

// 1, 2 or 5 times a power of ten, the largest not above `value`.
double NiceBelow(double value) {
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  for (double step : {5.0, 2.0, 1.0})
    if (step * power <= value) return step * power;
  return power;
}

// The spacing of about `count` labels over `range`: 1, 2 or 5 times a
// power of ten.
double NiceStep(double range, int count) {
  const double rough = range / std::max(count, 1);
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (double step : {1.0, 2.0, 5.0, 10.0})
    if (step * power >= rough) return step * power;
  return 10 * power;
}

// A label that shows as many decimals as the step needs, no more.
QString TickText(double value, double step) {
  const int decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 6);
  if (std::abs(value) < step * 1e-6) value = 0;  // no "-0"
  return QString::number(value, 'f', decimals);
}

QFont PictureFont(int pixelSize, bool bold = false) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(std::max(pixelSize, 8));
  font.setBold(bold);
  return font;
}

QColor Ink() { return QColor(30, 30, 30); }

void DrawHaloText(QPainter& painter, const QPointF& at, const QString& text) {
  QPainterPath path;
  path.addText(at, painter.font(), text);
  painter.setPen(QPen(QColor(255, 255, 255, 220), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Ink());
  painter.drawPath(path);
}

}  // namespace

std::optional<float> Surface::ValueAt(double easting, double northing) const {
  if (rows <= 0 || columns <= 0 || !(dx > 0) || !(dy > 0)) return std::nullopt;
  const double column = std::floor((easting - west) / dx), row = std::floor((north - northing) / dy);
  if (!(column >= 0 && column < columns && row >= 0 && row < rows)) return std::nullopt;
  const float value = z[static_cast<size_t>(row) * static_cast<size_t>(columns) + static_cast<size_t>(column)];
  if (std::isnan(value)) return std::nullopt;
  return value;
}

Surface SurfaceOfDtmText(DtmTextReader& reader, const NodataFlags& nodata, Platform& platform) {
  const DtmTextHeader& h = reader.Header();
  Surface surface;
  surface.rows = h.Nr;
  surface.columns = h.Nc;
  surface.dx = h.Dx;
  surface.dy = h.Dy;
  // Each pixel centred on its node, as in the rasters of a grid run.
  surface.west = h.Xmin - h.Dx / 2;
  surface.north = h.Ymax + h.Dy / 2;
  surface.source = reader.Path();
  // Room set aside, not touched: the store fills, and takes memory, as the
  // rows are read.
  NodeRoom(surface.z, h.NodeCount(), reader.Path());
  std::vector<double> row;
  std::vector<uint8_t> flags;
  while (reader.ReadRow(row)) {
    const int32_t r = reader.RowsRead();
    flags.resize(row.size(), 0);
    if (nodata) nodata(r, flags);
    for (size_t i = 0; i < row.size(); ++i) {
      const float z = static_cast<float>(row[i]);
      if (!flags[i] && std::isinf(z))
        throw Failure(reader.WhereIsValue((int64_t{r} - 1) * h.Nc + static_cast<int64_t>(i) + 1) + " " +
                      ShownNumber(row[i]) + " is beyond the elevations a picture is drawn from (Float32, at most "
                      "3.4E+38 either side of 0)");
      surface.z.push_back(flags[i] ? kNoValue : z);
    }
    if (r % 64 == 0 && !platform.Progress("Reading the DTM text", static_cast<uint64_t>(r),
                                          static_cast<uint64_t>(h.Nr)))
      throw Cancelled();
  }
  FindRange(surface);
  return surface;
}

Surface SurfaceOfRaster(const std::string& path, Platform& platform, int band, int64_t maxNodes) {
  RefuseNetworkRaster(path);
  // For the whole reading: a VRT opens the files it names as it reads.
  GdalNetworkOff offline;
  GdalSession session;
  Dataset raster(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!raster || raster->GetRasterCount() < 1) throw Failure("cannot open the raster " + path + session.Reason());
  RefusePlantedSideFiles(*raster, path);
  if (band < 1 || band > raster->GetRasterCount())
    throw Failure("the raster " + path + " has " + std::to_string(raster->GetRasterCount()) +
                  (raster->GetRasterCount() == 1 ? " band" : " bands") + ", so it has no band " +
                  std::to_string(band));
  CheckInputGridSize("the raster " + path, raster->GetRasterYSize(), raster->GetRasterXSize(), maxNodes);
  double t[6] = {0, 1, 0, 0, 0, -1};
  const bool georeferenced = raster->GetGeoTransform(t) == CE_None;
  if (georeferenced && (t[2] != 0 || t[4] != 0))
    throw Failure("the raster " + path + " is rotated or sheared; only north-up rasters can be drawn "
                  "(gdalwarp makes one)");
  Surface surface;
  surface.rows = raster->GetRasterYSize();
  surface.columns = raster->GetRasterXSize();
  surface.west = t[0];
  surface.dx = std::abs(t[1]);
  surface.north = t[3];
  surface.dy = std::abs(t[5]);
  if (t[1] < 0) surface.west -= surface.dx * surface.columns;
  if (t[5] > 0) surface.north += surface.dy * surface.rows;
  if (!(surface.dx > 0) || !(surface.dy > 0) || !std::isfinite(surface.west) || !std::isfinite(surface.north))
    throw Failure("the raster " + path + " has no usable pixel size");
  surface.crsWkt = CrsWktOf(raster->GetSpatialRef());
  surface.source = path;
  surface.z = NodeStore(int64_t{surface.rows} * surface.columns, path);

  GDALRasterBand* values = raster->GetRasterBand(band);
  surface.title = values->GetDescription();
  if (const char* unit = values->GetUnitType()) surface.unit = unit;
  surface.elevation = NamesAHeight(surface.title);
  int hasNodata = FALSE;
  const double nodata = values->GetNoDataValue(&hasNodata);
  const float hole = static_cast<float>(nodata);
  const int32_t chunk = 256;
  for (int32_t r = 0; r < surface.rows; r += chunk) {
    const int32_t n = std::min(chunk, surface.rows - r);
    float* out = surface.z.data() + static_cast<size_t>(r) * static_cast<size_t>(surface.columns);
    if (values->RasterIO(GF_Read, 0, r, surface.columns, n, out, surface.columns, n, GDT_Float32, 0, 0, nullptr) !=
        CE_None)
      throw Failure("cannot read the raster " + path + session.Reason());
    if (hasNodata && !std::isnan(hole)) {
      const size_t count = static_cast<size_t>(n) * static_cast<size_t>(surface.columns);
      for (size_t i = 0; i < count; ++i)
        if (out[i] == hole) out[i] = kNoValue;
    }
    if (!platform.Progress("Reading the raster", static_cast<uint64_t>(r + n), static_cast<uint64_t>(surface.rows)))
      throw Cancelled();
  }
  // Mirror a raster whose rows or columns run the other way, so row 0 is north.
  if (t[5] > 0)
    for (int32_t r = 0; r < surface.rows / 2; ++r)
      std::swap_ranges(surface.z.begin() + int64_t{r} * surface.columns,
                       surface.z.begin() + int64_t{r + 1} * surface.columns,
                       surface.z.begin() + int64_t{surface.rows - 1 - r} * surface.columns);
  if (t[1] < 0)
    for (int32_t r = 0; r < surface.rows; ++r)
      std::reverse(surface.z.begin() + int64_t{r} * surface.columns,
                   surface.z.begin() + int64_t{r + 1} * surface.columns);
  FindRange(surface);
  return surface;
}

std::vector<ColourStop> ColourRamp(const Surface& surface) {
  struct Tint {
    double at;
    QRgb colour;
  };
  // Hypsometric tints: lowland greens, yellow and ochre hills, brown
  // heights, white tops.
  static const Tint kTints[] = {{0.00, qRgb(34, 94, 42)},    {0.18, qRgb(92, 160, 60)},
                                {0.38, qRgb(205, 222, 130)}, {0.58, qRgb(234, 190, 100)},
                                {0.78, qRgb(164, 108, 60)},  {1.00, qRgb(250, 250, 248)}};
  // Other values: dark blue through teal and green to yellow, brighter at
  // an even pace, so more reads as lighter and no band of colour stands
  // out as a ridge.
  static const Tint kSequence[] = {{0.00, qRgb(68, 1, 84)},     {0.25, qRgb(59, 82, 139)},
                                   {0.50, qRgb(33, 145, 140)},  {0.75, qRgb(94, 201, 98)},
                                   {1.00, qRgb(253, 231, 37)}};
  double low = surface.lowest, high = surface.highest;
  if (!(high > low)) high = low + 1;  // a flat surface still gets a scale
  std::vector<ColourStop> ramp;
  if (surface.elevation) {
    for (const Tint& tint : kTints) ramp.push_back({low + tint.at * (high - low), tint.colour});
  } else {
    for (const Tint& tint : kSequence) ramp.push_back({low + tint.at * (high - low), tint.colour});
  }
  return ramp;
}

QImage ShadedRelief(const Surface& surface, const std::vector<ColourStop>& ramp, const LightOptions& light,
                    QSize maxSize, Platform& platform) {
  if (surface.rows < 1 || surface.columns < 1) throw Failure("there is nothing to draw in " + surface.source);
  const double fit = std::min({1.0, static_cast<double>(std::max(maxSize.width(), 1)) / surface.columns,
                               static_cast<double>(std::max(maxSize.height(), 1)) / surface.rows});
  const int width = std::max(1, static_cast<int>(std::lround(surface.columns * fit)));
  const int height = std::max(1, static_cast<int>(std::lround(surface.rows * fit)));

  GdalSession session;
  Dataset source = MemoryRaster(surface, session);
  GDALDataset* dem = source.get();
  Dataset smaller;
  if (width < surface.columns || height < surface.rows) {
    // Fewer pixels than nodes: average the nodes first, so the picture
    // shows the relief at its own scale and big grids stay quick.
    auto options = UtilityOptions<GDALTranslateOptions>(
        GDALTranslateOptionsNew, GDALTranslateOptionsFree,
        {"-of", "MEM", "-outsize", std::to_string(width), std::to_string(height), "-r", "average"});
    int failed = FALSE;
    smaller.reset(GDALDataset::FromHandle(GDALTranslate("", GDALDataset::ToHandle(dem), options.get(), &failed)));
    if (!smaller || failed) throw Failure("cannot resample " + surface.source + session.Reason());
    dem = smaller.get();
  }

  // No relief (a z factor of 0): the colours alone, with no hillshade to
  // compute.
  int failed = FALSE;
  Dataset shade;
  if (light.zFactor != 0) {
    std::vector<std::string> shadeArgs{"-of", "MEM", "-compute_edges", "-z", Number(light.zFactor),
                                       "-alt", Number(light.altitude)};
    if (light.multidirectional) {
      shadeArgs.push_back("-multidirectional");
    } else {
      shadeArgs.insert(shadeArgs.end(), {"-az", Number(light.azimuth)});
    }
    // Degrees across, metres up: GDAL's usual ratio for geographic rasters.
    if (CrsIsGeographic(surface.crsWkt)) shadeArgs.insert(shadeArgs.end(), {"-s", "111120"});
    auto shadeOptions =
        UtilityOptions<GDALDEMProcessingOptions>(GDALDEMProcessingOptionsNew, GDALDEMProcessingOptionsFree, shadeArgs);
    ProgressBridge shading{platform, "Shading the relief"};
    GDALDEMProcessingOptionsSetProgress(shadeOptions.get(), ReportProgress, &shading);
    shade.reset(GDALDataset::FromHandle(
        GDALDEMProcessing("", GDALDataset::ToHandle(dem), "hillshade", nullptr, shadeOptions.get(), &failed)));
    if (shading.stopped) throw Cancelled();
    if (!shade || failed) throw Failure("cannot shade the relief of " + surface.source + session.Reason());
  }

  // The colour file lives in GDAL's memory file system, named after this
  // call so that two pictures drawn at once keep apart.
  static std::atomic<uint64_t> serial{0};
  const std::string rampPath = CPLSPrintf("/vsimem/dtmgrid-ramp-%llu.txt",
                                          static_cast<unsigned long long>(serial.fetch_add(1)));
  std::string rampText = "nv 0 0 0 0\n";
  for (const ColourStop& stop : ramp)
    rampText += Number(stop.z) + " " + std::to_string(qRed(stop.colour)) + " " + std::to_string(qGreen(stop.colour)) +
                " " + std::to_string(qBlue(stop.colour)) + " 255\n";
  VSILFILE* file = VSIFileFromMemBuffer(rampPath.c_str(), reinterpret_cast<GByte*>(rampText.data()),
                                        static_cast<vsi_l_offset>(rampText.size()), FALSE);
  if (!file) throw Failure("cannot hold the colour ramp in memory" + session.Reason());
  VSIFCloseL(file);
  struct Unlink {
    std::string path;
    ~Unlink() { VSIUnlink(path.c_str()); }
  } unlinkRamp{rampPath};
  auto colourOptions = UtilityOptions<GDALDEMProcessingOptions>(GDALDEMProcessingOptionsNew,
                                                                GDALDEMProcessingOptionsFree, {"-of", "MEM", "-alpha"});
  ProgressBridge colouring{platform, "Colouring the relief"};
  GDALDEMProcessingOptionsSetProgress(colourOptions.get(), ReportProgress, &colouring);
  Dataset colour(GDALDataset::FromHandle(GDALDEMProcessing("", GDALDataset::ToHandle(dem), "color-relief",
                                                           rampPath.c_str(), colourOptions.get(), &failed)));
  if (colouring.stopped) throw Cancelled();
  if (!colour || failed || colour->GetRasterCount() < 4)
    throw Failure("cannot colour the relief of " + surface.source + session.Reason());

  // Light and shade over the colours, a row at a time. GDAL's hillshade of
  // flat ground is 1 + 254 sin(altitude); a shade of 0 is its nodata (a
  // pixel it could not shade) and leaves the colour as it is.
  const double flat = 1 + 254 * std::sin(light.altitude * M_PI / 180);
  float change[256];
  for (int s = 0; s < 256; ++s)
    change[s] = s == 0 ? 0.0f : static_cast<float>(std::clamp(kShadeGain * (s - flat) / 255, -kShadeLimit, kShadeLimit));
  auto lit = [](int c, float t) {
    return static_cast<int>(t < 0 ? c * (1 + t) + 0.5f : c + (255 - c) * t + 0.5f);
  };
  QImage image(width, height, QImage::Format_ARGB32);
  std::vector<uint8_t> shadeRow(static_cast<size_t>(width), 0), rgba(static_cast<size_t>(width) * 4);
  for (int y = 0; y < height; ++y) {
    if ((shade && shade->GetRasterBand(1)->RasterIO(GF_Read, 0, y, width, 1, shadeRow.data(), width, 1, GDT_Byte,
                                                    0, 0, nullptr) != CE_None) ||
        colour->RasterIO(GF_Read, 0, y, width, 1, rgba.data(), width, 1, GDT_Byte, 4, nullptr, 4, 0, 1,
                         nullptr) != CE_None)
      throw Failure("cannot read the shaded relief of " + surface.source + session.Reason());
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const uint8_t* c = &rgba[static_cast<size_t>(x) * 4];
      const float t = change[shadeRow[static_cast<size_t>(x)]];
      line[x] = qRgba(lit(c[0], t), lit(c[1], t), lit(c[2], t), c[3]);
    }
  }
  return image;
}

std::string LegendHeading(const std::string& crsWkt, const std::string& title) {
  if (!title.empty()) return title;
  const std::string unit = UnitOf(crsWkt, true);
  return unit.empty() ? std::string("Elevation") : "Elevation (" + unit + ")";
}

void DrawLegend(QPainter& painter, const QRect& area, const std::vector<ColourStop>& ramp,
                const std::string& crsWkt, const std::string& title) {
  if (ramp.size() < 2 || area.width() < 20 || area.height() < 40) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const int textSize = std::clamp(area.height() / 28, 10, 16);
  painter.setFont(PictureFont(textSize, true));
  const QString heading = QString::fromStdString(LegendHeading(crsWkt, title));
  // The title always fits the panel: on one line in smaller type while
  // that stays readable, else wrapped at its words, else smaller still
  // (a word longer than the panel is wide is broken last of all).
  const QRect room(area.left(), area.top(), area.width(), area.height() / 3);
  const int readable = std::min(textSize, std::max(10, textSize * 3 / 4));
  int size = textSize, flags = Qt::AlignLeft | Qt::AlignTop;
  auto fits = [&](int points, int wrap) {
    const QRect needed = QFontMetrics(PictureFont(points, true)).boundingRect(room, flags | wrap, heading);
    return needed.width() <= room.width() && needed.height() <= room.height();
  };
  while (size > readable && !fits(size, 0)) --size;
  if (!fits(size, 0)) {
    size = textSize;
    while (size > 8 && !fits(size, Qt::TextWordWrap)) --size;
    flags |= fits(size, Qt::TextWordWrap) ? Qt::TextWordWrap : Qt::TextWrapAnywhere;
  }
  painter.setFont(PictureFont(size, true));
  painter.setPen(Ink());
  QRect titleBox;
  painter.drawText(room, flags, heading, &titleBox);

  painter.setFont(PictureFont(textSize));
  const QFontMetrics metrics(painter.font());
  const int barWidth = std::clamp(area.width() / 5, 12, 28);
  const int top = titleBox.bottom() + 1 + metrics.height() / 2 + 4;
  const int bottom = area.bottom() - metrics.height() / 2;
  if (bottom - top < 20) {
    painter.restore();
    return;
  }
  const QRect bar(area.left(), top, barWidth, bottom - top);
  const double low = ramp.front().z, high = ramp.back().z;
  // Highest at the top, as on a map's legend.
  QLinearGradient gradient(bar.bottomLeft(), bar.topLeft());
  for (const ColourStop& stop : ramp) gradient.setColorAt((stop.z - low) / (high - low), QColor::fromRgb(stop.colour));
  painter.fillRect(bar, gradient);
  painter.setPen(QPen(Ink(), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(bar);

  const double step = NiceStep(high - low, std::max(2, bar.height() / (metrics.height() * 2)));
  const double first = std::ceil(low / step - 1e-9) * step;
  for (double value = first; value <= high + step * 1e-9; value += step) {
    const double y = bar.bottom() - (value - low) / (high - low) * bar.height();
    painter.drawLine(QPointF(bar.right(), y), QPointF(bar.right() + 5, y));
    painter.drawText(QPointF(bar.right() + 8, y + metrics.ascent() / 2.0 - 1), TickText(value, step));
  }
  painter.restore();
}

void DrawScaleBar(QPainter& painter, const QRect& map, double unitsPerPixel, const std::string& crsWkt,
                  double latitude) {
  if (!(unitsPerPixel > 0) || !std::isfinite(unitsPerPixel) || map.width() < 60 || map.height() < 40) return;
  std::string unit = UnitOf(crsWkt, false);
  // Degrees across become metres at the map's middle.
  if (CrsIsGeographic(crsWkt)) unitsPerPixel *= 111320 * std::cos(latitude * M_PI / 180);
  if (!(unitsPerPixel > 0)) return;
  double length = NiceBelow(unitsPerPixel * map.width() / 4);
  QString label = TickText(length, length);
  if (unit == "m" && length >= 1000) {
    label = TickText(length / 1000, length / 1000) + " km";
  } else {
    label += QStringLiteral(" ") + (unit.empty() ? QStringLiteral("units") : QString::fromStdString(unit));
  }
  const double pixels = length / unitsPerPixel;

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const int textSize = std::clamp(map.height() / 40, 10, 15);
  painter.setFont(PictureFont(textSize));
  const QFontMetrics metrics(painter.font());
  const int margin = 10, barHeight = std::max(5, textSize / 2);
  const double left = map.left() + margin + 8;
  const double baseY = map.bottom() - margin - 6;
  const QRectF box(left - 8, baseY - barHeight - metrics.height() - 10,
                   std::max(pixels, static_cast<double>(metrics.horizontalAdvance(label))) + 16 +
                       metrics.horizontalAdvance(label) / 2.0,
                   barHeight + metrics.height() + 16);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 255, 200));
  painter.drawRoundedRect(box, 4, 4);
  // Four segments, black and white in turn.
  for (int i = 0; i < 4; ++i) {
    const QRectF segment(left + pixels * i / 4, baseY - barHeight, pixels / 4, barHeight);
    painter.fillRect(segment, i % 2 == 0 ? Ink() : QColor(Qt::white));
  }
  painter.setPen(QPen(Ink(), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(left, baseY - barHeight, pixels, barHeight));
  painter.drawText(QPointF(left - metrics.horizontalAdvance("0") / 2.0, baseY - barHeight - 4), "0");
  painter.drawText(QPointF(left + pixels - metrics.horizontalAdvance(label) / 2.0, baseY - barHeight - 4), label);
  painter.restore();
}

void DrawNorthArrow(QPainter& painter, const QRect& map) {
  if (map.width() < 60 || map.height() < 60) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const double size = std::clamp(std::min(map.width(), map.height()) / 14.0, 18.0, 44.0);
  painter.setFont(PictureFont(static_cast<int>(size * 0.5), true));
  const QFontMetrics metrics(painter.font());
  const double cx = map.right() - 14 - size / 2;
  const double top = map.top() + 12 + metrics.height();
  // Two halves of an arrowhead, one dark and one light, as on a compass.
  QPainterPath left, right;
  left.moveTo(cx, top);
  left.lineTo(cx - size / 2.6, top + size);
  left.lineTo(cx, top + size * 0.72);
  left.closeSubpath();
  right.moveTo(cx, top);
  right.lineTo(cx + size / 2.6, top + size);
  right.lineTo(cx, top + size * 0.72);
  right.closeSubpath();
  painter.setPen(QPen(QColor(255, 255, 255, 220), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(left.united(right));
  painter.setPen(QPen(Ink(), 1));
  painter.setBrush(Ink());
  painter.drawPath(left);
  painter.setBrush(Qt::white);
  painter.drawPath(right);
  DrawHaloText(painter, QPointF(cx - metrics.horizontalAdvance("N") / 2.0, top - 4), "N");
  painter.restore();
}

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
