#include "picture/ShadedRelief.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include "base/Failure.h"
#include "gis/Crs.h"
#include "gis/GdalDataset.h"
#include "gis/GdalSession.h"
#include "interactive/Platform.h"

namespace dtm {

namespace {

// How strongly light and shade move a colour: flat ground keeps the
// legend's colour exactly, a slope towards the light goes towards white and
// one away from it towards black, by twice the change of the hillshade.
constexpr double kShadeGain = 2.0;
constexpr double kShadeLimit = 0.8;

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

}  // namespace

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

}  // namespace dtm
