// build and dtm read a survey in every form it arrives in (a point table,
// a LAS point cloud, a GIS vector layer, standard input) and build the
// database the equivalent coordinate file builds, byte for byte.
#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "cli/CliRunner.h"
#include "gis/Crs.h"
#include "support/LasFile.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

// Runs the command-line tool on one survey written out in several forms and compares the databases
// with the one built from the coordinate file. SamplePoints reads the sample as text, and Table,
// WriteLas and WriteGeoPackage turn those points into other inputs. The fixture's SetUp builds the
// reference first; the tests then work in the same temporary directory. The comparison holds only
// for equal settings, so the compared builds pass --cell 10 as SetUp does. Further tests cover the
// coordinate system, filters, refusals and the wording of messages.
const std::string kSample = DTM_SOURCE_DIR "/data/sample-survey.txt";

// The coordinates stay text so that Table can write the very digits of the sample, with no round
// trip through a double that might change them.
struct Point {
  std::string id, x, y, z;
};

// The sample survey's points as the coordinate file spells them.
std::vector<Point> SamplePoints() {
  std::vector<Point> points;
  std::ifstream in(kSample);
  std::string line;
  while (std::getline(in, line)) {
    // The carriage return has to go before the comparison below, or a CR LF file would never match
    // its terminator.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The terminator is not a point, and whatever follows it is not read.
    if (line == "0,0,0,0") break;
    Point p;
    size_t a = line.find(','), b = line.find(',', a + 1), c = line.find(',', b + 1);
    p.id = line.substr(0, a);
    p.x = line.substr(a + 1, b - a - 1);
    p.y = line.substr(b + 1, c - b - 1);
    p.z = line.substr(c + 1);
    points.push_back(p);
  }
  return points;
}

// Works on its own copy. A field without a point, such as a number or the code GND, comes back
// unchanged, so Table can pass every field through here.
std::string Comma(std::string number) {
  for (char& c : number)
    if (c == '.') c = ',';
  return number;
}

// The points with 3 decimals as integers of a LAS file at scale 0.001.
int64_t Thousandths(const std::string& number) {
  // Works on the digits instead of multiplying a double, so the result is exact: "480123.45"
  // splits into "480123" and "45", the fraction is padded to "450", and the joined text gives
  // 480123450.
  const size_t dot = number.find('.');
  std::string digits = number.substr(0, dot);
  // The test for npos matters: npos + 1 wraps to 0, and a number without a point would be taken as
  // its own fraction.
  std::string fraction = dot == std::string::npos ? "" : number.substr(dot + 1);
  // Cuts as well as pads: decimals past the third are dropped, not rounded.
  fraction.resize(3, '0');
  return std::stoll(digits + fraction);
}

// A LAS 1.2 file of point format 0 with scale 0.001, offsets (480000,
// 4210000, 0) and every point of class 2 but every tenth, which is class 1.
void WriteLas(const std::string& path, const std::vector<Point>& points) {
  std::vector<LasRecord> records;
  for (size_t i = 0; i < points.size(); ++i)
    records.push_back({static_cast<int32_t>(Thousandths(points[i].x) - 480000000),
                       static_cast<int32_t>(Thousandths(points[i].y) - 4210000000LL),
                       static_cast<int32_t>(Thousandths(points[i].z)), static_cast<uint8_t>(i % 10 == 9 ? 1 : 2)});
  WriteLasFile(path, records, 0.001, 480000, 4210000);
}

// A GeoPackage layer of 3D points in EPSG:2193 with a "point" attribute.
void WriteGeoPackage(const std::string& path, const std::vector<Point>& points) {
  // The driver lookup finds nothing until the drivers are registered; registering them again in a
  // later test does no harm.
  GDALAllRegister();
  GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GPKG")->Create(path.c_str(), 0, 0, 0, GDT_Unknown,
                                                                             nullptr);
  // A failed ASSERT returns from this helper only, not from the test that called it, and it
  // compiles only because the helper returns void.
  ASSERT_NE(ds, nullptr);
  OGRSpatialReference srs;
  srs.importFromEPSG(2193);
  OGRLayer* layer = ds->CreateLayer("spots", &srs, wkbPoint25D, nullptr);
  OGRFieldDefn id("point", OFTInteger);
  layer->CreateField(&id);
  // One transaction round all the inserts spares the file a commit for each of the thousands of
  // points.
  ds->StartTransaction();
  for (const Point& p : points) {
    OGRFeature feature(layer->GetLayerDefn());
    // Index 0 is the "point" field, the only one created above.
    feature.SetField(0, std::stoi(p.id));
    OGRPoint point(std::stod(p.x), std::stod(p.y), std::stod(p.z));
    feature.SetGeometry(&point);
    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
  }
  ds->CommitTransaction();
  // Closing writes out what is still pending and frees the dataset, so the file is complete before
  // the tool opens it.
  GDALClose(ds);
}

