// Rasters of a grid run, read back through GDAL: where each value sits, the
// values themselves, nodata, the coordinate system, every format, and the
// failures that must leave old files as they were.
#include <cpl_conv.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliRunner.h"
#include "gis/Crs.h"
#include "gis/RasterWriter.h"
#include "base/Failure.h"
#include "base/SafeFile.h"
#include "OpenedRaster.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

using Opened = OpenedRaster;

// A grid of 7 columns and 5 rows, Dx 2, Dy 3, with values that tell every
// node apart and need more than a float's digits; nodes 9 and 20 have empty
// blocks.
GridShape SmallShape(double dy = 3) {
  GridShape g;
  g.Nr = 5;
  g.Nc = 7;
  g.Xmin = 1000;
  g.Ymax = 5000;
  g.Dx = 2;
  g.Dy = dy;
  g.Zmin = 11.25;
  g.NodeCount = 35;
  return g;
}
// In separate statements, so that no compiler fuses a product and a sum
// (clang folds a fused one for a known k, and computes it unfused for one
// known only at run time: the two would differ in the last bit).
double NodeValue(int64_t k) {
  const double steps = static_cast<double>(k) * 1.0001234567891;
  const double nudge = 1e-9 * static_cast<double>(k);
  const double base = 100 + steps;
  return base + nudge;
}
bool EmptyNode(int64_t k) { return k == 9 || k == 20; }

// Drives the writer by hand as another command would: in stretches that do
// not end on rows.
void WriteByHand(const RasterOptions& options, const GridShape& g) {
  RasterWriter writer(options);
  writer.Begin(g, 1, g.NodeCount);
  for (int64_t k = 1; k <= g.NodeCount; k += 4) {
    std::vector<double> v;
    std::vector<uint8_t> e;
    for (int64_t j = k; j < k + 4 && j <= g.NodeCount; ++j) {
      v.push_back(EmptyNode(j) ? g.Zmin : NodeValue(j));
      e.push_back(EmptyNode(j));
    }
    writer.Values(k, v, e);
  }
  writer.Prepare();
  writer.Commit();
}

struct FormatCase {
  const char* name;
  const char* file;
  const char* format;  // explicit, or empty: from the extension
  const char* driver;  // what GDAL reads it as
  bool keepsPoint;     // keeps AREA_OR_POINT
  bool exact64;        // Float64 values come back bit for bit
  bool keepsNodata;    // says which value is nodata
};

const FormatCase kFormats[] = {
    {"GeoTIFF", "out.tif", "", "GTiff", true, true, true},     {"COG", "out.tif", "COG", "GTiff", true, true, true},
    {"AAIGrid", "out.asc", "", "AAIGrid", true, false, true}, {"XYZ", "out.xyz", "", "XYZ", false, false, true},
    {"Surfer7", "out.grd", "", "GS7BG", false, true, true},    {"Surfer6", "out.grd", "GSBG", "GSBG", false, false, true},
};

class EveryFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(EveryFormat, NodesSitAtPixelCentresWithTheirValues) {
  const FormatCase& c = GetParam();
  TempDir dir;
  for (RasterType type : {RasterType::Float32, RasterType::Float64}) {
    SCOPED_TRACE(type == RasterType::Float64 ? "Float64" : "Float32");
    if (std::string(c.driver) == "GSBG" && type == RasterType::Float64) {
      // Surfer 6 keeps 32 bits a value: Float64 is refused, not rounded.
      RasterOptions options;
      options.path = dir.File(c.file);
      options.format = c.format;
      options.type = type;
      EXPECT_THROW(RasterWriter{options}, Failure);
      continue;
    }
    // An ESRI ASCII grid has one cell size.
    const GridShape g = SmallShape(std::string(c.driver) == "AAIGrid" ? 2 : 3);
    RasterOptions options;
    options.path = dir.File(c.file);
    options.format = c.format;
    options.type = type;
    WriteByHand(options, g);
    // An ASCII grid is read as Float32 unless asked otherwise.
    CPLConfigOptionSetter asDouble("AAIGRID_DATATYPE", "Float64", false);
    Opened r(options.path);
    ASSERT_NE(r.ds, nullptr);
    EXPECT_STREQ(r.ds->GetDriver()->GetDescription(), c.driver);
    EXPECT_EQ(r.ds->GetRasterXSize(), 7);
    EXPECT_EQ(r.ds->GetRasterYSize(), 5);
    auto t = r.Transform();
    EXPECT_DOUBLE_EQ(t[0], g.Xmin - g.Dx / 2);
    EXPECT_DOUBLE_EQ(t[3], g.Ymax + g.Dy / 2);
    EXPECT_DOUBLE_EQ(t[1], g.Dx);
    EXPECT_DOUBLE_EQ(t[5], -g.Dy);
    if (c.keepsPoint) {
      EXPECT_STREQ(r.ds->GetMetadataItem(GDALMD_AREA_OR_POINT), GDALMD_AOP_POINT);
    }
    // The north-west and the south-east node, at the centres of their pixels.
    // GDAL reads an XYZ file back as Float32 whatever it holds.
    const bool readAs32 = type == RasterType::Float32 || std::string(c.driver) == "XYZ";
    const double tolerance = readAs32 ? 1e-4 : (c.exact64 ? 0 : 1e-9);
    double fx = 0, fy = 0;
    EXPECT_NEAR(r.At(g.Xmin, g.Ymax, &fx, &fy), NodeValue(1), tolerance);
    EXPECT_NEAR(fx, 0.5, 1e-9);
    EXPECT_NEAR(fy, 0.5, 1e-9);
    EXPECT_NEAR(r.At(g.Xmin + 6 * g.Dx, g.Ymax - 4 * g.Dy, &fx, &fy), NodeValue(35), tolerance);
    EXPECT_NEAR(fx, 0.5, 1e-9);
    EXPECT_NEAR(fy, 0.5, 1e-9);
    // An XYZ file leaves the empty nodes out, so that no reader takes the
    // nodata value for ground; GDAL reads the missing lines as its nodata.
    if (std::string(c.driver) == "XYZ") {
      const std::string text = ReadFile(options.path);
      EXPECT_EQ(text.find("-9999"), std::string::npos) << text;
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 35 - 2) << "nodes 9 and 20 are empty";
    }
    // Every node in node order; the empty ones are nodata.
    int hasNodata = 0;
    double nodata = r.ds->GetRasterBand(1)->GetNoDataValue(&hasNodata);
    EXPECT_EQ(static_cast<bool>(hasNodata), c.keepsNodata);
    if (!c.keepsNodata) nodata = options.nodata;
    std::vector<double> all = r.All();
    for (int64_t k = 1; k <= 35; ++k) {
      if (EmptyNode(k)) {
        EXPECT_EQ(all[k - 1], nodata) << "node " << k;
      } else {
        EXPECT_NEAR(all[k - 1], NodeValue(k), tolerance) << "node " << k;
        if (type == RasterType::Float32 && c.exact64) {
          EXPECT_EQ(all[k - 1], static_cast<double>(static_cast<float>(NodeValue(k)))) << "node " << k;
        }
      }
    }
    EXPECT_TRUE(Leftovers(dir.Path()).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Raster, EveryFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// A grid run has its workers convert the pixels (PrepareOnWorker) and the
// writing thread take them (ValuesPrepared): the file must be the one
// Values() makes, in stretches cut anywhere, holes and all; a stretch a
// worker could not prepare comes with no bytes.
TEST(RasterWriter, PixelsPreparedOnWorkersMakeTheSameFile) {
  struct Split {
    const char* name;
    int64_t stretch;   // nodes a stretch
    bool unprepared;   // every other stretch without its bytes
  };
  const Split splits[] = {{"stretches of 6", 6, false}, {"whole grid", 35, false}, {"some unprepared", 3, true}};
  for (const FormatCase& c : kFormats) {
    for (RasterType type : {RasterType::Float32, RasterType::Float64}) {
      if (std::string(c.driver) == "GSBG" && type == RasterType::Float64) continue;
      for (bool fill : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (type == RasterType::Float64 ? " Float64" : " Float32") +
                     (fill ? " fill-empty" : ""));
        TempDir dir;
        const GridShape g = SmallShape(std::string(c.driver) == "AAIGrid" ? 2 : 3);
        RasterOptions options;
        options.path = dir.File(c.file);
        options.format = c.format;
        options.type = type;
        options.fillEmpty = fill;
        WriteByHand(options, g);
        const std::string byHand = ReadFile(options.path);
        for (const Split& split : splits) {
          SCOPED_TRACE(split.name);
          std::filesystem::remove(options.path);
          RasterWriter writer(options);
          ASSERT_TRUE(writer.PreparesOnWorkers());
          writer.Begin(g, 1, g.NodeCount);
          for (int64_t k = 1, n = 0; k <= g.NodeCount; k += split.stretch, ++n) {
            std::vector<double> v;
            std::vector<uint8_t> e;
            for (int64_t j = k; j < k + split.stretch && j <= g.NodeCount; ++j) {
              v.push_back(EmptyNode(j) ? g.Zmin : NodeValue(j));
              e.push_back(EmptyNode(j));
            }
            std::vector<char> prepared;
            if (!(split.unprepared && n % 2 == 1)) writer.PrepareOnWorker(k, v, prepared);
            writer.ValuesPrepared(k, v, e, prepared);
          }
          writer.Prepare();
          writer.Commit();
          EXPECT_TRUE(ReadFile(options.path) == byHand) << "the file differs from the one Values() wrote";
        }
      }
    }
  }
}

// What a worker finds a raster cannot hold is refused on the writing
// thread as Values() refuses it, naming the node, unless the node's block
// is empty and it becomes a hole.
TEST(RasterWriter, ValuesPreparedRefuseWhatValuesRefuse) {
  struct Case {
    RasterType type;
    double value;
    bool emptyBlock;
    bool refused;
  };
  for (const Case& c : std::vector<Case>{{RasterType::Float32, -9999, false, true},
                                         {RasterType::Float32, -9999.0001, false, true},
                                         {RasterType::Float32, 1e300, false, true},
                                         {RasterType::Float32, -9999, true, false},
                                         {RasterType::Float32, 1e300, true, false},
                                         {RasterType::Float64, -9999, false, true},
                                         {RasterType::Float64, 1e300, false, false}}) {
    SCOPED_TRACE(std::to_string(c.value) + (c.emptyBlock ? " empty block" : ""));
    const GridShape g = SmallShape();
    TempDir dir;
    auto run = [&](bool prepared) -> std::string {
      RasterOptions options;
      options.path = dir.File("r.tif");
      options.type = c.type;
      RasterWriter writer(options);
      writer.Begin(g, 1, g.NodeCount);
      std::vector<double> v(14, 150.25);
      std::vector<uint8_t> e(14, 0);
      v[11] = c.value;  // node 12: row 2, column 5
      e[11] = c.emptyBlock;
      try {
        if (prepared) {
          std::vector<char> bytes;
          writer.PrepareOnWorker(1, v, bytes);
          writer.ValuesPrepared(1, v, e, bytes);
        } else {
          writer.Values(1, v, e);
        }
      } catch (const Failure& f) {
        writer.Abandon();
        return f.what();
      }
      writer.Abandon();
      return {};
    };
    const std::string byHand = run(false), onWorkers = run(true);
    EXPECT_EQ(onWorkers, byHand);
    if (c.refused) {
      EXPECT_NE(onWorkers.find("cannot hold node (row 2, column 5)"), std::string::npos) << onWorkers;
    } else {
      EXPECT_EQ(onWorkers, "");
    }
  }
}

TEST(RasterWriter, FillEmptyKeepsZminAndNodataIsChosen) {
  TempDir dir;
  const GridShape g = SmallShape();
  struct Case {
    bool fill;
    double nodata;
  } cases[] = {{false, -9999}, {false, -32768.5}, {true, -9999}};
  for (const Case& c : cases) {
    RasterOptions options;
    options.path = dir.File("out.tif");
    options.type = RasterType::Float64;
    options.fillEmpty = c.fill;
    options.nodata = c.nodata;
    WriteByHand(options, g);
    Opened r(options.path);
    int has = 0;
    const double nodata = r.ds->GetRasterBand(1)->GetNoDataValue(&has);
    std::vector<double> all = r.All();
    if (c.fill) {
      EXPECT_FALSE(has);
      EXPECT_EQ(all[8], g.Zmin);
      EXPECT_EQ(all[19], g.Zmin);
    } else {
      EXPECT_TRUE(has);
      EXPECT_EQ(nodata, c.nodata);
      EXPECT_EQ(all[8], c.nodata);
    }
  }
}

TEST(RasterWriter, CoordinateSystemsKeepTheirAuthorityCodes) {
  TempDir dir;
  struct Case {
    const char* crs;
    const char* file;
    const char* format;
    const char* horizontal;
    const char* vertical;
  } cases[] = {
      {"EPSG:2193", "crs.tif", "", "2193", nullptr},
      {"EPSG:2193", "crs.tif", "COG", "2193", nullptr},
      {"EPSG:2193+7839", "crs.tif", "", "2193", "7839"},
      {"+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs", "crs.tif", "", "32633", nullptr},
      // Formats without a place for one: GDAL reads it from OUT.aux.xml.
      {"EPSG:27200+5759", "crs.grd", "", "27200", "5759"},
      {"EPSG:27200", "crs6.grd", "GSBG", "27200", nullptr},
      {"EPSG:2193+7839", "crs.xyz", "", "2193", "7839"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.crs) + " " + c.file);
    RasterOptions options;
    options.path = dir.File(c.file);
    options.format = c.format;
    options.crs = c.crs;
    WriteByHand(options, SmallShape(2));
    Opened r(options.path);
    const OGRSpatialReference* srs = r.ds->GetSpatialRef();
    ASSERT_NE(srs, nullptr);
    OGRSpatialReference copy(*srs);
    copy.AutoIdentifyEPSG();
    const char* code = copy.IsCompound() ? copy.GetAuthorityCode("PROJCS") : copy.GetAuthorityCode(nullptr);
    if (!code) {
      // A PROJ string comes back without a code: identify it.
      const char* found = copy.GetAuthorityCode("PROJCS");
      code = found;
    }
    ASSERT_NE(code, nullptr);
    EXPECT_STREQ(code, c.horizontal);
    if (c.vertical) {
      EXPECT_STREQ(copy.GetAuthorityCode("VERT_CS"), c.vertical);
    }
  }
}

