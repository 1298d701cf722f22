// The survey's coordinate system on its way into the database: a survey in
// longitude and latitude is refused for gridding unless --to-crs turns its
// points into a projected system, and a LAS file's GeoTIFF keys are read.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/CliRunner.h"
#include "cli/LeanDispatch.h"
#include "database/PointRecord.h"
#include "gis/Crs.h"
#include "support/LasFile.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

namespace fs = std::filesystem;

struct LonLat {
  int id;
  double lon, lat, z;
};

// Twenty by twenty points a few metres apart near Auckland, in degrees.
std::vector<LonLat> AucklandPoints() {
  std::vector<LonLat> points;
  int id = 1;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j)
      points.push_back({id++, 174.7 + 0.0005 * j + 0.00001 * i, -36.85 + 0.0004 * i, 50 + 0.25 * i + 0.5 * j});
  return points;
}

std::string CoordinateFile(const std::vector<LonLat>& points) {
  std::string text;
  char line[128];
  for (const LonLat& p : points) {
    std::snprintf(line, sizeof line, "%d,%.7f,%.7f,%.2f\n", p.id, p.lon, p.lat, p.z);
    text += line;
  }
  return text + "0,0,0,0\n";
}

// A GeoJSON layer of the points, as QGIS and ogr2ogr write WGS 84.
std::string GeoJson(const std::vector<LonLat>& points) {
  std::string text = "{\"type\":\"FeatureCollection\",\"features\":[";
  char feature[256];
  for (size_t i = 0; i < points.size(); ++i) {
    std::snprintf(feature, sizeof feature,
                  "%s{\"type\":\"Feature\",\"properties\":{},\"geometry\":{\"type\":\"Point\",\"coordinates\":[%.7f,"
                  "%.7f,%.2f]}}",
                  i ? "," : "", points[i].lon, points[i].lat, points[i].z);
    text += feature;
  }
  return text + "]}";
}

// The point records of a database, by point number.
std::map<int32_t, PointRecord> DatabasePoints(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::map<int32_t, PointRecord> points;
  for (size_t at = 2 * 36; at + 36 <= bytes.size(); at += 36) {
    PointRecord p;
    std::memcpy(&p.Id, bytes.data() + at, 4);
    std::memcpy(&p.X, bytes.data() + at + 4, 8);
    std::memcpy(&p.Y, bytes.data() + at + 12, 8);
    std::memcpy(&p.Z, bytes.data() + at + 20, 8);
    points[p.Id] = p;
  }
  return points;
}

class SurveyCrs : public ::testing::Test {
 protected:
  void SetUp() override {
    points = AucklandPoints();
    WriteFile(coords, CoordinateFile(points));
    WriteFile(layer, GeoJson(points));
  }
  TempDir dir;
  std::vector<LonLat> points;
  std::string coords = dir.File("ll.txt"), layer = dir.File("ll.geojson"), db = dir.File("s.raf");
};

// Each way a system in degrees reaches a grid run is refused before
// anything is written, and so is a --to-crs that is no projected system.
TEST_F(SurveyCrs, ASurveyInDegreesIsRefusedBeforeAnythingIsWritten) {
  const std::string las = dir.File("ll.las");
  std::vector<LasRecord> records;
  for (const LonLat& p : points)
    records.push_back({static_cast<int32_t>(std::lround((p.lon - 174) * 1e7)),
                       static_cast<int32_t>(std::lround((p.lat + 36) * 1e7)), static_cast<int32_t>(p.z * 1e7)});
  // GTModelTypeGeoKey 2 (geographic), GeographicTypeGeoKey 4326.
  WriteLasFile(las, records, 1e-7, 174, -36, {}, {1, 1, 0, 2, 1024, 0, 1, 2, 2048, 0, 1, 4326});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string says;
  };
  const std::string geographic = "a geographic coordinate system";
  const std::string built = dir.File("nztm.raf");
  ASSERT_EQ(Dtmgrid({"build", layer, built, "--cell", "10", "--to-crs", "EPSG:2193"}).code, 0);
  const Case cases[] = {
      {"--crs in degrees", {"build", coords, db, "--cell", "10", "--crs", "EPSG:4326"}, "--crs gives EPSG:4326 (WGS 84), " + geographic},
      {"a layer in WGS 84", {"build", layer, db, "--cell", "10"}, "the survey is in EPSG:4979 (WGS 84), " + geographic},
      {"GeoTIFF keys in degrees", {"build", las, db, "--cell", "10"}, "the survey is in EPSG:4326 (WGS 84), " + geographic},
      // Read a piece at a time within the budget, and refused all the same.
      {"GeoTIFF keys in degrees, in bands", {"build", las, db, "--cell", "10", "--memory", "4K", "--tmp", dir.File("")},
       "the survey is in EPSG:4326 (WGS 84), " + geographic},
      {"dtm with --db", {"dtm", coords, dir.File("s.dtm"), "--cell", "10", "--db", db, "--crs", "EPSG:4326"}, geographic},
      {"validate", {"validate", layer, "--cell", "10"}, geographic},
      {"a target in degrees", {"build", coords, db, "--cell", "10", "--crs", "EPSG:2193", "--to-crs", "EPSG:4326"},
       "--to-crs gives EPSG:4326 (WGS 84), which is no projected coordinate system"},
      {"no system to turn from", {"build", coords, db, "--cell", "10", "--to-crs", "EPSG:2193"},
       "the survey (coordinate file) says none: give it with --crs"},
      {"--to-crs of a database", {"validate", built, "--to-crs", "EPSG:2193"}, "is a database built already"},
      {"--to-crs within --memory",
       {"build", coords, db, "--cell", "10", "--crs", "EPSG:4326", "--to-crs", "EPSG:2193", "--memory", "4K"},
       "--memory cannot bound the reading of " + coords + " with --to-crs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult r = Dtmgrid(c.args);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    for (const char* made : {"s.raf", "s.raf.prj", "s.dtm"}) EXPECT_FALSE(fs::exists(dir.File(made))) << made;
  }
}