// GoogleTest makes a new fixture for each test, so every test has its own directory and reference,
// and file names may repeat from test to test.
class SurveyInput : public ::testing::Test {
 protected:
  void SetUp() override {
    points = SamplePoints();
    // Guards the numbers written into the tests below, such as 2697 points of class 2 and "GND
    // 2996".
    ASSERT_EQ(points.size(), 2996u);
    // The file coords.raf stays in the directory after its bytes are read; the standard input test
    // grids it again.
    const CliResult r = Dtmgrid({"build", kSample, dir.File("coords.raf"), "--cell", "10"});
    ASSERT_EQ(r.code, 0) << r.err;
    reference = ReadFile(dir.File("coords.raf"));
  }
  // Each letter of `order` is one column: P the number, E the easting, N the northing, Z the
  // elevation, and any other letter the fixed code GND. "PNEZD" with a comma gives rows of number,
  // northing, easting, elevation and GND. An empty header writes no header line, and no terminator
  // row is added.
  std::string Table(const std::string& header, const std::string& delimiter, bool decimalComma,
                    const std::string& order, const std::string& lineEnd = "\n") {
    std::string text = header.empty() ? "" : header + lineEnd;
    for (const Point& p : points) {
      std::string row;
      for (char c : order) {
        std::string field = c == 'P' ? p.id : c == 'E' ? p.x : c == 'N' ? p.y : c == 'Z' ? p.z : "GND";
        if (decimalComma) field = Comma(field);
        // An empty row means the first column, which gets no delimiter before it.
        row += (row.empty() ? "" : delimiter) + field;
      }
      text += row + lineEnd;
    }
    return text;
  }
  TempDir dir;
  std::vector<Point> points;
  // The bytes of the database built from the coordinate file at cell size 10.
  std::string reference;
};

TEST_F(SurveyInput, EveryFormOfTheSurveyBuildsTheSameDatabase) {
  // These two files are written ahead of the loop; their rows below have an empty text, which
  // keeps the loop from writing over them.
  WriteLas(dir.File("s.las"), points);
  WriteGeoPackage(dir.File("s.gpkg"), points);
  const struct {
    const char* what;
    std::string file, text;
    std::vector<std::string> options;
    std::string kind;  // the start of the summary's input line
  } cases[] = {
      {"a CSV with a header", "a.csv", Table("Point,Easting,Northing,Elevation,Code", ",", false, "PENZD"), {},
       "point table"},
      {"semicolons and decimal commas, CR LF", "b.csv",
       Table("pt;E;N;H", ";", true, "PENZ", "\r\n"), {}, "point table"},
      {"northing first, told by --columns", "c.txt", Table("", "\t", false, "PNEZ"), {"--columns", "PNEZ"},
       "point table"},
      {"a header in other words and order", "d.csv", Table("Y,X,Z,ID", ",", false, "NEZP"), {}, "point table"},
      {"a LAS point cloud, all classes", "s.las", "", {}, "LAS"},
      {"a GeoPackage layer of 3D points", "s.gpkg", "", {}, "GeoPackage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.text.empty()) WriteFile(dir.File(c.file), c.text);
    std::vector<std::string> args{"build", dir.File(c.file), dir.File("out.raf"), "--cell", "10"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliResult r = Dtmgrid(args);
    // The output file is the same in each round, so a failed build has to stop the test here,
    // before the database of the previous round is compared in its place.
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.File("out.raf")), reference) << "the database differs from the coordinate file's";
    // The label is padded to 16 characters as the summary prints it, so a change of the summary's
    // layout shows up here too.
    EXPECT_NE(r.out.find("input           " + c.kind), std::string::npos) << r.out;
  }
}

