// What every command prints for a person, run as a user runs them: numbers
// as a person writes them (0.5, 94), never the file-format text of the DTM
// and the database (.5, 94.), and sizes that say what they count.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "cli/CliRunner.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

// A survey over 6 x 4 units whose lowest point is exactly 94 and whose
// cell size below is 0.5: the figures the file-format text writes ".5" and
// "94." for.
std::string SmallSurvey() {
  std::string text = "1,0.3,0.2,94\n";
  int id = 2;
  for (int i = 0; i < 15; ++i)
    for (int j = 0; j < 10; ++j) {
      const double x = 0.2 + i * 0.4 + 0.05 * ((i * 7 + j * 3) % 5), y = 0.1 + j * 0.4 + 0.03 * ((i + j) % 4);
      const double z = 94.3 + 0.25 * std::sin(x) * std::cos(y) + 0.2 * x / 6;
      text += std::to_string(id++) + "," + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) + "\n";
    }
  return text + "0,0,0,0\n";
}

// Every place in `text` where a number is written as no person writes it:
// a point with no digit before it (".5", "-.5") or none after it ("94.").
// File names are kept free of digits before a dot so that none is one.
std::vector<std::string> FileFormatNumbers(const std::string& text) {
  static const std::regex kBarePoint(R"((^|[^0-9A-Za-z_/.])-?\.[0-9]+)"), kTrailingPoint(R"([0-9]+\.([^0-9A-Za-z]|$))");
  std::vector<std::string> found;
  for (const std::regex* re : {&kBarePoint, &kTrailingPoint})
    for (auto it = std::sregex_iterator(text.begin(), text.end(), *re); it != std::sregex_iterator(); ++it)
      found.push_back(it->str());
  return found;
}

// A size "A x B" is a square block of cells, or a picture said to be width
// x height; a grid's is "R rows x C columns".
std::vector<std::string> UnsaidSizes(const std::string& text) {
  static const std::regex kSize(R"(([0-9]+) x ([0-9]+)( pixels \(width x height\))?)");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kSize); it != std::sregex_iterator(); ++it)
    if ((*it)[1] != (*it)[2] && !(*it)[3].matched) found.push_back(it->str());
  return found;
}

TEST(SummaryWords, EveryCommandWritesNumbersAndSizesAsAPersonDoes) {
  TempDir dir;
  const std::string survey = dir.File("survey.txt"), db = dir.File("site.raf"), dtm = dir.File("site.dtm");
  WriteFile(survey, SmallSurvey());
  struct Row {
    const char* what;
    std::vector<std::string> args;
  };
  const std::vector<Row> rows{
      {"build", {"build", survey, db, "--cell", "0.5", "--crs", "EPSG:2193"}},
      {"info", {"info", db}},
      {"build without a coordinate system", {"build", survey, dir.File("bare.raf"), "--cell", "0.5"}},
      {"info without one", {"info", dir.File("bare.raf")}},
      {"grid", {"grid", db, dtm, "--block", "6"}},
      {"grid of a band", {"grid", db, "--rows", "1:4", "--part", dir.File("north.part")}},
      {"grid of the other band", {"grid", db, "--rows", "5:9", "--part", dir.File("south.part")}},
      {"merge", {"merge", dir.File("north.part"), dir.File("south.part"), dir.File("merged.dtm")}},
      {"dtm", {"dtm", survey, dir.File("one.dtm"), "--cell", "0.25", "--raster", dir.File("one.asc"), "--quality",
               dir.File("quality.tif")}},
      {"export", {"export", dtm, dir.File("site.tif"), "--db", db}},
      {"export without --db", {"export", dtm, dir.File("plain.tif")}},
      {"contours", {"contours", dtm, dir.File("lines.gpkg"), "--interval", "0.1", "--db", db}},
      {"render", {"render", dtm, dir.File("site.png"), "--db", db}},
      {"render of the quality map", {"render", dir.File("quality.tif"), dir.File("quality.png"), "--band", "2"}},
      {"validate", {"validate", db, "--cell", "0.25,0.5", "--exponent", "2"}},
      {"plan", {"plan", db, "--jobs", "2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const CliResult r = RunDtmgrid(CliMode::Binary, row.args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(r.out.empty());
    for (const std::string* text : {&r.out, &r.err}) {
      EXPECT_EQ(FileFormatNumbers(*text), std::vector<std::string>()) << *text;
      EXPECT_EQ(UnsaidSizes(*text), std::vector<std::string>()) << *text;
    }
  }
  // The figures that gave ".5" and "94." before, as a person writes them.
  const CliResult info = RunDtmgrid(CliMode::Binary, {"info", db});
  EXPECT_NE(info.out.find("grid cell size  0.5\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Zmin            94\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("coordinates     EPSG:2193\n"), std::string::npos) << info.out;
}

}  // namespace
}  // namespace dtm::testing