// --to-crs turns every point as PROJ turns it, keeps its number and
// elevation, gives the same bytes on every run, and the database's
// sidecar and the raster carry the new system.
TEST_F(SurveyCrs, ToCrsReprojectsThePointsAndTheOutputsCarryTheNewSystem) {
  OGRSpatialReference wgs84, nztm;
  wgs84.importFromEPSG(4326);
  nztm.importFromEPSG(2193);
  wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  nztm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> transform(OGRCreateCoordinateTransformation(&wgs84, &nztm));
  ASSERT_NE(transform, nullptr);

  const CliResult r = Dtmgrid({"build", coords, db, "--cell", "10", "--crs", "EPSG:4326", "--to-crs", "EPSG:2193"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("reprojected from EPSG:4326 (WGS 84) to EPSG:2193 (NZGD2000 / New Zealand Transverse "
                       "Mercator 2000), 400 points"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(CrsAuthorityCode(ReadFile(db + ".prj")), "EPSG:2193");
  const std::map<int32_t, PointRecord> built = DatabasePoints(db);
  ASSERT_EQ(built.size(), points.size());
  // The file's own digits, as the program read them.
  for (const LonLat& p : points) {
    char text[64];
    std::snprintf(text, sizeof text, "%.7f %.7f %.2f", p.lon, p.lat, p.z);
    double x = 0, y = 0, z = 0;
    std::sscanf(text, "%lf %lf %lf", &x, &y, &z);
    ASSERT_TRUE(transform->Transform(1, &x, &y));
    const PointRecord& q = built.at(p.id);
    EXPECT_EQ(q.X, x) << p.id;
    EXPECT_EQ(q.Y, y) << p.id;
    EXPECT_EQ(q.Z, z) << p.id;
  }
  // The same bytes again, and from the layer, which GDAL reads in degrees.
  const std::string first = ReadFile(db);
  ASSERT_EQ(Dtmgrid({"build", coords, db, "--cell", "10", "--crs", "EPSG:4326", "--to-crs", "EPSG:2193"}).code, 0);
  EXPECT_EQ(ReadFile(db), first);

  const std::string tif = dir.File("s.tif");
  const CliResult dtm = Dtmgrid({"dtm", layer, dir.File("s.dtm"), "--cell", "10", "--db", dir.File("t.raf"),
                                 "--to-crs", "EPSG:2193", "--raster", tif});
  ASSERT_EQ(dtm.code, 0) << dtm.err;
  EXPECT_NE(dtm.out.find("reprojected from EPSG:4979 (WGS 84) to EPSG:2193"), std::string::npos) << dtm.out;
  EXPECT_EQ(CrsAuthorityCode(ReadFile(dir.File("t.raf.prj"))), "EPSG:2193");
  GDALAllRegister();
  std::unique_ptr<GDALDataset> raster(GDALDataset::Open(tif.c_str(), GDAL_OF_RASTER));
  ASSERT_NE(raster, nullptr);
  ASSERT_NE(raster->GetSpatialRef(), nullptr);
  EXPECT_STREQ(raster->GetSpatialRef()->GetAuthorityCode(nullptr), "2193");
}

// A LAS 1.2 file keeps its system as GeoTIFF keys: read through libgeotiff
// into the database's sidecar, by the full program, which the lean one
// hands such a file to.
TEST_F(SurveyCrs, GeoTiffKeysOfALasFileGiveItsCoordinateSystem) {
  std::vector<LasRecord> records;
  for (int i = 0; i < 100; ++i) records.push_back({(i % 10) * 1000, (i / 10) * 1000, 5000 + i});
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;
    std::string code;  // of the sidecar; empty: none written
    std::string says;
  };
  const Case cases[] = {
      {"ProjectedCSTypeGeoKey 3072", ProjectedGeoKeys(3072), "EPSG:3072",
       "the coordinate system is given as GeoTIFF keys: EPSG:3072"},
      {"ProjectedCSTypeGeoKey 2193", ProjectedGeoKeys(2193), "EPSG:2193", "GeoTIFF keys: EPSG:2193 (NZGD2000"},
      {"a code no system has", ProjectedGeoKeys(1), "", "GeoTIFF keys that define none GDAL knows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string las = dir.File("keys.las");
    WriteLasFile(las, records, 0.01, 400000, 5000000, {}, c.keys);
    EXPECT_TRUE(NeedsFullProgram({"build", las, db, "--cell", "1"}));
    fs::remove(db + ".prj");
    const CliResult r = Dtmgrid({"build", las, db, "--cell", "1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(fs::exists(db + ".prj"), !c.code.empty());
    if (!c.code.empty()) {
      EXPECT_EQ(CrsAuthorityCode(ReadFile(db + ".prj")), c.code);
    }
  }
  // Without a coordinate system record the lean program reads it itself.
  WriteLasFile(dir.File("plain.las"), records, 0.01, 400000, 5000000);
  EXPECT_FALSE(NeedsFullProgram({"build", dir.File("plain.las"), db, "--cell", "1"}));
}

}  // namespace
}  // namespace dtm::testing
