// dtmgrid validate: the table, the report and residuals files read back
// and checked against each other, the same figures from a database and
// from its survey, and the refusals, which leave old files as they were.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "cli/CliRunner.h"
#include "gis/Crs.h"
#include "base/SafeFile.h"
#include "support/LasFile.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

// The fields of a line; a field in double quotes may hold the separator
// and doubled quotes.
std::vector<std::string> SplitLine(const std::string& line, char by = ',') {
  // Starts with one empty field that the characters are added to, so a separator at the end still
  // leaves a field behind it: "a," gives "a" and "".
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // This test has to come before the one for a single quote, which would otherwise close the
    // field at the first of the two. Inside quotes, "a""b" gives a"b; the second quote is skipped
    // by moving i on.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      // The quotes switch the state and are not kept, so "BLD, CORNER" in quotes comes out as the
      // one field BLD, CORNER.
      quoted = !quoted;
    } else if (c == by && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  // Without this an empty line would count as one empty field rather than none.
  if (line.empty()) fields.clear();
  return fields;
}

// A CSV file as rows of named fields.
std::vector<std::map<std::string, std::string>> ReadCsv(const std::string& text) {
  // The text is cut at line ends before quotes are looked at, so a quoted field must not hold a
  // line break.
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> names = SplitLine(line);
  std::vector<std::map<std::string, std::string>> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> fields = SplitLine(line);
    EXPECT_EQ(fields.size(), names.size()) << line;
    std::map<std::string, std::string> row;
    // Stops at the shorter of the two lists: a line of the wrong length is already reported as a
    // failure above, and reading on must not run past either vector.
    for (size_t i = 0; i < names.size() && i < fields.size(); ++i) row[names[i]] = fields[i];
    rows.push_back(row);
  }
  return rows;
}

// The rows of the JSON report: each object's "name": value pairs as texts.
std::vector<std::map<std::string, std::string>> ReadJsonRows(const std::string& text) {
  std::vector<std::map<std::string, std::string>> rows;
  // The search for objects begins behind this key, so braces earlier in the report are not taken
  // for rows.
  size_t at = text.find("\"rows\"");
  EXPECT_NE(at, std::string::npos);
  while ((at = text.find('{', at + 1)) != std::string::npos) {
    // The first closing brace ends the row, which holds only for flat objects: no nested object
    // and no brace inside a text.
    const size_t end = text.find('}', at);
    std::map<std::string, std::string> row;
    // Splitting by the CSV rules keeps a comma inside a quoted text from cutting a pair in two,
    // and already takes the quotes away.
    for (const std::string& pair : SplitLine(text.substr(at + 1, end - at - 1))) {
      // Only the first colon divides name from value, so a text such as "cell 1: estimates 6 of 67
      // points" stays whole as the value of passed_over.
      const size_t colon = pair.find(':');
      auto trim = [](std::string s) {
        // A text of nothing but spaces and quotes becomes empty here: the first erase removes it
        // all, and the second then starts at npos + 1, which is 0. Line breaks are not trimmed, so
        // a row is expected on one line. A bare null and the text "null" both come out as null.
        s.erase(0, s.find_first_not_of(" \""));
        s.erase(s.find_last_not_of(" \"") + 1);
        return s;
      };
      row[trim(pair.substr(0, colon))] = trim(pair.substr(colon + 1));
    }
    rows.push_back(row);
    at = end;
  }
  return rows;
}

// Throws on an empty text, so fields that may be empty, such as the estimate of a point without
// one, are tested before they get here.
double Number(const std::string& text) { return std::stod(text); }

class Validate : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture for each test, so every test writes its survey into a folder of
  // its own and can count or replace files there without disturbing the others.
  void SetUp() override { WriteFile(coords, MakeSurvey(600, 11)); }
  TempDir dir;
  // Declared after dir because its initializer calls dir.File, and members are initialized in the
  // order of their declaration.
  std::string coords = dir.File("points.txt");
};