// The layer is written in EPSG:2193. That code must reach the .prj beside the database and the
// GeoTIFF, and must give way when --crs names another.
TEST_F(SurveyInput, TheInputsCoordinateSystemTravelsUnlessCrsSaysOtherwise) {
  WriteGeoPackage(dir.File("s.gpkg"), points);
  ASSERT_EQ(Dtmgrid({"build", dir.File("s.gpkg"), dir.File("g.raf"), "--cell", "10"}).code, 0);
  EXPECT_EQ(CrsAuthorityCode(ReadFile(dir.File("g.raf.prj"))), "EPSG:2193");
  ASSERT_EQ(Dtmgrid({"dtm", dir.File("s.gpkg"), "--cell", "10", "--raster", dir.File("g.tif")}).code, 0);
  // WriteGeoPackage has already registered the drivers this call needs.
  GDALDataset* tif = GDALDataset::Open(dir.File("g.tif").c_str(), GDAL_OF_RASTER);
  ASSERT_NE(tif, nullptr);
  ASSERT_NE(tif->GetSpatialRef(), nullptr);
  // With a null key the code of the whole system is returned, without the "EPSG:" that
  // CrsAuthorityCode puts before it.
  EXPECT_STREQ(tif->GetSpatialRef()->GetAuthorityCode(nullptr), "2193");
  // The spatial reference belongs to the dataset, so it may not be used after this.
  GDALClose(tif);
  ASSERT_EQ(Dtmgrid({"build", dir.File("s.gpkg"), dir.File("h.raf"), "--cell", "10", "--crs", "EPSG:32760"}).code, 0);
  EXPECT_EQ(CrsAuthorityCode(ReadFile(dir.File("h.raf.prj"))), "EPSG:32760");
}

TEST_F(SurveyInput, StandardInputAndOutputAreADash) {
  const std::string survey = ReadFile(kSample);
  // The last argument is the text fed to the program's standard input.
  CliResult r = RunDtmgrid(CliMode::Binary, {"build", "-", dir.File("in.raf"), "--cell", "10"}, survey);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(dir.File("in.raf")), reference);
  // Piped text has no file name to go by, so --table says that it is a point table.
  r = RunDtmgrid(CliMode::Binary, {"build", "-", dir.File("t.raf"), "--cell", "10", "--table"},
                 Table("Point,Easting,Northing,Elevation", ",", false, "PENZ"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(dir.File("t.raf")), reference);

  // The DTM to standard output, the summary to standard error.
  ASSERT_EQ(Dtmgrid({"grid", dir.File("coords.raf"), dir.File("file.dtm")}).code, 0);
  r = RunDtmgrid(CliMode::Binary, {"dtm", "-", "-", "--cell", "10"}, survey);
  ASSERT_EQ(r.code, 0) << r.err;
  // Equality of the whole output shows that no line of the summary got in among the DTM. It also
  // ties the one-step dtm command to build followed by grid, since file.dtm comes from coords.raf.
  EXPECT_EQ(r.out, ReadFile(dir.File("file.dtm")));
  EXPECT_NE(r.err.find("DTM written to standard output"), std::string::npos) << r.err;
}

