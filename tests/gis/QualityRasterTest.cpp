// Quality maps of grid and dtm read back through GDAL: where the pixels
// sit, nodata, the band descriptions, the values against the engine's own
// measuring, the DTM text untouched by the map, the failures that must
// leave an old map as it was, and a band of the map drawn by render.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "OpenedRaster.h"
#include "interactive/CreateGrid.h"
#include "interactive/OpenDatabase.h"
#include "cli/CliRunner.h"
#include "database/DatabaseOpening.h"
#include "database/PointDatabase.h"
#include "gis/QualityRaster.h"
#include "grid/GridRun.h"
#include "grid/QualityMap.h"
#include "interactive/ProgramState.h"
#include "base/SafeFile.h"
#include "support/ScriptedPlatform.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

// Points every 2.5 units over 0..60 x 0..50, slightly off the lattice, with
// a hole wide enough that the nodes in its middle have empty blocks at
// cell 5.
std::string HoledSurvey() {
  std::ostringstream s;
  // Six digits, the stream's default, would cut the elevations: x 2.6 and y 2.55 give 100.3875,
  // which needs seven.
  s.precision(10);
  int id = 1;
  for (int i = 0; i <= 24; ++i) {
    for (int j = 0; j <= 20; ++j) {
      // The shifts vanish at the far ends, since 24 % 3 and 20 % 4 are both 0: the last column has
      // x = 60 and the last row y = 50 exactly. The survey so spans round numbers and has a point
      // on each corner.
      const double x = i * 2.5 + (i % 3) * 0.1, y = j * 2.5 + (j % 4) * 0.05;
      // This drops i 8 to 17 (x 20.2 to 42.7) and j 6 to 15 (y 15.1 to 37.65), 100 of the 525
      // points. The number is taken only when a point is written, so the ids run on without a gap.
      if (x > 18 && x < 44 && y > 14 && y < 38) continue;
      s << id++ << "," << std::min(x, 60.0) << "," << std::min(y, 50.0) << "," << 100 + 0.1 * x + 0.05 * y << "\n";
    }
  }
  // The closing line has id 0, which no point has, as they are numbered from 1.
  s << "0,0,0,0\n";
  return s.str();
}

// Reads one band, counted from 1 as GDAL does, into doubles row by row from the north, so that
// index i is node i + 1. OpenedRaster::All() reads band 1 only. Widening Float32 pixels to double
// is exact, so callers may compare with ==.
std::vector<double> Band(const OpenedRaster& r, int band) {
  const int w = r.ds->GetRasterXSize(), h = r.ds->GetRasterYSize();
  std::vector<double> v(static_cast<size_t>(w) * static_cast<size_t>(h));
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; a failed
  // read is recorded and the test goes on.
  EXPECT_EQ(CE_None, r.ds->GetRasterBand(band)->RasterIO(GF_Read, 0, 0, w, h, v.data(), w, h, GDT_Float64, 0, 0,
                                                          nullptr));
  return v;
}

class QualityCli : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(coords, HoledSurvey());
    // Each test gets its own database in its own folder. A fatal failure here keeps the test body
    // from running without one.
    const CliResult built = Dtmgrid({"build", coords, db, "--cell", "5"});
    ASSERT_EQ(built.code, 0) << built.err;
  }
  // Must stay declared before the paths: members are initialised in this order and the paths call
  // dir.File().
  TempDir dir;
  std::string coords = dir.File("s.txt"), db = dir.File("s.raf"), dtm = dir.File("s.dtm"),
              tif = dir.File("s.tif"), quality = dir.File("q.tif");
};

