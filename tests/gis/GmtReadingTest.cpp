// The rasters as GMT reads them, beside GDAL: every format on the same
// nodes (gridline registration, the grid's own extent), every node's value
// the one GDAL reads, and grids of two formats subtracted node by node; at
// cell sizes whose spacing GMT's check of a grid's limits moves, every node,
// the outer rows and columns too, still inside the grid.
// GMT is a Debian package scripts/setup installs; without it these skip.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "OpenedRaster.h"
#include "cli/CliRunner.h"
#include "gis/GmtPlacement.h"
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

// The DTM text's header: Nr, Nc, Xmin, Ymax, Dx, Dy.
struct DtmHeader {
  int rows = 0, columns = 0;
  double xmin = 0, ymax = 0, dx = 0, dy = 0;
};

DtmHeader HeaderOf(const std::string& dtm) {
  DtmHeader h;
  const std::string text = ReadFile(dtm);
  EXPECT_EQ(std::sscanf(text.c_str(), " %d , %d , %lf , %lf , %lf , %lf", &h.rows, &h.columns, &h.xmin, &h.ymax, &h.dx,
                        &h.dy),
            6);
  return h;
}

// Cell sizes whose node spacing differs from the cell in its last digits,
// on the sample survey; with the nodes' own spacing and edges GMT kept 95.6 %
// (proposed, 10.97) to 98.9 % (2.53) of the nodes of a GeoTIFF or Surfer 7
// grid, an outer row or column short.
TEST(GmtReadingAnyCell, EveryNodeIsInsideTheGridAndSampledAtItsOwnPlace) {
  if (!GmtInstalled()) GTEST_SKIP() << "gmt is not installed (scripts/setup installs it)";
  for (const char* cell : {"proposed", "13.7", "6.0123", "2.53"}) {
    SCOPED_TRACE(std::string("--cell ") + cell);
    TempDir dir;
    const std::string db = dir.File("s.raf"), dtm = dir.File("s-dtm.txt");
    ASSERT_EQ(Dtmgrid({"build", DTM_SOURCE_DIR "/data/sample-survey.txt", db, "--cell", cell}).code, 0);
    ASSERT_EQ(Dtmgrid({"grid", db, dtm}).code, 0);
    // The nodes where a client takes them from: the DTM text's header.
    const DtmHeader h = HeaderOf(dtm);
    std::ofstream nodes(dir.File("nodes.txt"));
    char line[80];
    for (int r = 0; r < h.rows; ++r)
      for (int c = 0; c < h.columns; ++c) {
        std::snprintf(line, sizeof line, "%.17g %.17g\n", h.xmin + c * h.dx, h.ymax - r * h.dy);
        nodes << line;
      }
    nodes.close();
    const size_t nodeCount = static_cast<size_t>(h.rows) * static_cast<size_t>(h.columns);
    // e: exported from the DTM text; g: written by the grid run itself; c.tif
    // a COG.
    for (const char* name : {"e.tif", "e.asc", "e.grd", "g.tif", "g.asc", "g.grd", "c.tif"}) {
      SCOPED_TRACE(name);
      const std::string raster = dir.File(name);
      if (name[0] == 'e')
        ASSERT_EQ(Dtmgrid({"export", dtm, raster, "--db", db}).code, 0);
      else if (name[0] == 'g')
        ASSERT_EQ(Dtmgrid({"grid", db, "--raster", raster}).code, 0);
      else
        ASSERT_EQ(Dtmgrid({"export", dtm, raster, "--db", db, "--format", "COG"}).code, 0);
      const std::vector<std::string> info = Words(RunGmtIn(dir, "grdinfo -C '" + raster + "'"));
      ASSERT_GE(info.size(), 12u);
      EXPECT_EQ(info[9], std::to_string(h.columns));
      EXPECT_EQ(info[10], std::to_string(h.rows));
      EXPECT_EQ(info[11], "0") << "gridline registration";

      OpenedRaster gdal(raster);
      ASSERT_NE(gdal.ds, nullptr);
      const std::vector<double> values = gdal.All();
      ASSERT_EQ(values.size(), nodeCount);
      int hasNodata = 0;
      const double hole = gdal.ds->GetRasterBand(1)->GetNoDataValue(&hasNodata);
      ASSERT_TRUE(hasNodata);
      // GMT: every node, none outside the grid, each the value of its pixel.
      const std::vector<std::string> sampled =
          Words(RunGmtIn(dir, "grdtrack nodes.txt -G'" + raster + "' -nn --FORMAT_FLOAT_OUT=%.9g"));
      ASSERT_EQ(sampled.size(), 3 * nodeCount) << "GMT left nodes outside the grid";
      // GDAL: each node at the centre of its own pixel.
      const double tolerance = 1e-9;  // of a pixel
      for (size_t i = 0; i < nodeCount; ++i) {
        const int r = static_cast<int>(i) / h.columns, c = static_cast<int>(i) % h.columns;
        const std::string& z = sampled[3 * i + 2];
        if (values[i] == hole)
          ASSERT_EQ(z, "NaN") << "node " << i + 1;
        else
          ASSERT_EQ(static_cast<float>(std::stod(z)), static_cast<float>(values[i])) << "node " << i + 1;
        double fx = 0, fy = 0;
        ASSERT_EQ(gdal.At(h.xmin + c * h.dx, h.ymax - r * h.dy, &fx, &fy), values[i]) << "node " << i + 1;
        ASSERT_NEAR(fx, 0.5, tolerance) << "node " << i + 1;
        ASSERT_NEAR(fy, 0.5, tolerance) << "node " << i + 1;
      }
    }
  }
}

