// dtmgrid tin writes LandXML 1.2: read back with an XML parser, every face
// names three points of the file, counter-clockwise, none twice; the
// breaklines and units are there; and the faces are the surface that the
// grid's --method tin gives, node by node.
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliRunner.h"
#include "gis/OpenedRaster.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

constexpr double kXmlEast = 1570000, kXmlNorth = 5180000;

struct LandXmlFile {
  std::map<long, std::array<double, 3>> points;  // id: northing, easting, elevation
  std::vector<std::array<long, 3>> faces;
  std::vector<std::vector<double>> breaklines;  // the numbers of each PntList3D
  std::string linearUnit, crs, surfType;
  bool duplicateId = false;
  std::string error;
};

LandXmlFile ParseLandXml(const std::string& path) {
  LandXmlFile file;
  const std::string bytes = ReadFile(path);
  QXmlStreamReader xml(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  std::vector<std::string> open;
  while (!xml.atEnd()) {
    const auto token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      const std::string name = xml.name().toString().toStdString();
      const std::string parent = open.empty() ? "" : open.back();
      open.push_back(name);
      if (name == "Metric") file.linearUnit = xml.attributes().value("linearUnit").toString().toStdString();
      if (name == "CoordinateSystem") file.crs = xml.attributes().value("ogcWktCode").toString().toStdString();
      if (name == "Definition") file.surfType = xml.attributes().value("surfType").toString().toStdString();
      if (name == "P" && parent == "Pnts") {
        const long id = xml.attributes().value("id").toLong();
        std::istringstream in(xml.readElementText().toStdString());
        std::array<double, 3> p{};
        in >> p[0] >> p[1] >> p[2];
        file.duplicateId = file.duplicateId || file.points.count(id) > 0;
        file.points[id] = p;
        open.pop_back();
      } else if (name == "F" && parent == "Faces") {
        std::istringstream in(xml.readElementText().toStdString());
        std::array<long, 3> f{};
        in >> f[0] >> f[1] >> f[2];
        file.faces.push_back(f);
        open.pop_back();
      } else if (name == "PntList3D" && parent == "Breakline") {
        std::istringstream in(xml.readElementText().toStdString());
        std::vector<double> numbers;
        for (double v; in >> v;) numbers.push_back(v);
        file.breaklines.push_back(numbers);
        open.pop_back();
      }
    } else if (token == QXmlStreamReader::EndElement) {
      open.pop_back();
    }
  }
  if (xml.hasError()) file.error = xml.errorString().toStdString();
  return file;
}

// The banks of a ditch along x = 50 (every 5 m on both sides), as a
// coordinate file, and its bottom as a breakline.
void WriteDitchSurvey(const TempDir& dir) {
  std::string text;
  int id = 0;
  for (double x : {30.0, 40.0, 60.0, 70.0})
    for (int y = 0; y <= 100; y += 5) {
      char line[128];
      std::snprintf(line, sizeof line, "%d,%.3f,%.3f,%.3f\n", ++id, kXmlEast + x, kXmlNorth + y,
                    10 + 0.2 * std::abs(x - 50) + 0.01 * y);
      text += line;
    }
  WriteFile(dir.File("banks.txt"), text + "0,0,0,0\n");
  WriteFile(dir.File("bottom.geojson"),
            "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":{},\"geometry\":"
            "{\"type\":\"LineString\",\"coordinates\":[[1570050,5180000,10],[1570050,5180050,10.5],"
            "[1570050,5180100,11]]}}]}\n");
}

double Orientation(const std::array<double, 3>& a, const std::array<double, 3>& b, const std::array<double, 3>& c) {
  // Easting right, northing up: the file holds northing first.
  return (b[1] - a[1]) * (c[0] - a[0]) - (b[0] - a[0]) * (c[1] - a[1]);
}

