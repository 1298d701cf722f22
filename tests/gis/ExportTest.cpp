// dtmgrid export: a DTM text written as a raster, read back through GDAL:
// where the values sit, the values themselves, nodata from the database's
// empty blocks, and refusals that leave an old raster as it was.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CliRunner.h"
#include "grid/GridRun.h"
#include "base/Numbers.h"
#include "support/RunFlags.h"
#include "OpenedRaster.h"
#include "support/SurveyText.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

// Runs the dtmgrid program end to end and compares its rasters with figures taken from the DTM
// text itself. The fixture builds a database from the sample survey and grids it into a text; the
// tests export that text, or damaged and shifted copies of it. TextValues lists the expected
// numbers in the order the pixels are compared, row by row from the north-west, so one index means
// one node on both sides. Tests about holes build a second database from a survey with gaps.
// Refusal tests first put known bytes at the output path.
const std::string kSample = DTM_SOURCE_DIR "/data/sample-survey.txt";

using Raster = OpenedRaster;

// The values of a DTM text in node order, as the file spells them.
std::vector<double> TextValues(const std::string& text) {
  std::vector<double> values;
  // Skips the header line, whose fields are the grid's figures and not node values.
  size_t at = text.find('\n') + 1;
  std::string field;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    // Either separator closes a field, so a value is counted only once a comma or line end follows
    // it.
    if (c == ',' || c == '\n') {
      // A lone "." stands for zero in the text and is caught here, before ParseDecimal.
      values.push_back(field == "." ? 0.0 : ParseDecimal(field).value());
      field.clear();
    } else if (c != '\r') {
      field += c;
    }
  }
  return values;
}



// GoogleTest makes a new fixture for each test, so each has its own folder and files, and a failed
// ASSERT in SetUp keeps the test body from running.
class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    db = dir.File("sample.raf");
    dtm = dir.File("sample-dtm.txt");
    // On this survey a cell of 10 gives 61 columns by 41 rows, eastings 480000 to 480600 and
    // northings 4210000 to 4210400; the figures in the tests below depend on it.
    ASSERT_EQ(Dtmgrid({"build", kSample, db, "--cell", "10"}).code, 0);
    ASSERT_EQ(Dtmgrid({"grid", db, dtm}).code, 0);
    text = ReadFile(dtm);
  }
  TempDir dir;
  std::string db, dtm, text;
};

