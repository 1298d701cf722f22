// Slips in a survey that used to pass without a word: a point numbered 0
// before the end of a coordinate file (the rest of the survey unread), and
// a few points far off the rest (a typing error that blows up the grid).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CliRunner.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

// `count` points over a 600 x 400 m site, one a line; `far` gives the
// index of a point moved 5 000 km east (0: none), `zeroAt` the index after
// which a group numbered 0 stands (0: none).
std::string Site(int count, int far = 0, int zeroAt = 0, const char* lineEnd = "\n") {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    const double x = (i == far ? 5512000.0 : 512000.0) + (i * 37 % 600), y = 4210000.0 + (i * 53 % 400);
    text += std::to_string(i) + "," + std::to_string(x) + "," + std::to_string(y) + "," +
            std::to_string(100 + i % 17) + lineEnd;
    if (i == zeroAt) text += std::string("0,512300,4210200,0") + lineEnd;
  }
  return text + "0,0,0,0" + lineEnd;
}

TEST(SurveySlips, APointNumberedZeroBeforeTheEndSaysWhatWasLeftUnread) {
  const struct {
    const char* what;
    std::string text;
    std::string note;  // empty: none
  } cases[] = {
      {"terminator at the end", Site(50), ""},
      {"blank lines after the terminator", Site(50) + "\n  \n\t\n", ""},
      {"a zero in the middle", Site(50, 0, 20), "ends its list at line 21 with a point numbered 0; the 31 lines"},
      {"with CR LF", Site(50, 0, 20, "\r\n"), "ends its list at line 21 with a point numbered 0; the 31 lines"},
      {"one line after it", Site(50, 0, 50), "ends its list at line 51 with a point numbered 0; the 1 line after"},
      // Large enough to be read in slices side by side.
      {"a large file", Site(200000, 0, 1000), "ends its list at line 1001 with a point numbered 0; the 199001 lines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir.File("s.txt"), c.text);
    const CliResult r = Dtmgrid({"build", dir.File("s.txt"), dir.File("s.raf"), "--cell", "10"});
    EXPECT_EQ(r.code, 0) << r.err;
    if (c.note.empty()) {
      EXPECT_EQ(r.err.find("note:"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    }
  }
}

TEST(SurveySlips, PointsFarOffTheRestAreNamedBeforeTheGridIsWritten) {
  TempDir dir;
  WriteFile(dir.File("typo.txt"), Site(3000, 1234));
  const CliResult r = Dtmgrid({"dtm", dir.File("typo.txt"), dir.File("typo.dtm"), "--cell", "10", "--max-nodes",
                               "100000"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("1 point lies far off the rest of the survey and makes the grid 41 rows x 500007 columns "
                       "instead of about 41 rows x 61 columns: point 1234 at 5512058, 4210202"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("more than the 100000 that --max-nodes allows"), std::string::npos) << r.err;

  // A survey of two sites far apart is no slip; neither is a plain one.
  std::string twoSites = Site(3000);
  twoSites.erase(twoSites.rfind("0,0,0,0"));
  for (int i = 1; i <= 3000; ++i)
    twoSites += std::to_string(5000 + i) + "," + std::to_string(900000 + i % 500) + "," +
                std::to_string(4210000 + i % 300) + ",120\n";
  twoSites += "0,0,0,0\n";
  for (const std::string& text : {Site(3000), twoSites}) {
    WriteFile(dir.File("ok.txt"), text);
    const CliResult ok = Dtmgrid({"build", dir.File("ok.txt"), dir.File("ok.raf"), "--cell", "50"});
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(ok.err.find("far off"), std::string::npos) << ok.err;
  }
}

}  // namespace
}  // namespace dtm::testing