TEST_F(Validate, TheTableTheReportsAndTheResidualsAgree) {
  const std::string csv = dir.File("report.csv"), json = dir.File("report.json"), residuals = dir.File("res.csv");
  // Two cells and the exponents 1, 2 and 3 make six rows. This run names three threads and the
  // JSON run below names none, so comparing their tables also compares the two ways of running.
  CliResult r = Dtmgrid({"validate", coords, "--cell", "2,4", "--exponent", "1:3", "--report", csv,
                         "--residuals", residuals, "--threads", "3"});
  ASSERT_EQ(r.code, 0) << r.err;
  CliResult j = Dtmgrid({"validate", coords, "--cell", "2,4", "--exponent", "1:3", "--report", json});
  ASSERT_EQ(j.code, 0) << j.err;
  // One thread count or another: the same table.
  EXPECT_EQ(r.out, j.out);

  std::vector<std::map<std::string, std::string>> rows = ReadCsv(ReadFile(csv)), jsonRows = ReadJsonRows(ReadFile(json));
  ASSERT_EQ(rows.size(), 6u);
  ASSERT_EQ(jsonRows.size(), 6u);
  // The search below replaces this only for a strictly lower RMSE, so of equal rows the first
  // stays the best.
  size_t best = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    // The cell changes slowest: rows 0 to 2 are cell 2 and rows 3 to 5 are cell 4, each with
    // exponents 1 to 3. Row 4, for instance, is cell 4 with exponent 4 % 3 + 1 = 2.
    EXPECT_EQ(rows[i]["cell"], i < 3 ? "2" : "4");
    EXPECT_EQ(rows[i]["exponent"], std::to_string(i % 3 + 1));
    // Compared as numbers because the two formats may spell a value differently, yet exactly, so
    // both reports must write enough digits to read back as the same double.
    for (const char* name : {"cell", "exponent", "estimated", "not_estimated", "mean_error", "mean_absolute_error",
                             "rmse", "largest_error", "largest_error_point", "r_squared"})
      EXPECT_EQ(Number(rows[i][name]), Number(jsonRows[i][name])) << name;
    EXPECT_EQ(jsonRows[i]["recommended"], rows[i]["recommended"] == "1" ? "true" : "false");
    if (Number(rows[i]["rmse"]) < Number(rows[best]["rmse"])) best = i;
    // Each row shows in the table with its RMSE to four decimals.
    char rmse[32];
    std::snprintf(rmse, sizeof rmse, "%.4f", Number(rows[i]["rmse"]));
    EXPECT_NE(r.out.find(rmse), std::string::npos) << rmse;
  }
  // The lowest RMSE decides alone only while no row is passed over for estimating too few points;
  // the sparse survey further down covers the other case.
  EXPECT_EQ(rows[best]["recommended"], "1");
  EXPECT_NE(r.out.find("recommended: exponent " + rows[best]["exponent"] + ", cell " + rows[best]["cell"]),
            std::string::npos)
      << r.out;

  // The residuals are the recommended row's: their figures are its figures.
  std::vector<std::map<std::string, std::string>> points = ReadCsv(ReadFile(residuals));
  ASSERT_FALSE(points.empty());
  // The largest error starts below zero so that even a residual of exactly 0 names a point. The
  // strict comparison in the loop keeps the first point among equal errors, and the report has to
  // name that same one.
  double sum = 0, squares = 0, largest = -1;
  int64_t estimated = 0;
  std::string largestPoint;
  for (auto& p : points) {
    // A point that could not be estimated still has its line, with both fields empty. It is left
    // out of the sums but counts towards the total of points below.
    if (p["estimate"].empty()) {
      EXPECT_EQ(p["residual"], "");
      continue;
    }
    const double residual = Number(p["residual"]);
    // The sign is estimate minus elevation, so a positive residual means the surface lies above
    // the point. Exact equality asks that all three values are written with their full digits.
    EXPECT_EQ(residual, Number(p["estimate"]) - Number(p["elevation"]));
    ++estimated;
    sum += residual;
    squares += residual * residual;
    if (std::fabs(residual) > largest) {
      largest = std::fabs(residual);
      largestPoint = p["point"];
    }
  }
  // Estimated and not estimated points together make up the whole file, so no point may be dropped
  // from it silently.
  EXPECT_EQ(static_cast<int64_t>(points.size()),
            Number(rows[best]["estimated"]) + Number(rows[best]["not_estimated"]));
  EXPECT_EQ(estimated, Number(rows[best]["estimated"]));
  // The sums may be added up in another order than the program's, which can change the last
  // digits, hence a tolerance here and for the RMSE. The largest error is picked and not summed,
  // so it is compared exactly.
  EXPECT_NEAR(sum / estimated, Number(rows[best]["mean_error"]), 1e-12);
  EXPECT_NEAR(std::sqrt(squares / estimated), Number(rows[best]["rmse"]), 1e-12);
  EXPECT_EQ(largest, Number(rows[best]["largest_error"]));
  EXPECT_EQ(largestPoint, rows[best]["largest_error_point"]);
}