TEST_F(Export, TheRasterHoldsTheTextsValuesWithPixelsCentredOnTheNodes) {
  struct Case {
    const char* out;
    std::vector<std::string> options;
    // True where the pixels hold 32-bit values, so the expected number must be rounded the same
    // way.
    bool float32;
  };
  const std::vector<Case> cases = {
      {"sample.tif", {}, true},
      {"sample64.tif", {"--type", "Float64"}, false},
      {"sample.asc", {}, true},  // xllcenter is Xmin, which GDAL reads as Xmin - Dx/2 too
  };
  const std::vector<double> values = TextValues(text);
  ASSERT_EQ(values.size(), 41u * 61u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args = {"export", dtm, dir.File(c.out)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliResult r = Dtmgrid(args);
    ASSERT_EQ(r.code, 0) << r.err;
    Raster raster(dir.File(c.out));
    ASSERT_NE(raster.ds, nullptr);
    EXPECT_EQ(raster.ds->GetRasterXSize(), 61);
    EXPECT_EQ(raster.ds->GetRasterYSize(), 41);
    const std::array<double, 6> t = raster.Transform();
    // GDAL's origin is the outer corner of the north-west pixel, half a cell from the node: 480000
    // - 5 = 479995 east and 4210400 + 5 = 4210405 north. The row step t[5] is negative because
    // rows run southward.
    EXPECT_DOUBLE_EQ(t[0], 480000 - 10 / 2.0);
    EXPECT_DOUBLE_EQ(t[1], 10);
    EXPECT_DOUBLE_EQ(t[3], 4210400 + 10 / 2.0);
    EXPECT_DOUBLE_EQ(t[5], -10);
    const std::vector<double> pixels = raster.All();
    // Rounding the text's value through float allows an exact comparison; a value such as 0.1
    // would otherwise differ from its stored pixel.
    auto expected = [&](size_t i) { return c.float32 ? double(float(values[i])) : values[i]; };
    // The two corners are checked before the loop, so a raster written upside down is reported by
    // corner as well as by its first wrong node.
    EXPECT_EQ(pixels.front(), expected(0)) << "the north-west node";
    EXPECT_EQ(pixels.back(), expected(values.size() - 1)) << "the south-east node";
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(pixels[i], expected(i)) << "node " << i + 1;
  }
}

// Without --db nothing tells an empty node from ground at the lowest
// elevation: each command that reads a DTM text says so, and names --db.
TEST_F(Export, ADtmTextReadWithoutItsDatabaseSaysItsEmptyNodesAreNotKnown) {
  struct Case {
    std::string command, out;
  };
  for (const Case& c : {Case{"export", "o.tif"}, Case{"render", "o.png"}, Case{"contours", "o.gpkg"}}) {
    std::vector<std::string> args{c.command, dtm, dir.File(c.out)};
    if (c.command == "contours") args.insert(args.end(), {"--interval", "5"});
    const CliResult without = Dtmgrid(args);
    ASSERT_EQ(without.code, 0) << c.command << ": " << without.err;
    EXPECT_NE(without.out.find("empty nodes    not known"), std::string::npos) << c.command << ": " << without.out;
    EXPECT_NE(without.out.find("give --db DB"), std::string::npos) << c.command << ": " << without.out;
    // The same command runs again with only --db added, so the missing notice can be put down to
    // that option alone.
    args.insert(args.end(), {"--db", db});
    const CliResult with = Dtmgrid(args);
    ASSERT_EQ(with.code, 0) << c.command << ": " << with.err;
    EXPECT_EQ(with.out.find("not known"), std::string::npos) << c.command << ": " << with.out;
  }
}

TEST_F(Export, NodesTheDatabaseFindsWithoutAPointInTheirBlockAreNodata) {
  const std::string coords = dir.File("holed.txt"), holed = dir.File("holed.raf"), holedDtm = dir.File("holed-dtm.txt");
  WriteFile(coords, HoledLatticeSurvey());
  ASSERT_EQ(Dtmgrid({"build", coords, holed, "--cell", "1"}).code, 0);
  ASSERT_EQ(Dtmgrid({"grid", holed, holedDtm}).code, 0);
  const std::vector<uint8_t> flags = EmptyBlockFlagsOfDatabase(holed);
  const std::vector<double> values = TextValues(ReadFile(holedDtm));
  int64_t empty = 0;
  // Each flag is 0 or 1, so the sum is the number of empty nodes, which the command's report must
  // repeat.
  for (uint8_t f : flags) empty += f;
  // A survey without holes would let the nodata checks below pass without testing anything.
  ASSERT_GT(empty, 0);

  // The unusual nodata value -5 shows that the option reaches both the band's metadata and the
  // pixels, and Float64 lets the other nodes be compared exactly.
  const CliResult r = Dtmgrid({"export", holedDtm, dir.File("holed.tif"), "--db", holed, "--nodata", "-5",
                               "--type", "Float64"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("nodata          " + std::to_string(empty) + " nodes"), std::string::npos) << r.out;
  Raster raster(dir.File("holed.tif"));
  ASSERT_NE(raster.ds, nullptr);
  EXPECT_EQ(raster.ds->GetRasterBand(1)->GetNoDataValue(), -5);
  const std::vector<double> pixels = raster.All();
  ASSERT_EQ(pixels.size(), flags.size());
  for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], flags[i] ? -5 : values[i]) << "node " << i + 1;

  // Without the database every node keeps the text's value.
  ASSERT_EQ(Dtmgrid({"export", holedDtm, dir.File("plain.tif"), "--type", "Float64"}).code, 0);
  EXPECT_EQ(Raster(dir.File("plain.tif")).All(), values);
}

