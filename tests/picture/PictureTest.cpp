// Pictures of a DTM: where a surface's values sit, nodata left transparent,
// the light where it was asked for, and `dtmgrid render`'s pictures (size,
// legend, refusals that leave an old picture as it was), read back as PNG.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <ogr_spatialref.h>
#include <cpl_conv.h>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cli/CliRunner.h"
#include "formats/DtmTextReader.h"
#include "picture/Picture.h"
#include "support/RunFlags.h"
#include "support/ScriptedPlatform.h"
#include "support/SurveyText.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

const std::string kSample = DTM_SOURCE_DIR "/data/sample-survey.txt";
constexpr float kNo = std::numeric_limits<float>::quiet_NaN();

// The whole test program shares one application, as the desktop program
// does; the command line run in this process then uses it too.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QGuiApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "test_picture";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
};
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);



// A surface made by hand: `rows` x `columns` pixels of 2 x 3 m from
// (1000, 5000), values from `value(row, column)`.
template <typename Value>
Surface HandSurface(int rows, int columns, Value value) {
  Surface s;
  s.rows = rows;
  s.columns = columns;
  s.west = 1000;
  s.north = 5000;
  s.dx = 2;
  s.dy = 3;
  s.source = "hand-made";
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) s.z.push_back(value(r, c));
  s.lowest = s.highest = s.z.front();
  for (float v : s.z)
    if (!std::isnan(v)) s.lowest = std::min(s.lowest, v), s.highest = std::max(s.highest, v);
  s.anyValue = true;
  return s;
}

TEST(Surface, AValueIsTheNodeWhosePixelHoldsThePoint) {
  const Surface s = HandSurface(3, 4, [](int r, int c) { return r == 1 && c == 2 ? kNo : float(r * 10 + c); });
  const struct {
    double e, n;
    std::optional<float> z;
  } cases[] = {
      {1001, 4998.5, 0},           // the north-west node itself
      {1000.01, 4999.99, 0},       // the corner of its pixel
      {1007.9, 4991.1, 23},        // the south-east pixel
      {1003.99, 4994.01, 11},      // just inside the node (1, 1)
      {1004.01, 4994.01, {}},      // the nodata pixel next to it
      {999.99, 4998, {}},          // west of the grid
      {1008.01, 4998, {}},         // east of it
      {1003, 5000.01, {}},         // north of it
      {1003, 4990.99, {}},         // south of it
  };
  for (const auto& c : cases) EXPECT_EQ(s.ValueAt(c.e, c.n), c.z) << c.e << ", " << c.n;
  EXPECT_DOUBLE_EQ(s.Easting(0.5), 1001);
  EXPECT_DOUBLE_EQ(s.Northing(0.5), 4998.5);
}

TEST(Surface, ADtmTextAndTheRasterOfTheSameRunGiveTheSameSurface) {
  TempDir dir;
  const std::string dtm = dir.File("s-dtm.txt"), tif = dir.File("s.tif");
  ASSERT_EQ(Dtmgrid({"dtm", kSample, dtm, "--cell", "10", "--raster", tif}).code, 0);
  ScriptedPlatform platform;
  DtmTextReader reader(dtm);
  const DtmTextHeader h = reader.Header();
  const Surface text = SurfaceOfDtmText(reader, {}, platform);
  const Surface raster = SurfaceOfRaster(tif, platform);
  ASSERT_EQ(text.rows, h.Nr);
  ASSERT_EQ(text.columns, h.Nc);
  EXPECT_EQ(raster.rows, text.rows);
  EXPECT_EQ(raster.columns, text.columns);
  EXPECT_DOUBLE_EQ(raster.west, text.west);
  EXPECT_DOUBLE_EQ(raster.north, text.north);
  EXPECT_DOUBLE_EQ(raster.dx, text.dx);
  EXPECT_DOUBLE_EQ(raster.dy, text.dy);
  ASSERT_EQ(raster.z.size(), text.z.size());
  // The text holds two decimals of the raster's estimates, and the lowest
  // elevation where the raster has nodata (no point in the node's block).
  for (size_t i = 0; i < text.z.size(); ++i) {
    if (std::isnan(raster.z[i])) {
      ASSERT_EQ(text.z[i], text.lowest) << "node " << i + 1;
    } else {
      ASSERT_NEAR(raster.z[i], text.z[i], 0.0051) << "node " << i + 1;
    }
  }
  // The north-west and south-east nodes sit on their own coordinates.
  EXPECT_EQ(text.ValueAt(h.Xmin, h.Ymax), text.z.front());
  EXPECT_EQ(text.ValueAt(h.Xmin + (h.Nc - 1) * h.Dx, h.Ymax - (h.Nr - 1) * h.Dy), text.z.back());
}