// The side file of a format without a place for a coordinate system goes
// with a raster that has none, rather than lend the old one's to it.
TEST(RasterWriter, AnOldCoordinateSystemSideFileGoesWithARasterWithoutOne) {
  TempDir dir;
  for (const char* file : {"old.grd", "old.xyz"}) {
    SCOPED_TRACE(file);
    RasterOptions options;
    options.path = dir.File(file);
    options.crs = "EPSG:2193";
    WriteByHand(options, SmallShape(2));
    ASSERT_TRUE(std::filesystem::exists(options.path + ".aux.xml"));
    options.crs.clear();
    WriteByHand(options, SmallShape(2));
    EXPECT_FALSE(std::filesystem::exists(options.path + ".aux.xml"));
  }
}

TEST(Crs, CompoundSystemsAreNamedByTheirTwoCodes) {
  const struct {
    const char* given;
    const char* named;
  } cases[] = {
      {"EPSG:27200+5759", "EPSG:27200+5759"},
      {"EPSG:2193+7839", "EPSG:2193+7839"},
      {"EPSG:27200", "EPSG:27200"},
      {"+proj=tmerc +lat_0=0 +lon_0=173 +k=0.9996 +x_0=1600000 +y_0=10000000 +ellps=GRS80 +units=m +no_defs",
       "one without an authority code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(CrsShownName(CrsWkt(c.given)), c.named);
  }
  EXPECT_EQ(CrsShownName(""), "no coordinate system");
}

TEST(RasterWriter, RefusesWhatItCannotWrite) {
  TempDir dir;
  // An ESRI ASCII grid with rows and columns at different spacings.
  {
    RasterOptions options;
    options.path = dir.File("out.asc");
    RasterWriter writer(options);
    try {
      writer.Begin(SmallShape(3), 1, 35);
      FAIL() << "an ASCII grid with Dx 2 and Dy 3 was begun";
    } catch (const Failure& f) {
      EXPECT_NE(std::string(f.what()).find("GeoTIFF"), std::string::npos) << f.what();
    }
    writer.Abandon();
  }
  struct Case {
    const char* what;
    std::string path, format, crs;
    std::vector<std::string> creation;
  } cases[] = {
      {"unknown format", dir.File("a.tif"), "PNG", "", {}},
      {"bad CRS", dir.File("a.tif"), "", "EPSG:nonsense", {}},
      {"missing folder", dir.File("nowhere/a.tif"), "", "", {}},
      {"a folder", dir.Path().string(), "", "", {}},
      {"creation option without a value", dir.File("a.tif"), "", "", {"TILED"}},
  };
  for (const Case& c : cases) {
    RasterOptions options;
    options.path = c.path;
    options.format = c.format;
    options.crs = c.crs;
    options.creationOptions = c.creation;
    EXPECT_THROW(RasterWriter{options}, Failure) << c.what;
  }
  // An abandoned raster leaves the old file and nothing else.
  WriteFile(dir.File("old.tif"), "old bytes");
  {
    RasterOptions options;
    options.path = dir.File("old.tif");
    RasterWriter writer(options);
    writer.Begin(SmallShape(), 1, 35);
    std::vector<double> v(7, 1.0);
    std::vector<uint8_t> e(7, 0);
    writer.Values(1, v, e);
    writer.Abandon();
  }
  EXPECT_EQ(ReadFile(dir.File("old.tif")), "old bytes");
  EXPECT_TRUE(Leftovers(dir.Path()).empty());
}

TEST(RasterWriter, RefusesANodataItsTypeCannotHoldAndValuesThatWouldBeHolesOrInfinite) {
  // The nodata value is compared with the pixels as the type stores them.
  struct Nodata {
    RasterType type;
    double nodata;
    bool accepted;
  };
  for (const Nodata& n : std::vector<Nodata>{{RasterType::Float32, -9999, true},
                                             {RasterType::Float32, 150.45, false},
                                             {RasterType::Float32, 150.4499969482421875, true},
                                             {RasterType::Float32, 1e40, false},
                                             {RasterType::Float32, 1e-50, false},
                                             {RasterType::Float64, 150.45, true},
                                             {RasterType::Float64, 1e-300, true}}) {
    SCOPED_TRACE(std::to_string(n.nodata));
    TempDir dir;
    RasterOptions options;
    options.path = dir.File("n.tif");
    options.type = n.type;
    options.nodata = n.nodata;
    if (n.accepted) {
      EXPECT_NO_THROW(RasterWriter{options});
    } else {
      EXPECT_THROW(RasterWriter{options}, Failure);
    }
  }
  struct Value {
    RasterType type;
    bool fillEmpty, emptyBlock;
    double value;
    const char* refusal;  // a part of it; empty: the value is written
  };
  for (const Value& v : std::vector<Value>{
           {RasterType::Float32, false, false, 150.45, ""},
           {RasterType::Float32, false, false, -9999, "is the raster's nodata value -9999"},
           {RasterType::Float32, false, false, -9999.0001, "as a Float32 raster holds it"},
           {RasterType::Float32, false, true, 1e300, ""},  // it becomes nodata
           {RasterType::Float32, false, false, 1e300, "does not fit a Float32 raster"},
           {RasterType::Float32, false, false, -3.5e38, "does not fit a Float32 raster"},
           {RasterType::Float32, true, true, -9999, ""},  // no nodata with fillEmpty
           {RasterType::Float32, true, true, 1e300, "does not fit"},  // Zmin is written
           {RasterType::Float64, false, false, -9999.0001, ""},
           {RasterType::Float64, false, false, -9999, "is the raster's nodata value -9999"},
           {RasterType::Float64, false, false, 1e300, ""},
       }) {
    SCOPED_TRACE(std::to_string(v.value));
    TempDir dir;
    RasterOptions options;
    options.path = dir.File("v.tif");
    options.type = v.type;
    options.fillEmpty = v.fillEmpty;
    const RasterWriter writer(options);
    const std::string why = writer.Refusal(v.value, v.emptyBlock);
    if (std::string(v.refusal).empty()) {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find(v.refusal), std::string::npos) << why;
    }
  }
}