TEST_F(Export, AnotherSearchBlockMarksTheNodesThatRunLeftEmpty) {
  // The grid run's own raster and an export of its DTM text with the same
  // database and block have the same nodata, and the same values to the
  // text's hundredths.
  const std::string coords = dir.File("holed.txt"), holed = dir.File("holed.raf"), dtm = dir.File("holed-dtm.txt");
  // The local dtm hides the fixture's member of that name: this test works on the holed survey's
  // text.
  WriteFile(coords, HoledLatticeSurvey());
  ASSERT_EQ(Dtmgrid({"build", coords, holed, "--cell", "1"}).code, 0);
  std::vector<size_t> nodata;
  for (const char* block : {"4", "6"}) {
    SCOPED_TRACE(std::string("block ") + block);
    const std::string own = dir.File(std::string("own-") + block + ".tif");
    const std::string exported = dir.File(std::string("exported-") + block + ".tif");
    // Each pass grids again into the same DTM text, so the export that follows must use the block
    // that the text was just made with.
    ASSERT_EQ(Dtmgrid({"grid", holed, dtm, "--block", block, "--raster", own, "--type", "Float64"}).code, 0);
    const CliResult r = Dtmgrid({"export", dtm, exported, "--db", holed, "--block", block, "--type", "Float64"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<double> a = Raster(own).All(), b = Raster(exported).All();
    ASSERT_EQ(a.size(), b.size());
    const double none = Raster(own).ds->GetRasterBand(1)->GetNoDataValue();
    EXPECT_EQ(Raster(exported).ds->GetRasterBand(1)->GetNoDataValue(), none);
    size_t count = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      // Both rasters must agree on which nodes are holes before values are compared; a hole
      // against a value would otherwise show up only as a large difference.
      ASSERT_EQ(a[i] == none, b[i] == none) << "node " << i + 1;
      if (a[i] != none) {
        // Rounding to hundredths moves a value by at most 0.005; the extra 0.00001 leaves room for
        // floating-point error.
        ASSERT_NEAR(a[i], b[i], 0.00501) << "node " << i + 1;
      }
      count += a[i] == none;
    }
    nodata.push_back(count);
  }
  // Index 0 is block 4 and index 1 is block 6, following the order of the loop.
  EXPECT_GT(nodata[0], nodata[1]) << "the 6 x 6 block should reach into holes the 4 x 4 one leaves empty";
  // Some nodes must stay empty with the larger block too, or its pass would compare no nodata at
  // all.
  EXPECT_GT(nodata[1], 0u);
}

TEST_F(Export, ADatabaseOfAnotherGridIsRefusedNamingTheFigureAndTheOldRasterStays) {
  const std::string out = dir.File("keep.tif");
  WriteFile(out, "old raster bytes");
  const std::string finer = dir.File("finer.raf");
  // Half the cell over the same extent gives 600 / 5 + 1 = 121 columns and 400 / 5 + 1 = 81 rows,
  // the figures the messages must name.
  ASSERT_EQ(Dtmgrid({"build", kSample, finer, "--cell", "5"}).code, 0);
  std::string moved = text;
  // The old and new strings are both 8 characters long, and the spaces around the number make the
  // match a whole header field.
  moved.replace(moved.find(" 480000 "), 8, " 480001 ");
  WriteFile(dir.File("moved-dtm.txt"), moved);
  struct Case {
    std::string dtm, db, message;
  };
  // The first two cases are the same run, each looking for a different part of one message.
  const std::vector<Case> cases = {
      {dtm, finer, "Nr is 81 in the database and 41 in the DTM file; Nc is 121 in the database and 61"},
      {dtm, finer, "Dx is 5 in the database and 10 in the DTM file; Dy is 5 in the database and 10"},
      {dir.File("moved-dtm.txt"), db, "Xmin is 480000 in the database and 480001 in the DTM file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const CliResult r = Dtmgrid({"export", c.dtm, out, "--db", c.db});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("is not the grid of the DTM file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(out), "old raster bytes");
  }
}

TEST_F(Export, ADamagedDtmTextIsRefusedNamingTheLineAndTheOldRasterStays) {
  const std::string out = dir.File("keep.tif");
  WriteFile(out, "old raster bytes");
  // Cut after line 101 (the header and 100 lines of values), and a bad
  // value on line 200, after many rows have gone to the raster.
  size_t cut = 0;
  // Each step moves just past the next line end, so after 101 steps cut is the length of the first
  // 101 lines.
  for (int line = 0; line < 101; ++line) cut = text.find('\n', cut) + 1;
  WriteFile(dir.File("cut-dtm.txt"), text.substr(0, cut));
  std::string bad = text;
  size_t line200 = 0;
  for (int line = 0; line < 199; ++line) line200 = bad.find('\n', line200) + 1;
  // Only the field up to the first comma is replaced, so the line keeps its number of values.
  bad.replace(line200, bad.find(',', line200) - line200, "x1");
  WriteFile(dir.File("bad-dtm.txt"), bad);
  struct Case {
    std::string dtm, message;
  };
  const std::vector<Case> cases = {
      {dir.File("cut-dtm.txt"), "is cut short: it ends after line 101 with 1000 of the 2501 values"},
      {dir.File("bad-dtm.txt"), "line 200: value 1981 (row 33, column 29) \"x1\" is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const CliResult r = Dtmgrid({"export", c.dtm, out, "--db", db});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("the DTM file " + c.dtm), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(out), "old raster bytes");
    // A refused run must also leave no temporary file beside the output, so the whole folder is
    // searched for the ".tmp-" mark.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace dtm::testing