TEST(Relief, NodesWithoutAPointInTheirBlockAreTransparentAndTheRestOpaque) {
  TempDir dir;
  const std::string coords = dir.File("holed.txt"), db = dir.File("holed.raf"), dtm = dir.File("holed-dtm.txt");
  WriteFile(coords, HoledLatticeSurvey());
  ASSERT_EQ(Dtmgrid({"dtm", coords, dtm, "--cell", "1", "--db", db}).code, 0);
  const std::vector<uint8_t> flags = EmptyBlockFlagsOfDatabase(db);
  ScriptedPlatform platform;
  DtmTextReader reader(dtm);
  const int32_t nr = reader.Header().Nr, nc = reader.Header().Nc;
  const Surface surface = SurfaceOfDtmText(
      reader,
      [&](int32_t row, std::span<uint8_t> out) {
        for (int32_t c = 0; c < nc; ++c) out[size_t(c)] = flags[size_t(row - 1) * size_t(nc) + size_t(c)];
      },
      platform);
  const QImage relief = ShadedRelief(surface, ColourRamp(surface), {}, QSize(4096, 4096), platform);
  ASSERT_EQ(relief.width(), nc);
  ASSERT_EQ(relief.height(), nr);
  int holes = 0;
  for (int r = 0; r < nr; ++r)
    for (int c = 0; c < nc; ++c) {
      const bool hole = flags[size_t(r) * size_t(nc) + size_t(c)] != 0;
      holes += hole;
      ASSERT_EQ(qAlpha(relief.pixel(c, r)), hole ? 0 : 255) << "row " << r << " column " << c;
    }
  EXPECT_GT(holes, 0);

  // Fewer pixels than nodes: the picture is smaller, its aspect kept.
  const QImage small = ShadedRelief(surface, ColourRamp(surface), {}, QSize(10, 100), platform);
  EXPECT_EQ(small.width(), 10);
  EXPECT_EQ(small.height(), 10);
}

// Brightness of the middle pixel of a plane's relief in grey, lit as asked.
int Brightness(float eastward, const LightOptions& light) {
  const Surface plane = HandSurface(9, 9, [eastward](int, int c) { return 100 + eastward * float(c); });
  const std::vector<ColourStop> grey{{plane.lowest, qRgb(200, 200, 200)}, {plane.highest, qRgb(200, 200, 200)}};
  ScriptedPlatform platform;
  return qRed(ShadedRelief(plane, grey, light, QSize(9, 9), platform).pixel(4, 4));
}

TEST(Relief, TheLightComesFromTheDirectionAsked) {
  LightOptions fromWest, fromEast;
  fromWest.multidirectional = fromEast.multidirectional = false;
  fromWest.azimuth = 270;
  fromEast.azimuth = 90;
  // A plane rising to the east faces west.
  EXPECT_GT(Brightness(1, fromWest), Brightness(-1, fromWest) + 20);
  EXPECT_GT(Brightness(-1, fromEast), Brightness(1, fromEast) + 20);
  // A steeper shade with the z factor.
  LightOptions steeper = fromEast;
  steeper.zFactor = 4;
  EXPECT_LT(Brightness(1, steeper), Brightness(1, fromEast));
}

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    db = dir.File("sample.raf");
    dtm = dir.File("sample-dtm.txt");
    ASSERT_EQ(Dtmgrid({"dtm", kSample, dtm, "--cell", "10", "--db", db}).code, 0);
  }
  TempDir dir;
  std::string db, dtm;
};

