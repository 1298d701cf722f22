// The rasters as GMT reads them, beside GDAL: every format on the same
// nodes (gridline registration, the grid's own extent), every node's value
// the one GDAL reads, and grids of two formats subtracted node by node.
// GMT is a Debian package scripts/setup installs; without it these skip.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "OpenedRaster.h"
#include "cli/CliRunner.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

bool GmtInstalled() {
  static const bool installed = std::system("gmt --version >/dev/null 2>&1") == 0;
  return installed;
}

// Runs `gmt ARGS` in `dir` (GMT leaves its history in the working folder)
// and returns what it printed; a failure fails the test.
std::string RunGmtIn(const TempDir& dir, const std::string& args) {
  const std::string out = dir.File("gmt.out");
  const std::string command = "cd '" + dir.Path().string() + "' && GMT_USERDIR='" + dir.Path().string() +
                              "' gmt " + args + " >'" + out + "' 2>'" + dir.File("gmt.err") + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command << "\n" << ReadFile(dir.File("gmt.err"));
  return ReadFile(out);
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

class GmtReading : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GmtInstalled()) GTEST_SKIP() << "gmt is not installed (scripts/setup installs it)";
    db = dir.File("s.raf");
    dtm = dir.File("s-dtm.txt");
    // 61 x 41 nodes 10 m apart from (480000, 4210000), two without a point
    // in their block: nodata.
    ASSERT_EQ(Dtmgrid({"build", DTM_SOURCE_DIR "/data/sample-survey.txt", db, "--cell", "10"}).code, 0);
    ASSERT_EQ(Dtmgrid({"grid", db, dtm}).code, 0);
  }
  TempDir dir;
  std::string db, dtm;
};

TEST_F(GmtReading, EveryFormatIsOnTheNodesGdalReadsWithTheirValues) {
  for (const char* name : {"s.tif", "s.asc", "s.grd"}) {
    SCOPED_TRACE(name);
    const std::string raster = dir.File(name);
    ASSERT_EQ(Dtmgrid({"export", dtm, raster, "--db", db}).code, 0);
    // w e s n z0 z1 dx dy nx ny registration (0: gridline) ...
    const std::vector<std::string> info = Words(RunGmtIn(dir, "grdinfo -C '" + raster + "'"));
    ASSERT_GE(info.size(), 12u);
    EXPECT_EQ(std::stod(info[1]), 480000);
    EXPECT_EQ(std::stod(info[2]), 480600);
    EXPECT_EQ(std::stod(info[3]), 4210000);
    EXPECT_EQ(std::stod(info[4]), 4210400);
    EXPECT_EQ(info[9], "61");
    EXPECT_EQ(info[10], "41");
    EXPECT_EQ(info[11], "0") << "gridline registration";

    // Every node, sampled at its own place with the nearest-node rule.
    OpenedRaster gdal(raster);
    ASSERT_NE(gdal.ds, nullptr);
    const std::vector<double> values = gdal.All();
    int hasNodata = 0;
    const double hole = gdal.ds->GetRasterBand(1)->GetNoDataValue(&hasNodata);  // Surfer's is its own
    ASSERT_TRUE(hasNodata);
    std::ofstream nodes(dir.File("nodes.txt"));
    for (int r = 0; r < 41; ++r)
      for (int c = 0; c < 61; ++c) nodes << 480000 + 10 * c << ' ' << 4210400 - 10 * r << '\n';
    nodes.close();
    const std::vector<std::string> sampled =
        Words(RunGmtIn(dir, "grdtrack nodes.txt -G'" + raster + "' -nn --FORMAT_FLOAT_OUT=%.9g"));
    ASSERT_EQ(sampled.size(), 3 * values.size());
    size_t nodata = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string& z = sampled[3 * i + 2];
      if (values[i] == hole) {
        ++nodata;
        EXPECT_EQ(z, "NaN") << "node " << i + 1;
      } else {
        ASSERT_EQ(static_cast<float>(std::stod(z)), static_cast<float>(values[i])) << "node " << i + 1;
      }
    }
    EXPECT_EQ(nodata, 2u);
  }
  // The grids of two formats subtract node by node, to nothing.
  const std::vector<std::string> difference =
      Words(RunGmtIn(dir, "grdmath s.tif s.asc SUB = d.nc && gmt grdinfo -C d.nc"));
  ASSERT_GE(difference.size(), 7u);
  EXPECT_EQ(std::stod(difference[5]), 0);
  EXPECT_EQ(std::stod(difference[6]), 0);
}

}  // namespace
}  // namespace dtm::testing