TEST(RasterFormats, ByExtensionOrName) {
  struct Case {
    const char* path;
    const char* name;
    std::optional<std::string> driver;
  } cases[] = {
      {"a.tif", "", "GTiff"},   {"a.TIFF", "", "GTiff"},      {"a.asc", "", "AAIGrid"}, {"a.xyz", "", "XYZ"},
      {"a.grd", "", "GS7BG"},   {"a", "", std::nullopt},      {"a.tif", "cog", "COG"},  {"a.asc", "GTiff", "GTiff"},
      {"a.tif", "GeoTIFF", "GTiff"}, {"a.tif", "PNG", std::nullopt}, {"a.png", "", std::nullopt},
      {"a.png", "GTiff", "GTiff"},
  };
  for (const Case& c : cases) EXPECT_EQ(RasterFormatOf(c.path, c.name), c.driver) << c.path << " " << c.name;
}

// The command line: a survey with a hole, so some blocks are empty.
std::string HoleSurvey() {
  std::ostringstream s;
  s.precision(10);
  unsigned seed = 7;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) & 0xffff) / 65536.0;
  };
  int id = 1;
  while (id <= 1500) {
    const double x = 2000 + 200 * next(), y = 6000 + 120 * next();
    if (x > 2060 && x < 2140 && y > 6030 && y < 6090) continue;
    s << id++ << "," << x << "," << y << "," << 50 + 10 * next() << "\n";
  }
  s << "0,0,0,0\n";
  return s.str();
}