bool Near(QRgb a, QRgb b, int by) {
  return std::abs(qRed(a) - qRed(b)) <= by && std::abs(qGreen(a) - qGreen(b)) <= by &&
         std::abs(qBlue(a) - qBlue(b)) <= by;
}

// The legend's title fits its panel whatever its length and the panel's
// width: nothing of it is drawn right of the panel, and it is there.
TEST(Legend, TheTitleFitsThePanelShrunkOrWrapped) {
  OGRSpatialReference feet;
  feet.importFromEPSG(2227);  // US survey feet: "Elevation (US ft)"
  char* wkt = nullptr;
  feet.exportToWkt(&wkt);
  const std::string feetWkt = wkt;
  CPLFree(wkt);
  const Surface surface = HandSurface(2, 2, [](int r, int c) { return float(r + c); });
  const struct {
    std::string title, crs;
    int width;
  } cases[] = {
      {"", feetWkt, 116},  // the narrowest panel of a default picture
      {"", feetWkt, 60},
      {"distance to nearest point", "", 116},
      {"distance to nearest point", "", 56},
      {"averyveryverylongwordwithoutanybreak", "", 70},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title + " in " + std::to_string(c.width) + " pixels");
    QImage image(400, 400, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    DrawLegend(painter, QRect(0, 0, c.width, 400), ColourRamp(surface), c.crs, c.title);
    painter.end();
    int inkRight = 0, inkTop = 0;
    // The title's room: the top third (the numbers beside the bar are not
    // the title's to fit).
    for (int y = 0; y < 400 / 3; ++y)
      for (int x = c.width; x < 400; ++x) inkRight += qAlpha(image.pixel(x, y)) > 0;
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < c.width; ++x) inkTop += qAlpha(image.pixel(x, y)) > 0;
    EXPECT_EQ(inkRight, 0);
    EXPECT_GT(inkTop, 10) << "no title";
  }
}

TEST_F(Render, ThePictureHasTheSizeAskedAndALegendBesideTheMap) {
  const DtmTextHeader h = DtmTextReader(dtm).Header();
  const double aspect = (h.Nc * h.Dx) / (h.Nr * h.Dy);
  const struct {
    std::vector<std::string> size;
    int width, height;  // 0: from the aspect
  } cases[] = {{{"--width", "800", "--height", "500"}, 800, 500},
               {{"--width", "700"}, 700, 0},
               {{"--height", "300"}, 0, 300},
               {{}, 0, 0}};
  for (const auto& c : cases) {
    const std::string png = dir.File("picture.png");
    std::vector<std::string> args{"render", dtm, png};
    args.insert(args.end(), c.size.begin(), c.size.end());
    const CliResult r = RunDtmgrid(CliMode::Binary, args);
    ASSERT_EQ(r.code, 0) << r.err;
    QImage picture(QString::fromStdString(png), "PNG");
    ASSERT_FALSE(picture.isNull());
    if (c.width) {
      EXPECT_EQ(picture.width(), c.width);
    }
    if (c.height) {
      EXPECT_EQ(picture.height(), c.height);
    }
    EXPECT_NE(r.out.find("picture size   " + std::to_string(picture.width()) + " x " +
                         std::to_string(picture.height()) + " pixels"),
              std::string::npos)
        << r.out;
    // The map (the opaque pixels: the legend's panel is not quite) keeps
    // the ground's proportions within a pixel or two.
    int west = 0, mapWidth = 0, mapHeight = 0;
    while (west < picture.width() && qAlpha(picture.pixel(west, picture.height() / 2)) != 255) ++west;
    while (west + mapWidth < picture.width() && qAlpha(picture.pixel(west + mapWidth, picture.height() / 2)) == 255)
      ++mapWidth;
    for (int y = 0; y < picture.height(); ++y) mapHeight += qAlpha(picture.pixel(west + mapWidth / 2, y)) == 255;
    EXPECT_NEAR(mapWidth, mapHeight * aspect, 2.0) << mapWidth << " x " << mapHeight;
    EXPECT_GT(mapWidth, picture.width() * 0.6);

    // The legend: the ramp's ends in its bar, and dark numbers beside it.
    bool lowest = false, highest = false;
    int ink = 0;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = picture.width() - 140; x < picture.width(); ++x) {
        const QRgb p = picture.pixel(x, y);
        lowest = lowest || Near(p, qRgb(34, 94, 42), 12);
        highest = highest || Near(p, qRgb(250, 250, 248), 3);
        ink += qRed(p) < 90 && qGreen(p) < 90 && qBlue(p) < 90;
      }
    EXPECT_TRUE(lowest && highest) << "no legend bar in " << picture.width() << " x " << picture.height();
    EXPECT_GT(ink, 100) << "no legend numbers";
  }
}