// Where GMT's multiples of the spacing cannot hold both outer nodes, the
// nodes' own spacing and edges stay: no pixel moves off its node for GMT's
// sake. Where they can, no centre moves further than the tolerance.
TEST(GmtPlacement, KeepsTheNodesOwnValuesWhereNoPlaceFitsAndMovesNoCentreFar) {
  struct Case {
    const char* what;
    NodeAxis axis;
  };
  const Case cases[] = {
      {"round: 480000 + 60 x 10", {480000, 480600, 61, 10}},
      {"no fit: 479997.9 + 75 x 8.1", {479997.9, 479997.9 + 75 * 8.1, 76, 8.1}},
      {"fit: 479998.8884443 + 55 x 10.9658888888852",
       {479998.8884443, 479998.8884443 + 55 * 10.9658888888852, 56, 10.9658888888852}},
      {"near the origin", {0.5, 0.5 + 999 * 0.3000000000000001, 1000, 0.3000000000000001}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NodeAxis& a = c.axis;
    const double tolerance = kPlacementTolerance * std::max(std::fabs(a.low), std::fabs(a.high));
    const PixelAxis columns = PlaceColumns(a);
    EXPECT_NEAR(columns.edge + 0.5 * columns.size, a.low, tolerance);
    EXPECT_NEAR(columns.edge + (a.count - 0.5) * columns.size, a.high, tolerance);
    const SurferAxis surfer = PlaceSurferAxis(a);
    EXPECT_NEAR(surfer.low, a.low, tolerance);
    EXPECT_NEAR(surfer.low + (a.count - 1) * surfer.size, a.high, tolerance);
    // Whatever was chosen, GMT keeps the nodes or the nodes' own values stay.
    const GmtLimits kept = GmtKeptLimits(surfer.low, surfer.low + (a.count - 1) * surfer.size, surfer.size);
    if (!(kept.low <= a.low && kept.high >= a.high)) {
      EXPECT_EQ(surfer.size, a.spacing);
      EXPECT_EQ(surfer.low, a.low);
      EXPECT_EQ(columns.size, a.spacing);
    }
  }
  // The round grid and the one without a fit keep their own spacing exactly.
  EXPECT_EQ(PlaceColumns(cases[0].axis).size, 10);
  EXPECT_EQ(PlaceColumns(cases[1].axis).size, 8.1);
  EXPECT_EQ(PlaceSurferAxis(cases[1].axis).size, 8.1);
  // The one with a fit is placed apart from its own spacing, for GMT.
  const SurferAxis fitted = PlaceSurferAxis(cases[2].axis);
  EXPECT_NE(fitted.size, cases[2].axis.spacing);
  const GmtLimits kept = GmtKeptLimits(fitted.low, fitted.low + 55 * fitted.size, fitted.size);
  EXPECT_LE(kept.low, cases[2].axis.low);
  EXPECT_GE(kept.high, cases[2].axis.high);
}

}  // namespace
}  // namespace dtm::testing