TEST(LandXml, EveryFaceNamesThreePointsCounterClockwiseOnce) {
  TempDir dir;
  WriteDitchSurvey(dir);
  const std::string xml = dir.File("ditch.xml");
  const CliResult r = Dtmgrid({"tin", dir.File("banks.txt"), xml, "--breaklines", dir.File("bottom.geojson"), "--crs",
                               "EPSG:2193"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("LandXML written to"), std::string::npos) << r.out;
  const LandXmlFile file = ParseLandXml(xml);
  ASSERT_EQ(file.error, "");
  EXPECT_FALSE(file.duplicateId);
  EXPECT_EQ(file.surfType, "TIN");
  EXPECT_EQ(file.linearUnit, "meter");
  EXPECT_NE(file.crs.find("NZGD2000"), std::string::npos) << file.crs;
  // 84 bank points and the 3 vertices of the bottom.
  EXPECT_EQ(file.points.size(), 87u);
  ASSERT_EQ(file.breaklines.size(), 1u);
  EXPECT_EQ(file.breaklines[0].size(), 9u);
  std::set<std::array<long, 3>> seen;
  for (const auto& f : file.faces) {
    for (long id : f) ASSERT_TRUE(file.points.count(id)) << "face names point " << id;
    EXPECT_GT(Orientation(file.points.at(f[0]), file.points.at(f[1]), file.points.at(f[2])), 0);
    std::array<long, 3> key = f;
    std::sort(key.begin(), key.end());
    EXPECT_TRUE(seen.insert(key).second) << "a face twice";
  }
  // A triangulation of 87 points whose hull has h of them has 2 n - 2 - h
  // faces; on the hull here: the 2 x 21 points of the outer banks and, on
  // each short side, the inner banks' and the bottom's ends.
  const size_t hull = 2 * 21 + 2 * 3;
  EXPECT_EQ(file.faces.size(), 2 * 87 - 2 - hull);
}

TEST(LandXml, ItsFacesAreTheSurfaceTheGridUses) {
  TempDir dir;
  WriteDitchSurvey(dir);
  const std::string xml = dir.File("ditch.xml"), tif = dir.File("ditch.tif");
  ASSERT_EQ(Dtmgrid({"tin", dir.File("banks.txt"), xml, "--breaklines", dir.File("bottom.geojson")}).code, 0);
  const CliResult r = Dtmgrid({"dtm", dir.File("banks.txt"), dir.File("ditch.dtm"), "--cell", "2.5", "--method", "tin",
                               "--breaklines", dir.File("bottom.geojson"), "--raster", tif, "--type", "Float64"});
  ASSERT_EQ(r.code, 0) << r.err;
  const LandXmlFile file = ParseLandXml(xml);
  OpenedRaster raster(tif);
  ASSERT_NE(raster.ds, nullptr);
  const auto t = raster.Transform();
  const std::vector<double> values = raster.All();
  const int w = raster.ds->GetRasterXSize(), h = raster.ds->GetRasterYSize();
  int compared = 0;
  for (int row = 0; row < h; ++row) {
    for (int column = 0; column < w; ++column) {
      const double x = t[0] + (column + 0.5) * t[1], y = t[3] + (row + 0.5) * t[5];
      const double v = values[static_cast<size_t>(row) * w + column];
      if (v == -9999) continue;
      // The face around the node, and the plane through it.
      bool found = false;
      for (const auto& f : file.faces) {
        const auto &a = file.points.at(f[0]), &b = file.points.at(f[1]), &c = file.points.at(f[2]);
        const std::array<double, 3> q{y, x, 0};
        const double total = Orientation(a, b, c);
        const double wa = Orientation(q, b, c) / total, wb = Orientation(a, q, c) / total, wc = Orientation(a, b, q) / total;
        if (wa < -1e-12 || wb < -1e-12 || wc < -1e-12) continue;
        EXPECT_NEAR(v, wa * a[2] + wb * b[2] + wc * c[2], 1e-9) << "at " << x - kXmlEast << ", " << y - kXmlNorth;
        found = true;
        break;
      }
      EXPECT_TRUE(found) << "no face under the node at " << x - kXmlEast << ", " << y - kXmlNorth;
      ++compared;
    }
  }
  EXPECT_GT(compared, 500);
}

TEST(LandXml, PointsOnOneLineMakeNoTriangleAndNoFile) {
  TempDir dir;
  WriteFile(dir.File("line.txt"), "1,0,0,1\n2,5,5,2\n3,10,10,3\n0,0,0,0\n");
  const CliResult r = Dtmgrid({"tin", dir.File("line.txt"), dir.File("line.xml")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("all lie on one line"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("line.xml")));
}

}  // namespace
}  // namespace dtm::testing