std::vector<double> DtmNumbers(const std::string& text) {
  std::vector<double> values;
  std::string body = text.substr(text.find("\r\n") + 2);
  for (char& c : body)
    if (c == ',') c = ' ';
  std::istringstream in(body);
  for (double v; in >> v;) values.push_back(v);
  return values;
}

class GridCli : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(coords, HoleSurvey());
    CliResult built = Dtmgrid({"build", coords, db, "--cell", "5"});
    ASSERT_EQ(built.code, 0) << built.err;
  }
  TempDir dir;
  std::string coords = dir.File("s.txt"), db = dir.File("s.raf"), dtm = dir.File("s.dtm"),
              tif = dir.File("s.tif");
};

TEST_F(GridCli, RasterHoldsTheEstimatesAndTheTextStaysTheSame) {
  ASSERT_EQ(Dtmgrid({"grid", db, dtm}).code, 0);
  const std::string alone = ReadFile(dtm);
  CliResult run = Dtmgrid({"grid", db, dtm, "--raster", tif, "--type", "Float64"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ReadFile(dtm), alone);
  EXPECT_NE(run.out.find("raster written to"), std::string::npos);
  const std::vector<double> text = DtmNumbers(alone);
  Opened r(tif);
  ASSERT_NE(r.ds, nullptr);
  int has = 0;
  const double nodata = r.ds->GetRasterBand(1)->GetNoDataValue(&has);
  std::vector<double> all = r.All();
  ASSERT_EQ(all.size(), text.size());
  size_t empty = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == nodata) {
      ++empty;
      EXPECT_EQ(text[i], text.size() ? *std::min_element(text.begin(), text.end()) : 0) << "node " << i + 1;
    } else {
      EXPECT_NEAR(all[i], text[i], 0.005 + 1e-9) << "node " << i + 1;
    }
  }
  EXPECT_GT(empty, 0u);
  EXPECT_NE(run.out.find("empty blocks    " + std::to_string(empty) + " nodes"), std::string::npos) << run.out;
  // With --fill-empty they hold the text's value too, and no text is written.
  std::filesystem::remove(dtm);
  ASSERT_EQ(Dtmgrid({"grid", db, "--raster", tif, "--fill-empty"}).code, 0);
  EXPECT_FALSE(std::filesystem::exists(dtm));
  Opened filled(tif);
  all = filled.All();
  for (size_t i = 0; i < all.size(); ++i) EXPECT_NEAR(all[i], text[i], 0.005 + 1e-4) << "node " << i + 1;
}