TEST_F(Validate, ADatabaseGivesTheFiguresOfItsSurvey) {
  const std::string db = dir.File("points.raf"), fromDb = dir.File("db.csv"), fromSurvey = dir.File("survey.csv");
  // The cell size is given once, at building. Validating the database then names none and takes it
  // from there, while the run on the survey has to name 3 to be comparable.
  ASSERT_EQ(Dtmgrid({"build", coords, db, "--cell", "3"}).code, 0);
  CliResult a = Dtmgrid({"validate", db, "--exponent", "0,2,-1", "--report", fromDb});
  ASSERT_EQ(a.code, 0) << a.err;
  CliResult b = Dtmgrid({"validate", coords, "--cell", "3", "--exponent", "0,2,-1", "--report", fromSurvey});
  ASSERT_EQ(b.code, 0) << b.err;
  // The files are compared as text, so the order of the rows and the spelling of the numbers have
  // to agree as well as the values.
  EXPECT_EQ(ReadFile(fromDb), ReadFile(fromSurvey));
  // A cell list rebuilds grids from the database's points.
  CliResult c = Dtmgrid({"validate", db, "--cell", "3,6", "--exponent", "2"});
  ASSERT_EQ(c.code, 0) << c.err;
  // The dot does not match a line break, so the row for cell 6 must directly follow the one for
  // cell 3. The 4 between cell and exponent appears although no --block was given.
  EXPECT_TRUE(std::regex_search(c.out, std::regex("\n +3 +4 +2 .*\n +6 +4 +2 "))) << c.out;
}

TEST_F(Validate, BlocksAndDecimalExponentsAreComparedRowByRow) {
  const std::string csv = dir.File("report.csv");
  // The exponents run from 1 to 2 in steps of 0.5, which gives 1, 1.5 and 2; with two blocks that
  // is six rows, the block changing slowest.
  CliResult r = Dtmgrid({"validate", coords, "--cell", "2", "--block", "4,8", "--exponent", "1:2:0.5", "--report", csv});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto rows = ReadCsv(ReadFile(csv));
  ASSERT_EQ(rows.size(), 6u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"4", "1"}, {"4", "1.5"}, {"4", "2"}, {"8", "1"}, {"8", "1.5"}, {"8", "2"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].at("block"), expected[i].first);
    EXPECT_EQ(rows[i].at("exponent"), expected[i].second);
  }
  // Each row's figures are those of validating its block and exponent alone.
  for (size_t i : {1u, 5u}) {
    // Rows 1 and 5 are block 4 with exponent 1.5 and block 8 with exponent 2, so the pair differs
    // in both settings and includes a fractional exponent.
    const std::string alone = dir.File("alone.csv");
    ASSERT_EQ(Dtmgrid({"validate", coords, "--cell", "2", "--block", expected[i].first, "--exponent",
                       expected[i].second, "--report", alone})
                  .code,
              0);
    auto row = ReadCsv(ReadFile(alone)).at(0);
    // A copy, because the mark is erased from it and rows is const. The recommendation depends on
    // the other rows in the run, so a row on its own may carry a different mark; everything else
    // has to match.
    auto want = rows[i];
    row.erase("recommended");
    want.erase("recommended");
    EXPECT_EQ(row, want) << "block " << expected[i].first << ", exponent " << expected[i].second;
  }
  // At 2 m cells on this survey the wider block reaches points the 4 x 4
  // one cannot, so the blocks give different figures.
  EXPECT_NE(rows[0].at("rmse"), rows[3].at("rmse"));
  EXPECT_NE(r.out.find("  block  "), std::string::npos) << r.out;
}