TEST_F(QualityCli, TheTwoBandsHoldTheCountsAndDistancesOfTheEngineWhereTheDtmRasterHasItsPixels) {
  ASSERT_EQ(Dtmgrid({"grid", db, dtm}).code, 0);
  // The text of a run without a map is kept as the yardstick; the next run writes over the same
  // file.
  const std::string alone = ReadFile(dtm);
  const CliResult run = Dtmgrid({"grid", db, dtm, "--raster", tif, "--quality", quality, "--crs", "EPSG:2193"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ReadFile(dtm), alone);
  EXPECT_NE(run.out.find("quality map written to " + quality), std::string::npos) << run.out;
  EXPECT_TRUE(Leftovers(dir.Path()).empty());

  ProgramState state;
  ScriptedPlatform platform;
  state.DbPath = db;
  state.Flags.Raise(ReadyFlags::kDbChosen);
  ASSERT_TRUE(OpenDatabase(state, platform).ok);
  // The expected shape comes from the opened database, so the map is checked against the engine
  // rather than against numbers typed in here.
  const GridShape grid = GridShapeOf(state);
  std::vector<int64_t> counts;
  std::vector<double> nearest;
  // The stretches are appended as they arrive and their first argument is ignored, so the
  // comparison below relies on their coming in node order.
  MeasureBlocks({*state.Database, grid, 1}, [&](int32_t, std::span<const int64_t> c, std::span<const double> n) {
    counts.insert(counts.end(), c.begin(), c.end());
    nearest.insert(nearest.end(), n.begin(), n.end());
  });

  OpenedRaster map(quality), dtmRaster(tif);
  ASSERT_NE(map.ds, nullptr);
  ASSERT_NE(dtmRaster.ds, nullptr);
  ASSERT_EQ(map.ds->GetRasterCount(), 2);
  EXPECT_EQ(map.ds->GetRasterXSize(), grid.Nc);
  EXPECT_EQ(map.ds->GetRasterYSize(), grid.Nr);
  // Node-centred pixels: (Xmin - Dx/2, Ymax + Dy/2), as the DTM raster.
  const std::array<double, 6> t = map.Transform();
  // Compared bit for bit, so that both rasters of one run lie exactly on each other.
  EXPECT_EQ(t, dtmRaster.Transform());
  EXPECT_DOUBLE_EQ(t[0], grid.Xmin - grid.Dx / 2);
  EXPECT_DOUBLE_EQ(t[3], grid.Ymax + grid.Dy / 2);
  EXPECT_DOUBLE_EQ(t[1], grid.Dx);
  // Negative because rows run south from Ymax while y grows north.
  EXPECT_DOUBLE_EQ(t[5], -grid.Dy);
  EXPECT_STREQ(map.ds->GetMetadataItem(GDALMD_AREA_OR_POINT), GDALMD_AOP_POINT);
  ASSERT_NE(map.ds->GetSpatialRef(), nullptr);
  EXPECT_STREQ(map.ds->GetSpatialRef()->GetAuthorityCode(nullptr), "2193");
  EXPECT_STREQ(map.ds->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE"), "DEFLATE");

  const char* descriptions[] = {"points in block", "distance to nearest point"};
  for (int b = 1; b <= 2; ++b) {
    SCOPED_TRACE("band " + std::to_string(b));
    GDALRasterBand* band = map.ds->GetRasterBand(b);
    EXPECT_EQ(band->GetRasterDataType(), GDT_Float32);
    EXPECT_STREQ(band->GetDescription(), descriptions[b - 1]);
    int has = 0;
    // The value alone proves nothing, as GDAL returns one even for a band without nodata; the flag
    // checked next tells the two apart.
    EXPECT_EQ(band->GetNoDataValue(&has), -9999);
    EXPECT_TRUE(has);
    int blockX = 0, blockY = 0;
    band->GetBlockSize(&blockX, &blockY);
    EXPECT_EQ(blockX, 256);  // tiled
    EXPECT_EQ(blockY, 256);
  }
  const std::vector<double> countBand = Band(map, 1), distanceBand = Band(map, 2);
  // Fatal, since the loop indexes both bands by the engine's count of nodes; the two bands have
  // one size, being of one raster.
  ASSERT_EQ(countBand.size(), counts.size());
  size_t empty = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] == 0) {
      ++empty;
      EXPECT_EQ(countBand[i], 0) << "node " << i + 1;  // a count, not nodata
      EXPECT_EQ(distanceBand[i], -9999) << "node " << i + 1;
    } else {
      EXPECT_EQ(countBand[i], static_cast<double>(counts[i])) << "node " << i + 1;
      // The engine measures in double and the band stores Float32, so the expected value is
      // rounded the same way: 0.1 would come back as about 0.1000000015. That allows an exact
      // comparison without a tolerance.
      EXPECT_EQ(distanceBand[i], static_cast<double>(static_cast<float>(nearest[i]))) << "node " << i + 1;
    }
  }
  // The nodes the map leaves empty are those the summary counts.
  EXPECT_GT(empty, 0u);
  EXPECT_NE(run.out.find("empty blocks    " + std::to_string(empty) + " nodes"), std::string::npos) << run.out;
  // The north-west node (0, 50) has the corner point on it.
  EXPECT_EQ(distanceBand[0], 0);
}