TEST_F(Render, NodataIsTransparentInThePicture) {
  const std::string coords = dir.File("holed.txt"), holed = dir.File("holed.raf"), holedDtm = dir.File("holed-dtm.txt");
  WriteFile(coords, HoledLatticeSurvey());
  ASSERT_EQ(Dtmgrid({"dtm", coords, holedDtm, "--cell", "1", "--db", holed}).code, 0);
  const std::string png = dir.File("holed.png");
  const CliResult r = Dtmgrid({"render", holedDtm, png, "--db", holed, "--width", "900", "--height", "740"});
  ASSERT_EQ(r.code, 0) << r.err;
  const QImage picture(QString::fromStdString(png), "PNG");
  ASSERT_EQ(picture.size(), QSize(900, 740));
  // The map is square, centred in the 740 x 740 left of the legend: the
  // hole is in its middle, the survey around it.
  EXPECT_EQ(qAlpha(picture.pixel(370, 370)), 0);
  EXPECT_EQ(qAlpha(picture.pixel(370, 740 - 20)), 255);
  EXPECT_EQ(qAlpha(picture.pixel(60, 370)), 255);
}

// The picture is compressed and opens in place in a GIS: GDAL reads its
// world file and its coordinate system, and the ground's places fall on
// the map's pixels (the hole of the survey transparent, the survey around
// it opaque, ground east of the survey in the legend's panel).
TEST_F(Render, ThePictureIsCompressedAndOpensInPlaceInAGis) {
  const std::string coords = dir.File("holed.txt"), holed = dir.File("holed.raf"), holedDtm = dir.File("holed-dtm.txt");
  WriteFile(coords, HoledLatticeSurvey(1000, 5000));
  ASSERT_EQ(Dtmgrid({"dtm", coords, holedDtm, "--cell", "1", "--db", holed, "--crs", "EPSG:2193"}).code, 0);
  struct Case {
    std::vector<std::string> size;
  };
  for (const Case& c : {Case{{}}, Case{{"--width", "2200", "--height", "1500"}}, Case{{"--width", "500"}}}) {
    SCOPED_TRACE(c.size.empty() ? "default size" : c.size[1]);
    const std::string png = dir.File("holed.png");
    std::vector<std::string> args{"render", holedDtm, png, "--db", holed};
    args.insert(args.end(), c.size.begin(), c.size.end());
    const CliResult r = Dtmgrid(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("georeference   " + dir.File("holed.pgw") + " and " + png + ".aux.xml"), std::string::npos)
        << r.out;
    const QImage picture(QString::fromStdString(png), "PNG");
    ASSERT_FALSE(picture.isNull());
    EXPECT_LT(static_cast<double>(std::filesystem::file_size(png)), picture.width() * picture.height() * 4 / 5.0)
        << "not compressed";

    GDALAllRegister();
    GDALDataset* ds = GDALDataset::Open(png.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    ASSERT_NE(ds, nullptr);
    double t[6] = {};
    ASSERT_EQ(ds->GetGeoTransform(t), CE_None);
    ASSERT_NE(ds->GetSpatialRef(), nullptr);
    EXPECT_STREQ(ds->GetSpatialRef()->GetAuthorityCode(nullptr), "2193");
    GDALClose(ds);
    auto alphaAt = [&](double x, double y) {
      return qAlpha(picture.pixel(static_cast<int>(std::floor((x - t[0]) / t[1])),
                                  static_cast<int>(std::floor((y - t[3]) / t[5]))));
    };
    EXPECT_EQ(alphaAt(1010, 5010), 0) << "the hole";
    EXPECT_EQ(alphaAt(1002, 5002), 255) << "the survey";
    EXPECT_EQ(alphaAt(1018, 5019), 255) << "the survey";
    EXPECT_LT(alphaAt(1024, 5010), 255) << "east of the survey: the legend's panel";
  }
  // Without a coordinate system: the world file alone, and an old
  // picture's coordinate system file goes, as it would be this one's.
  const std::string plain = dir.File("plain.png");
  WriteFile(plain + ".aux.xml", "<PAMDataset><SRS>an old picture's</SRS></PAMDataset>");
  ASSERT_EQ(Dtmgrid({"render", dtm, plain}).code, 0);
  EXPECT_TRUE(std::filesystem::exists(dir.File("plain.pgw")));
  EXPECT_FALSE(std::filesystem::exists(plain + ".aux.xml"));
}

TEST_F(Render, ARasterInputGivesItsCoordinateSystemAndALightFromOneDirection) {
  const std::string tif = dir.File("s.tif"), png = dir.File("s.png");
  ASSERT_EQ(Dtmgrid({"grid", db, "--raster", tif, "--crs", "EPSG:2193"}).code, 0);
  const CliResult r = Dtmgrid({"render", tif, png, "--azimuth", "45", "--altitude", "30", "--z-factor", "3"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("coordinates    EPSG:2193"), std::string::npos) << r.out;
  EXPECT_FALSE(QImage(QString::fromStdString(png), "PNG").isNull());
}

// A band that holds no heights is drawn in plain colours of its own ramp
// under its own title; --shade off and --z-factor 0 draw any band so, and
// --shade on shades any band.
TEST_F(Render, AQualityMapIsDrawnInPlainColoursUnderItsOwnTitle) {
  const std::string quality = dir.File("q.tif");
  ASSERT_EQ(Dtmgrid({"grid", db, "--quality", quality, "--crs", "EPSG:2193"}).code, 0);
  auto render = [&](const std::string& input, std::vector<std::string> extra, const std::string& name) {
    std::vector<std::string> args{"render", input, dir.File(name), "--width", "600"};
    args.insert(args.end(), extra.begin(), extra.end());
    const CliResult r = Dtmgrid(args);
    EXPECT_EQ(r.code, 0) << name << ": " << r.err;
    // The map alone: the shading is there, and the legend's text is not.
    const QImage picture(QString::fromStdString(dir.File(name)), "PNG");
    return std::make_pair(picture.copy(0, 0, picture.width() * 3 / 5, picture.height()), r.out);
  };
  const struct {
    std::string input;
    std::vector<std::string> args;
    bool shaded;
    std::string says;  // in the summary
  } cases[] = {
      {quality, {"--band", "2"}, false, "values         0."},
      {quality, {"--band", "1"}, false, ": points in block\n"},
      {quality, {"--band", "2", "--shade", "on"}, true, "shading        relief"},
      {dtm, {}, true, "shading        relief"},
      {dtm, {"--shade", "off"}, false, "none (--shade off)"},
      {dtm, {"--z-factor", "0"}, false, "none (--z-factor 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " " + (c.args.empty() ? std::string() : c.args.back()));
    const auto [shown, summary] = render(c.input, c.args, "shown.png");
    // The same band with a z factor of 0 is the plain picture; a shaded
    // one differs from it.
    std::vector<std::string> flat(c.args);
    if (std::find(flat.begin(), flat.end(), "--z-factor") == flat.end()) flat.insert(flat.end(), {"--z-factor", "0"});
    const QImage plain = render(c.input, flat, "plain.png").first;
    EXPECT_EQ(shown == plain, !c.shaded);
    EXPECT_NE(summary.find(c.says), std::string::npos) << summary;
  }
  const CliResult distance = Dtmgrid({"render", quality, dir.File("d.png"), "--band", "2"});
  ASSERT_EQ(distance.code, 0) << distance.err;
  EXPECT_NE(distance.out.find(": distance to nearest point (m)\n"), std::string::npos) << distance.out;
  EXPECT_NE(distance.out.find("the values are not elevations"), std::string::npos) << distance.out;
  // The legend's bar runs from dark blue to yellow, no hypsometric green.
  const QImage picture(QString::fromStdString(dir.File("d.png")), "PNG");
  bool dark = false, yellow = false, green = false;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = picture.width() - 140; x < picture.width(); ++x) {
      const QRgb p = picture.pixel(x, y);
      dark = dark || Near(p, qRgb(68, 1, 84), 6);
      yellow = yellow || Near(p, qRgb(253, 231, 37), 6);
      green = green || Near(p, qRgb(34, 94, 42), 6);
    }
  EXPECT_TRUE(dark && yellow) << "no sequential legend";
  EXPECT_FALSE(green) << "an elevation legend";
  ScriptedPlatform platform;
  const Surface band = SurfaceOfRaster(quality, platform, 2);
  EXPECT_FALSE(band.elevation);
  EXPECT_EQ(LegendTitle(band), "Distance to nearest point (m)");
}

TEST(Surface, ABandIsAnElevationUnlessItsDescriptionNamesOtherValues) {
  const struct {
    const char* description;
    bool elevation;
  } cases[] = {{"", true},           {"Elevation", true},      {"heights above datum", true}, {"DEM", true},
               {"lidar dtm 1m", true}, {"points in block", false}, {"distance to nearest point", false},
               {"slope", false},      {"academic index", false}, {"demand", false}};
  for (const auto& c : cases) EXPECT_EQ(NamesAHeight(c.description), c.elevation) << c.description;
}

TEST_F(Render, BadInputsAreRefusedAndAnOldPictureStaysAsItWas) {
  const std::string old = dir.File("old.png");
  WriteFile(old, "old picture bytes");
  WriteFile(dir.File("old.pgw"), "old world file");
  WriteFile(old + ".aux.xml", "old coordinate system");
  WriteFile(dir.File("input.pgw"), ReadFile(dtm));
  const std::string text = ReadFile(dtm);
  WriteFile(dir.File("cut-dtm.txt"), text.substr(0, text.size() / 2));
  ASSERT_EQ(Dtmgrid({"dtm", kSample, dir.File("other-dtm.txt"), "--cell", "7", "--db", dir.File("other.raf")}).code,
            0);
  {
    GDALAllRegister();
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
        dir.File("holes.tif").c_str(), 4, 3, 1, GDT_Float32, nullptr);
    ASSERT_NE(ds, nullptr);
    ds->GetRasterBand(1)->SetNoDataValue(-9999);
    ds->GetRasterBand(1)->Fill(-9999);
    GDALClose(ds);
  }
  const struct {
    std::vector<std::string> args;
    int code;
    std::string says;
  } cases[] = {
      {{"render", dtm, dir.File("picture.jpg")}, 2, "give a name ending in .png"},
      {{"render", dtm, old, "--width", "0"}, 2, "--width"},
      {{"render", dtm, old, "--azimuth", "west"}, 2, "--azimuth"},
      {{"render", dtm, old, "--z-factor", "-1"}, 2, "must be 0 or more"},
      {{"render", dtm, old, "--shade", "sometimes"}, 2, "--shade"},
      {{"render", dtm, old, "--crs", "EPSG:999999"}, 1, "EPSG:999999"},
      {{"render", dtm, dir.File("no/such/folder/p.png")}, 1, "no/such/folder"},
      {{"render", dir.File("cut-dtm.txt"), old}, 1, "line"},
      {{"render", dtm, old, "--db", dir.File("other.raf")}, 1, "other.raf"},
      {{"render", dir.File("holes.tif"), old}, 1, "every node"},
      {{"render", dir.File("missing-dtm.txt"), old}, 1, "missing-dtm.txt"},
      {{"render", dir.File("input.pgw"), dir.File("input.png")}, 1, "(its world file), which is the input itself"},
  };
  for (const auto& c : cases) {
    const CliResult r = Dtmgrid(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[2] << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(old), "old picture bytes");
    EXPECT_EQ(ReadFile(dir.File("old.pgw")), "old world file");
    EXPECT_EQ(ReadFile(old + ".aux.xml"), "old coordinate system");
    EXPECT_EQ(ReadFile(dir.File("input.pgw")), ReadFile(dtm));
  }
}

}  // namespace
}  // namespace dtm::testing