TEST_F(SurveyInput, FiltersAndTheirMisuse) {
  WriteLas(dir.File("s.las"), points);
  CliResult r = Dtmgrid({"build", dir.File("s.las"), dir.File("g.raf"), "--cell", "10", "--class", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  // WriteLas gives class 1 to indices 9, 19 and so on up to 2989, which is 299 of the 2996 points;
  // 2697 remain.
  EXPECT_NE(r.out.find("points          2697"), std::string::npos) << r.out;  // every tenth is class 1
  WriteFile(dir.File("a.csv"), Table("Point,Easting,Northing,Elevation", ",", false, "PENZ"));
  // The first three rows give an option to a kind of input it does not belong to, the next two a
  // value it does not take. In the last two the header contradicts --columns: PNEZ puts the
  // easting in column 3, headed Northing, and "id,x,z,y" puts y in column 4, headed Elevation.
  const struct {
    std::vector<std::string> args;
    std::string says;
  } refusals[] = {
      {{"build", dir.File("a.csv"), dir.File("x.raf"), "--cell", "10", "--class", "2"}, "are for LAS point clouds"},
      {{"build", dir.File("s.las"), dir.File("x.raf"), "--cell", "10", "--columns", "PENZ"}, "are for point tables"},
      {{"build", kSample, dir.File("x.raf"), "--cell", "10", "--layer", "spots"}, "are for GIS vector layers"},
      {{"build", dir.File("s.las"), dir.File("x.raf"), "--cell", "10", "--class", "ground"}, "--class takes"},
      {{"build", dir.File("s.las"), dir.File("x.raf"), "--cell", "10", "--return", "first"}, "--return takes"},
      // Columns in order that contradict the header's own names.
      {{"build", dir.File("a.csv"), dir.File("x.raf"), "--cell", "10", "--columns", "PNEZ"},
       "column 3 is given for the easting, but the header of the point table"},
      {{"build", dir.File("a.csv"), dir.File("x.raf"), "--cell", "10", "--columns", "id,x,z,y"}, "names it \"Elevation\""},
  };
  for (const auto& c : refusals) {
    r = Dtmgrid(c.args);
    // These are refused with 1, not with the 2 of a usage error.
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // All rows name the same output, so a database left by one of them would also fail the rows
    // after it.
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.raf")));
  }
}

// Field codes carry attribute text: the code is the first word, so the
// canopy shots and the building corners go with their codes, and a code
// that matches nothing is a warning, with the codes found in the report.
TEST_F(SurveyInput, CodesAreTheFirstWordOfTheDescription) {
  const std::string ground = Table("Point,Easting,Northing,Elevation,Code", ",", false, "PENZD");
  WriteFile(dir.File("ground.csv"), ground);
  std::string coded = ground;
  // Four shots numbered 90001 to 90004 stand on the positions of points 0, 500, 1000 and 1500 at
  // elevation 999, far enough from the ground that keeping even one should show in the database.
  for (int k = 0; k < 4; ++k) coded += std::to_string(90001 + k) + "," + points[k * 500].x + "," + points[k * 500].y + ",999,TREE OAK 18\n";
  // The code is in small letters here while the filters say BLD and B?D, so the match must ignore
  // case.
  coded += "90010," + points[7].x + "," + points[7].y + ",998,bld CORNER\n";
  WriteFile(dir.File("coded.csv"), coded);
  ASSERT_EQ(Dtmgrid({"build", dir.File("ground.csv"), dir.File("ground.raf"), "--cell", "10", "--code", "GND"}).code, 0);
  // Different filters that leave the same ground points: plain codes, patterns with * and ?, and a
  // list of codes to keep. A code without a match only warns; the build still succeeds.
  const struct {
    std::vector<std::string> filter;
    std::string warned;  // empty: no warning
  } cases[] = {
      {{"--exclude-code", "TREE,BLD"}, ""},
      {{"--exclude-code", "tr*,B?D,TERE"}, "the code \"TERE\" to leave out matches no point"},
      {{"--code", "GND,GRD"}, "the code \"GRD\" to keep matches no point"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"build", dir.File("coded.csv"), dir.File("c.raf"), "--cell", "10"};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    const CliResult r = Dtmgrid(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.File("c.raf")), ReadFile(dir.File("ground.raf"))) << c.filter[1];
    // The counts are of the codes in the file, before filtering, so TREE and bld are listed
    // although they were left out, each in the spelling of the file. The line end in the text
    // makes sure nothing follows.
    EXPECT_NE(r.out.find("codes found: GND 2996, TREE 4, bld 1\n"), std::string::npos) << r.out;
    const std::string expected = c.warned.empty() ? "" : "dtmgrid: warning: " + c.warned;
    // This is the check that counts when no warning is expected, because the empty text searched
    // for next is found in any output.
    EXPECT_EQ(r.err.find("warning") != std::string::npos, !c.warned.empty()) << r.err;
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
  }
}

// A field book's export without a header reads as a coordinate file whose
// first line holds a word: the message says how to read it as a table.
TEST_F(SurveyInput, AHeaderlessTableReadAsCoordinatesNamesTheTableOptions) {
  WriteFile(dir.File("pnezd.txt"), Table("", ",", false, "PNEZD"));
  CliResult r = Dtmgrid({"build", dir.File("pnezd.txt"), dir.File("x.raf"), "--cell", "10"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("its first line holds the word \"GND\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--table --columns"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("x.raf")));
  // Taken at its word, it is the same survey.
  r = Dtmgrid({"build", dir.File("pnezd.txt"), dir.File("t.raf"), "--cell", "10", "--table", "--columns", "PNEZD"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(dir.File("t.raf")), reference);
  // A coordinate file that is only damaged further down gets no such hint.
  std::string damaged = ReadFile(kSample);
  // Puts an x at the start of the line after the first line end at or past byte 100, so the damage
  // is never on the first line.
  damaged.replace(damaged.find('\n', 100) + 1, 1, "x");
  WriteFile(dir.File("damaged.txt"), damaged);
  r = Dtmgrid({"build", dir.File("damaged.txt"), dir.File("x.raf"), "--cell", "10"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.find("--table"), std::string::npos) << r.err;
}

TEST_F(SurveyInput, DuplicatesAreReported) {
  std::string text = Table("Point,Easting,Northing,Elevation", ",", false, "PENZ");
  // Repeats the position of the fifth point, index 4, under another number and with its own
  // elevation.
  text += "9001," + points[4].x + "," + points[4].y + ",150.5\n";
  WriteFile(dir.File("dup.csv"), text);
  const CliResult r = Dtmgrid({"build", dir.File("dup.csv"), dir.File("d.raf"), "--cell", "10"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The report is expected to print the easting without trailing zeros, so they are cut from the
  // sample's text: 480123.450 would be looked for as 480123.45.
  EXPECT_NE(r.out.find("duplicates      1 point shares its easting and northing with another: points 5 and 9001 at " +
                       points[4].x.substr(0, points[4].x.find_last_not_of('0') + 1)),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace dtm::testing