TEST_F(QualityCli, DtmWritesTheMapWithOrWithoutTheTextAndTheTextIsTheSame) {
  ASSERT_EQ(Dtmgrid({"dtm", coords, dtm, "--cell", "5"}).code, 0);
  const std::string alone = ReadFile(dtm);
  CliResult run = Dtmgrid({"dtm", coords, dtm, "--cell", "5", "--quality", quality});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ReadFile(dtm), alone);
  EXPECT_NE(run.out.find("quality map written to "), std::string::npos) << run.out;
  // The temporary raster is closed at the end of this statement, before the file is removed below;
  // the values live on in the vector.
  const std::vector<double> withText = Band(OpenedRaster(quality), 2);

  // The map alone: no DTM text argument at all.
  std::filesystem::remove(dtm);
  // With the first map gone, whatever is opened below must come from the second run.
  std::filesystem::remove(quality);
  run = Dtmgrid({"dtm", coords, "--cell", "5", "--quality", quality, "--crs", "EPSG:32760"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dtm));
  OpenedRaster map(quality);
  ASSERT_NE(map.ds, nullptr);
  // The coordinate system may label the map but must not change a pixel.
  EXPECT_EQ(Band(map, 2), withText);
  EXPECT_STREQ(map.ds->GetSpatialRef()->GetAuthorityCode(nullptr), "32760");
  EXPECT_TRUE(Leftovers(dir.Path()).empty());
}

TEST_F(QualityCli, FailuresLeaveTheOldMapAndTheOldTextAsTheyWere) {
  // Both outputs must exist first, so that every case has old bytes to lose.
  ASSERT_EQ(Dtmgrid({"grid", db, dtm, "--quality", quality}).code, 0);
  const std::string oldDtm = ReadFile(dtm), oldMap = ReadFile(quality);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // In this table 2 goes with options that do not make a valid command, and 1 with a run that is
    // refused or fails.
    int code;
    const char* says;
    // How many bytes may be written before writing fails; -1 sets no fault.
    int64_t faultAfter;
  } cases[] = {
      {"a folder that is not there", {"grid", db, dtm, "--quality", dir.File("none/q.tif")}, 1, "none/q.tif", -1},
      {"the map over the database", {"grid", db, dtm, "--quality", db}, 1, "quality map", -1},
      {"the map over the DTM text", {"grid", db, dtm, "--quality", dtm}, 1, "quality map", -1},
      {"a name that promises another format", {"grid", db, dtm, "--quality", dir.File("q.asc")}, 1, ".tif", -1},
      {"a bad coordinate system", {"grid", db, dtm, "--quality", quality, "--crs", "EPSG:0"}, 1, "EPSG:0", -1},
      {"the coordinate system without a raster", {"grid", db, dtm, "--crs", "EPSG:2193"}, 2, "--quality", -1},
      {"no output at all", {"grid", db}, 2, "--quality", -1},
      {"the write fails part-way", {"grid", db, "--quality", quality}, 1, "q.tif", 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetWriteFaultAfterBytes(c.faultAfter);
    const CliResult run = Dtmgrid(c.args);
    // The fault outlasts the call that set it, so it is cleared at once, before anything else is
    // written.
    SetWriteFaultAfterBytes(-1);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(dtm), oldDtm);
    EXPECT_EQ(ReadFile(quality), oldMap);
    EXPECT_FALSE(std::filesystem::exists(dir.File("q.asc")));
    EXPECT_TRUE(Leftovers(dir.Path()).empty());
  }
}

TEST_F(QualityCli, RenderDrawsEitherBandOfTheMap) {
  ASSERT_EQ(Dtmgrid({"grid", db, dtm, "--quality", quality}).code, 0);
  const std::string png = dir.File("distance.png");
  CliResult run = RunDtmgrid(CliMode::Binary, {"render", quality, png, "--band", "2", "--width", "400"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string bytes = ReadFile(png);
  ASSERT_GT(bytes.size(), 8u);
  // The eight bytes every PNG file starts with.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // The distances run from 0 (a point on a node) up; not elevations.
  EXPECT_NE(run.out.find("values         0 to "), std::string::npos) << run.out;

  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  } failures[] = {
      {{"render", quality, png, "--band", "3"}, 1, "has 2 bands, so it has no band 3"},
      {{"render", dtm, png, "--band", "2"}, 1, "no band 2"},
      {{"render", quality, png, "--band", "0"}, 2, "--band"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    run = Dtmgrid(c.args);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // The picture of the successful run above is the old file here, and each refused render must
    // leave it byte for byte.
    EXPECT_EQ(ReadFile(png), bytes);
  }
}

}  // namespace
}  // namespace dtm::testing