// XYZ and Surfer grids have no place for a coordinate system: it goes into
// GDAL's OUT.aux.xml beside them, and the summary says so and who reads it.
TEST_F(GridCli, FormatsWithoutAPlaceForTheCoordinateSystemKeepItBesideThemAndSaySo) {
  ASSERT_EQ(Dtmgrid({"grid", db, dtm}).code, 0);
  for (const char* name : {"c.grd", "c.xyz"}) {
    SCOPED_TRACE(name);
    const std::string out = dir.File(name);
    const CliResult r = Dtmgrid({"export", dtm, out, "--crs", "EPSG:27200+5759"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("coordinates    EPSG:27200+5759\n               in " + out + ".aux.xml beside it"),
              std::string::npos)
        << r.out;
    OGRSpatialReference read(*Opened(out).ds->GetSpatialRef());
    EXPECT_EQ(CrsAuthorityCode(CrsWktOf(&read)), "EPSG:27200+5759");
  }
}

TEST_F(GridCli, CoordinateSystemFromTheOptionOrTheSidecar) {
  // No sidecar, no option: no coordinate system.
  ASSERT_EQ(Dtmgrid({"grid", db, "--raster", tif}).code, 0);
  {
    Opened r(tif);
    const OGRSpatialReference* none = r.ds->GetSpatialRef();
    EXPECT_TRUE(none == nullptr || none->GetAuthorityCode(nullptr) == nullptr);
    EXPECT_FALSE(none && (none->IsProjected() || none->IsGeographic()));
  }
  // build --crs writes the sidecar; the .raf stays byte for byte the same.
  const std::string raf = ReadFile(db);
  ASSERT_EQ(Dtmgrid({"build", coords, db, "--cell", "5", "--crs", "EPSG:2193"}).code, 0);
  EXPECT_EQ(ReadFile(db), raf);
  ASSERT_TRUE(std::filesystem::exists(dir.File("s.raf.prj")));
  EXPECT_EQ(CrsAuthorityCode(ReadFile(dir.File("s.raf.prj"))), "EPSG:2193");
  ASSERT_EQ(Dtmgrid({"grid", db, "--raster", tif}).code, 0);
  EXPECT_STREQ(Opened(tif).ds->GetSpatialRef()->GetAuthorityCode(nullptr), "2193");
  // The option wins over the sidecar.
  ASSERT_EQ(Dtmgrid({"grid", db, "--raster", tif, "--crs", "EPSG:32760"}).code, 0);
  EXPECT_STREQ(Opened(tif).ds->GetSpatialRef()->GetAuthorityCode(nullptr), "32760");
  // dtm --db --crs writes it as well.
  const std::string other = dir.File("t.raf");
  ASSERT_EQ(Dtmgrid({"dtm", coords, "--cell", "5", "--db", other, "--raster", tif, "--crs", "EPSG:2193"}).code, 0);
  EXPECT_EQ(CrsAuthorityCode(ReadFile(dir.File("t.raf.prj"))), "EPSG:2193");
  EXPECT_EQ(ReadFile(other), raf);
  // export --db takes the database's sidecar too.
  ASSERT_EQ(Dtmgrid({"grid", db, dtm}).code, 0);
  ASSERT_EQ(Dtmgrid({"export", dtm, tif, "--db", db}).code, 0);
  EXPECT_STREQ(Opened(tif).ds->GetSpatialRef()->GetAuthorityCode(nullptr), "2193");
  // An ASCII grid keeps its system in a .prj beside it; a new grid without
  // one takes the old .prj away rather than inherit it.
  const std::string asc = dir.File("u.asc"), prj = dir.File("u.prj");
  ASSERT_EQ(Dtmgrid({"export", dtm, asc, "--crs", "EPSG:2193"}).code, 0);
  ASSERT_TRUE(std::filesystem::exists(prj));
  ASSERT_EQ(Dtmgrid({"export", dtm, asc}).code, 0);
  EXPECT_FALSE(std::filesystem::exists(prj));
}

TEST_F(GridCli, FailuresLeaveOldFilesAsTheyWere) {
  ASSERT_EQ(Dtmgrid({"grid", db, dtm, "--raster", tif}).code, 0);
  const std::string oldDtm = ReadFile(dtm), oldTif = ReadFile(tif);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    int64_t faultAfter;
  } cases[] = {
      {"unknown format", {"grid", db, dtm, "--raster", tif, "--format", "PNG"}, 2, -1},
      {"bad type", {"grid", db, dtm, "--raster", tif, "--type", "Int16"}, 2, -1},
      {"format without a raster", {"grid", db, dtm, "--format", "COG"}, 2, -1},
      {"neither output", {"grid", db}, 2, -1},
      {"bad CRS", {"grid", db, dtm, "--raster", tif, "--crs", "EPSG:0"}, 1, -1},
      {"unwritable folder", {"grid", db, dtm, "--raster", dir.File("none/x.tif")}, 1, -1},
      {"raster over the database", {"grid", db, dtm, "--raster", db}, 1, -1},
      {"GDAL refuses an option", {"grid", db, dtm, "--raster", tif, "--co", "BLOCKXSIZE=7"}, 1, -1},
      {"raster write fails part-way", {"grid", db, dtm, "--raster", tif}, 1, 2000},
      {"ASCII grid write fails part-way", {"grid", db, dtm, "--raster", dir.File("s.asc")}, 1, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetWriteFaultAfterBytes(c.faultAfter);
    CliResult run = Dtmgrid(c.args);
    SetWriteFaultAfterBytes(-1);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(ReadFile(dtm), oldDtm);
    EXPECT_EQ(ReadFile(tif), oldTif);
    EXPECT_FALSE(std::filesystem::exists(dir.File("s.asc")));
    EXPECT_TRUE(Leftovers(dir.Path()).empty());
  }
}

TEST_F(GridCli, EveryFormatFromTheCommandLine) {
  // Cell 5 over this survey gives equal spacings, so the ASCII grid is
  // allowed; every format holds the text's north-west and south-east values.
  ASSERT_EQ(Dtmgrid({"grid", db, dtm}).code, 0);
  const std::vector<double> text = DtmNumbers(ReadFile(dtm));
  for (const char* file : {"o.tif", "o.asc", "o.xyz", "o.grd"}) {
    SCOPED_TRACE(file);
    CliResult run = Dtmgrid({"grid", db, "--raster", dir.File(file), "--fill-empty"});
    ASSERT_EQ(run.code, 0) << run.err;
    Opened r(dir.File(file));
    ASSERT_NE(r.ds, nullptr);
    auto t = r.Transform();
    const int w = r.ds->GetRasterXSize(), h = r.ds->GetRasterYSize();
    ASSERT_EQ(static_cast<size_t>(w) * h, text.size());
    const double xmin = t[0] + t[1] / 2, ymax = t[3] + t[5] / 2;
    EXPECT_NEAR(r.At(xmin, ymax), text.front(), 0.005 + 1e-4);
    EXPECT_NEAR(r.At(xmin + (w - 1) * t[1], ymax + (h - 1) * t[5]), text.back(), 0.005 + 1e-4);
  }
  // A killed run's folder, with the part of a raster in it, is swept by the
  // next run; nothing of any run is left beside the rasters.
  const std::filesystem::path killed = dir.Path() / TemporaryName(".dtmgrid-raster-");
  std::filesystem::create_directory(killed);
  WriteFile((killed / "o.tif").string(), "part of a raster");
  ASSERT_EQ(Dtmgrid({"grid", db, "--raster", dir.File("o.tif")}).code, 0);
  EXPECT_FALSE(std::filesystem::exists(killed));
  EXPECT_TRUE(Leftovers(dir.Path()).empty());

  // The text header's Xmin, Ymax are the north-west node.
  const std::string header = ReadFile(dtm).substr(0, ReadFile(dtm).find("\r\n"));
  Opened r(dir.File("o.tif"));
  auto t = r.Transform();
  std::istringstream in(header);
  double nr, nc, xmin, ymax;
  char comma;
  in >> nr >> comma >> nc >> comma >> xmin >> comma >> ymax;
  EXPECT_NEAR(t[0] + t[1] / 2, xmin, 1e-6);
  EXPECT_NEAR(t[3] + t[5] / 2, ymax, 1e-6);
}

}  // namespace
}  // namespace dtm::testing