// Points 10 apart, with three twins half a unit from a point: a 1 or 2
// unit cell estimates only the twins, with tiny errors, and leaves much of
// its grid empty.
std::string SparseSurveyWithTwins() {
  std::string text;
  int id = 1;
  auto add = [&](double x, double y) {
    // The surface is smooth: over half a unit eastwards it changes by at most about 5 / 17 * 0.5 =
    // 0.15, which is why a twin is estimated so closely. The height is rounded to hundredths.
    const double z = std::round((100 + 5 * std::sin(x / 17) + 3 * std::cos(y / 13)) * 100) / 100;
    text += std::to_string(id++) + "," + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) + "\n";
  };
  // Gives the points 1 to 64; the twins below follow as 65 to 67.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) add(i * 10.0, j * 10.0);
  // Each twin lies half a unit east of a point of the grid: (1, 1) is the point at 10,10 and gets
  // a twin at 10.5,10.
  for (auto [i, j] : {std::pair{1, 1}, {3, 4}, {5, 2}}) add(i * 10.0 + 0.5, j * 10.0);
  // A point numbered 0 ends the list and is not part of the survey.
  return text + "0,0,0,0\n";
}

TEST_F(Validate, ACellThatEstimatesFewPointsIsPassedOverForItsSmallErrors) {
  const std::string survey = dir.File("ts.txt"), csv = dir.File("r.csv"), json = dir.File("r.json");
  WriteFile(survey, SparseSurveyWithTwins());
  // Rows come by cell and then by block: 0 and 1 are cell 1, 2 and 3 are cell 2, and 4 and 5 are
  // cell 10, with block 4 before block 6 in each pair.
  CliResult r = Dtmgrid({"validate", survey, "--cell", "1,2,10", "--block", "4,6", "--exponent", "2", "--report", csv});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(Dtmgrid({"validate", survey, "--cell", "1,2,10", "--block", "4,6", "--exponent", "2", "--report", json})
                .code,
            0);
  const auto rows = ReadCsv(ReadFile(csv)), jsonRows = ReadJsonRows(ReadFile(json));
  ASSERT_EQ(rows.size(), 6u);
  ASSERT_EQ(jsonRows.size(), 6u);
  // The fine cells have the lowest RMSE, on 6 of 67 points.
  EXPECT_LT(Number(rows[0].at("rmse")), Number(rows[4].at("rmse")));
  // Three twins and the three points beside them: each of a pair can be estimated from the other.
  EXPECT_EQ(rows[0].at("estimated"), "6");
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    // Row 4 is cell 10 with block 4. It wins over row 0 in spite of a higher RMSE, because the
    // four rows of the fine cells are out of the running.
    EXPECT_EQ(rows[i].at("recommended"), i == 4 ? "1" : "0");
    EXPECT_EQ(rows[i].at("passed_over").empty(), i >= 4) << rows[i].at("passed_over");
    // One division of two whole numbers gives the same double on both sides, so no tolerance is
    // needed.
    EXPECT_EQ(Number(rows[i].at("estimated_share")),
              Number(rows[i].at("estimated")) / (Number(rows[i].at("estimated")) + Number(rows[i].at("not_estimated"))));
    for (const char* name : {"estimated_share", "nodes", "empty_nodes", "empty_share"})
      EXPECT_EQ(Number(rows[i].at(name)), Number(jsonRows[i].at(name))) << name;
    // The JSON report says null where the CSV field is empty; the reader above has already turned
    // null into text.
    EXPECT_EQ(jsonRows[i].at("passed_over") == "null", rows[i].at("passed_over").empty());
  }
  // The empty nodes are those a grid run of the cell and block leaves empty.
  for (size_t i : {0u, 2u, 3u}) {
    // Rows 0, 2 and 3 cover both fine cells and both blocks. The grid file is written over each
    // time, as only the printed count is used.
    CliResult grid = Dtmgrid({"dtm", survey, dir.File("g.dtm"), "--cell", rows[i].at("cell"), "--block",
                              rows[i].at("block")});
    ASSERT_EQ(grid.code, 0) << grid.err;
    const std::string empty = rows[i].at("empty_nodes");
    EXPECT_NE(grid.out.find("empty blocks    " + empty + " nodes"), std::string::npos)
        << "row " << i << ": " << empty << "\n" << grid.out;
  }
  // 6 / 67 is 8.96 %, shown as 9.0 %. Cell 10 estimates all 67 points, and 99 % of that is 66.3,
  // so a single point missed would already be too many here.
  EXPECT_NE(r.out.find("passed over: cell 1: estimates 6 of 67 points (9.0 %), fewer than 99 % of the 100 % cell 10 "
                       "estimates\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("passed over: cell 10"), std::string::npos) << r.out;
  char rmse[32];
  std::snprintf(rmse, sizeof rmse, "%.4f", Number(rows[4].at("rmse")));
  EXPECT_NE(r.out.find("recommended: exponent 2, cell 10 (lowest RMSE " + std::string(rmse) + " of the rows that"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("estimated %  empty nodes %"))) << r.out;
}

TEST_F(Validate, APointAloneIsNotEstimated) {
  const std::string lonely = dir.File("lonely.txt"), residuals = dir.File("res.csv");
  // Points 2 and 3 lie half a unit apart and have only each other in reach, so each is given the
  // other's height: 22 - 20 = 2 and 20 - 22 = -2. Point 1 is more than 100 units away from both
  // and gets empty fields.
  WriteFile(lonely, "1,0,0,10\n2,100,100,20\n3,100.5,100,22\n0,0,0,0\n");
  CliResult r = Dtmgrid({"validate", lonely, "--cell", "1", "--exponent", "2", "--residuals", residuals});
  ASSERT_EQ(r.code, 0) << r.err;
  // In the database's order; a coordinate file's point is named by its
  // number and placed by its turn in the file.
  EXPECT_EQ(ReadFile(residuals),
            "point,easting,northing,elevation,estimate,residual,name,code,in_file\n"
            "2,100,100,20,22,2,2,,2\n3,100.5,100,22,20,-2,3,,3\n1,0,0,10,,,1,,1\n");
}

// A residual's point as the survey has it: name, code and place in the file.
struct Identity {
  // The place in the file is kept as text, as the CSV gives it; the number read from the
  // GeoPackage is turned into text to be compared.
  std::string name, code, inFile;
  bool operator==(const Identity&) const = default;
};

// By "easting,northing".
std::map<std::string, Identity> IdentitiesByPlace(const std::string& csv) {
  // The keys are the coordinates as the CSV spells them. Two points at one place would share an
  // entry and the later would win, so the surveys used here keep at most one point for each place.
  std::map<std::string, Identity> out;
  for (auto& row : ReadCsv(ReadFile(csv)))
    out[row["easting"] + "," + row["northing"]] = {row["name"], row["code"], row["in_file"]};
  return out;
}

TEST_F(Validate, ResidualsKeepThePointsNameCodeAndPlaceInTheFile) {
  // Names that are not numbers get running numbers in the database; a
  // code with a comma in quotes; a blank line and a header shift the lines.
  const std::string table = dir.File("ts.csv"), las = dir.File("cloud.las");
  WriteFile(table,
            "Point,East,North,Elev,Code\n"
            "R2410,0,0,10,TREE OAK 18\n"
            "\n"
            "BM1,4,0,11,\"BLD, CORNER\"\n"
            "17,0,4,12,GND\n"
            "P-9,4,4,13,\n"
            "R2411,2,2,12.5,GND\n");
  const std::map<std::string, Identity> tableWants = {{"0,0", {"R2410", "TREE OAK 18", "2"}},
                                                      {"4,0", {"BM1", "BLD, CORNER", "4"}},
                                                      {"0,4", {"17", "GND", "5"}},
                                                      {"4,4", {"P-9", "", "6"}},
                                                      {"2,2", {"R2411", "GND", "7"}}};
  // LAS records 1 to 6 with class 2 kept: records 2, 4, 5 and 6, numbered
  // 1 to 4 in the database.
  WriteLasFile(las,
               {{0, 0, 1000, 7}, {0, 0, 1000, 2}, {100, 0, 1100, 1}, {400, 0, 1100, 2}, {0, 400, 1200, 2},
                {400, 400, 1300, 2}},
               0.01);
  // The stored coordinates are multiplied by 0.01, so 400 becomes 4. The class appears as the
  // code, and the name is empty. Records 1 and 2 share the place 0,0, but record 1 has class 7 and
  // is dropped, so the place in the file must be 2.
  const std::map<std::string, Identity> lasWants = {
      {"0,0", {"", "2", "2"}}, {"4,0", {"", "2", "4"}}, {"0,4", {"", "2", "5"}}, {"4,4", {"", "2", "6"}}};
  // A layer's point field and code field; its feature ids from 0.
  const std::string layer = dir.File("spots.geojson");
  WriteFile(layer,
            "{\"type\":\"FeatureCollection\",\"features\":["
            "{\"type\":\"Feature\",\"properties\":{\"point\":\"R2410\",\"code\":\"TREE OAK 18\"},"
            "\"geometry\":{\"type\":\"Point\",\"coordinates\":[0,0,10]}},"
            "{\"type\":\"Feature\",\"properties\":{\"point\":\"BM1\",\"code\":\"BLD\"},"
            "\"geometry\":{\"type\":\"Point\",\"coordinates\":[4,0,11]}},"
            "{\"type\":\"Feature\",\"properties\":{\"point\":\"P-9\"},"
            "\"geometry\":{\"type\":\"Point\",\"coordinates\":[2,2,12]}}]}");
  // The third feature has no code property, which has to come out as an empty code.
  const std::map<std::string, Identity> layerWants = {
      {"0,0", {"R2410", "TREE OAK 18", "0"}}, {"4,0", {"BM1", "BLD", "1"}}, {"2,2", {"P-9", "", "2"}}};
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // Points to one of the maps above, which outlive the cases.
    const std::map<std::string, Identity>* wants;
  } cases[] = {
      // Without a "crs" member the file is WGS 84 to a reader: --crs says
      // the survey's own.
      {"Layer", {"validate", layer, "--cell", "2", "--crs", "EPSG:2193"}, &layerWants},
      {"TableOneCell", {"validate", table, "--cell", "2"}, &tableWants},
      // Several cells: the recommended grid is made again for the residuals.
      {"TableTwoCells", {"validate", table, "--cell", "1,2"}, &tableWants},
      {"LasKeptClass", {"validate", las, "--cell", "2", "--class", "2"}, &lasWants},
      {"LasTwoCells", {"validate", las, "--cell", "1,2", "--class", "2"}, &lasWants},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string csv = dir.File(c.name + ".csv"), gpkg = dir.File(c.name + ".gpkg");
    std::vector<std::string> args = c.args;
    // The path goes in last so that the second run below can exchange it for the GeoPackage
    // through args.back().
    args.insert(args.end(), {"--residuals", csv});
    CliResult r = Dtmgrid(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::map<std::string, Identity> got = IdentitiesByPlace(csv);
    // With the sizes equal, finding every wanted place below also proves that there is no other
    // point.
    ASSERT_EQ(got.size(), c.wants->size());
    for (const auto& [place, want] : *c.wants) {
      ASSERT_TRUE(got.count(place)) << place;
      EXPECT_EQ(got.at(place), want) << "at " << place;
    }
    // The GeoPackage holds the same.
    args.back() = gpkg;
    ASSERT_EQ(Dtmgrid(args).code, 0);
    // GDAL can open nothing before its drivers are registered; calling this again in a later pass
    // is allowed.
    GDALAllRegister();
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(gpkg.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    ASSERT_TRUE(ds);
    // The layer belongs to the dataset and is valid only as long as ds is.
    OGRLayer* layer = ds->GetLayerByName("residuals");
    ASSERT_TRUE(layer);
    int checked = 0;
    for (auto& feature : *layer) {
      char place[64];
      const OGRPoint* at = feature->GetGeometryRef()->toPoint();
      // The %g format drops trailing zeros, so a point at 4.0, 0.0 gives "4,0", the spelling used
      // for the keys of the wanted maps.
      std::snprintf(place, sizeof place, "%g,%g", at->getX(), at->getY());
      const auto want = c.wants->find(place);
      // A feature at an unexpected place is skipped here; the count after the loop shows whether
      // every wanted point was met.
      if (want == c.wants->end()) continue;
      ++checked;
      EXPECT_EQ(feature->GetFieldAsString("name"), want->second.name);
      EXPECT_EQ(feature->GetFieldAsString("code"), want->second.code);
      EXPECT_EQ(std::to_string(feature->GetFieldAsInteger64("in_file")), want->second.inFile);
    }
    EXPECT_EQ(checked, static_cast<int>(c.wants->size()));
  }
}

TEST_F(Validate, TheGeoPackageHoldsTheResidualsOfTheCsv) {
  const std::string csv = dir.File("res.csv"), gpkg = dir.File("res.gpkg"), one = dir.File("one.txt");
  ASSERT_EQ(Dtmgrid({"validate", coords, "--cell", "3", "--residuals", csv}).code, 0);
  CliResult r = Dtmgrid({"validate", coords, "--cell", "3", "--residuals", gpkg, "--crs", "EPSG:2193"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::map<std::string, std::string>> points = ReadCsv(ReadFile(csv));
  {
    // The block closes the dataset before the file's bytes are read and before the failing run is
    // pointed at it.
    GDALAllRegister();
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(gpkg.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    ASSERT_TRUE(ds);
    OGRLayer* layer = ds->GetLayerByName("residuals");
    ASSERT_TRUE(layer);
    EXPECT_EQ(CrsAuthorityCode(CrsWktOf(layer->GetSpatialRef())), "EPSG:2193");
    // Must stop the test on a difference, since the loop takes one CSV row per feature and would
    // run past the end of points. It also relies on both files holding the points in the same
    // order.
    ASSERT_EQ(layer->GetFeatureCount(), static_cast<GIntBig>(points.size()));
    size_t i = 0;
    for (auto& feature : *layer) {
      std::map<std::string, std::string>& p = points[i++];
      const OGRPoint* at = feature->GetGeometryRef()->toPoint();
      EXPECT_EQ(at->getX(), Number(p["easting"]));
      EXPECT_EQ(at->getY(), Number(p["northing"]));
      EXPECT_EQ(feature->GetFieldAsInteger("point"), std::stoi(p["point"]));
      EXPECT_EQ(feature->GetFieldAsDouble("elevation"), Number(p["elevation"]));
      // Number throws on an empty field, so this comparison needs every point of the survey to be
      // estimated at cell 3.
      EXPECT_EQ(feature->GetFieldAsDouble("estimate"), Number(p["estimate"]));
      EXPECT_EQ(feature->GetFieldAsDouble("residual"), Number(p["residual"]));
    }
  }
  // A run that fails leaves the GeoPackage as it was.
  const std::string before = ReadFile(gpkg);
  // A single point leaves nothing to estimate it from, so the run is refused after naming an
  // existing GeoPackage as its output.
  WriteFile(one, "1,5,5,10\n0,0,0,0\n");
  EXPECT_EQ(Dtmgrid({"validate", one, "--cell", "1", "--residuals", gpkg}).code, 1);
  EXPECT_EQ(ReadFile(gpkg), before);
}

// Clears the injected write fault however the test ends.
struct WriteFault {
  explicit WriteFault(int64_t bytes) { SetWriteFaultAfterBytes(bytes); }
  ~WriteFault() { SetWriteFaultAfterBytes(-1); }
};

TEST_F(Validate, AWriteThatFailsLeavesBothOldFiles) {
  const std::string db = dir.File("points.raf"), report = dir.File("r.json"), residuals = dir.File("res.csv");
  ASSERT_EQ(Dtmgrid({"build", coords, db, "--cell", "3"}).code, 0);
  const std::vector<std::string> args = {"validate", db, "--report", report, "--residuals", residuals};
  // The size of a complete report, to fail first within it, then within
  // the residuals written after it.
  ASSERT_EQ(Dtmgrid(args).code, 0);
  const int64_t reportSize = static_cast<int64_t>(ReadFile(report).size());
  // The count of bytes runs on from one file to the next: 10 falls inside the report, and 10 more
  // than its size falls inside the residuals, when the report is already complete but must still
  // not replace the old one.
  for (int64_t after : {int64_t{10}, reportSize + 10}) {
    SCOPED_TRACE("failing after " + std::to_string(after) + " bytes");
    // Both old files are written before the fault is set, so their bytes do not count towards it,
    // and anew in each pass, as the complete run above left real results there.
    WriteFile(report, "old report\n");
    WriteFile(residuals, "old residuals\n");
    {
      // Lives only for this run, so the checks after the block work without the fault.
      WriteFault fault(after);
      CliResult r = Dtmgrid(args);
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFile(report), "old report\n");
    EXPECT_EQ(ReadFile(residuals), "old residuals\n");
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) ++files;
    EXPECT_EQ(files, 4u);  // the survey, the database, the two old files: nothing left behind
  }
}

TEST_F(Validate, RefusalsSayWhyAndLeaveOldFilesAlone) {
  const std::string report = dir.File("old.csv"), one = dir.File("one.txt");
  WriteFile(report, "an old report\n");
  WriteFile(one, "1,5,5,10\n0,0,0,0\n");
  // Exit code 2 goes with a --cell, --block or --exponent value that is refused, 1 with trouble
  // over files, the coordinate system or the survey itself. One bad item refuses a whole list: 4
  // is accepted as a block elsewhere, but "4,5" is not. "0:2000" would be 2001 exponents, above
  // the limit of 1000.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;
  } cases[] = {
      {{"validate", one, "--cell", "1"}, 1, "only 1 point"},
      {{"validate", coords, "--exponent", "1,,2"}, 2, "--exponent"},
      {{"validate", coords, "--exponent", "1:x"}, 2, "--exponent"},
      {{"validate", coords, "--exponent", "40000"}, 2, "--exponent"},
      {{"validate", coords, "--exponent", "3:1"}, 2, "runs backwards"},
      {{"validate", coords, "--exponent", "1:3:0"}, 2, "step"},
      {{"validate", coords, "--exponent", "0:2000"}, 2, "more than 1000"},
      {{"validate", coords, "--exponent", "inf"}, 2, "--exponent"},
      {{"validate", coords, "--block", "4,5"}, 2, "--block"},
      {{"validate", coords, "--block", "66"}, 2, "--block"},
      {{"validate", coords, "--block", ""}, 2, "--block"},
      {{"validate", coords, "--cell", "0"}, 2, "positive"},
      {{"validate", coords, "--cell", "5,-2"}, 2, "positive"},
      {{"validate", coords, "--cell", "5,abc"}, 2, "--cell"},
      {{"validate", coords, "--report", dir.File("missing/r.csv")}, 1, "missing"},
      {{"validate", coords, "--report", dir.File("r.txt")}, 1, ".csv or .json"},
      {{"validate", coords, "--report", coords}, 1, "itself"},
      {{"validate", coords, "--residuals", dir.Path().string()}, 1, "folder"},
      {{"validate", coords, "--residuals", dir.File("r.shp")}, 1, ".csv or .gpkg"},
      {{"validate", coords, "--residuals", dir.File("r.gpkg"), "--crs", "no such system"}, 1, "no such system"},
      {{"validate", dir.File("absent.txt")}, 1, "absent.txt"},
  };
  for (Case& c : cases) {
    // Taken before --report is added, so a failure is labelled with the case's own last argument
    // and not with the report's path.
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    // Cases without a report of their own are given the old one, so that the refused run had a
    // file it could have overwritten. The others keep their path, as that is what they are refused
    // for.
    if (std::find(c.args.begin(), c.args.end(), "--report") == c.args.end()) {
      c.args.push_back("--report");
      c.args.push_back(report);
    }
    CliResult r = Dtmgrid(c.args);
    // Expectations that let the test go on, so one wrong refusal does not hide the cases after it.
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(report), "an old report\n");
  }
}

}  // namespace
}  // namespace dtm::testing
