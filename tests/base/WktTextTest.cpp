// The look at WKT without GDAL: what passes for a coordinate system's text
// and what is named as wrong with it.
#include <gtest/gtest.h>

#include "base/WktText.h"
#include "support/TempDir.h"

namespace dtm {
namespace {

// Feeds texts to WktSyntaxProblem, which returns an empty string for text that passes and
// otherwise a sentence naming the first thing wrong, and then files to IsCrsFile, which answers
// yes or no. The check is one of form: keyword, brackets, quotes and permitted characters. The
// very short GEOGCS["x"] passes, so a pass does not mean that the coordinate system is complete.
TEST(WktText, TellsTheTextOfACoordinateSystemFromOthers) {
  struct Case {
    const char* what;
    std::string text;
    const char* problem;  // empty: it passes
  };
  // Both bracket styles pass, but a bracket must be closed by its own kind. A doubled quote inside
  // quotes stands for one quote and does not end the name, so "say ""hi""" is a single string.
  // White space around the whole text is allowed, other text after the last bracket is not.
  const Case cases[] = {
      {"WKT 1", "PROJCS[\"NZGD2000 / NZTM\",GEOGCS[\"NZGD2000\",DATUM[\"D\",SPHEROID[\"GRS 1980\",6378137,"
                "298.257222101]],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
                "PARAMETER[\"scale_factor\",0.9996],UNIT[\"metre\",1],AXIS[\"Easting\",EAST],"
                "AUTHORITY[\"EPSG\",\"2193\"]]\n",
       ""},
      {"WKT 2 in lower case, round brackets, quotes in quotes and a date",
       "  geogcrs(\"say \"\"hi\"\"\",DATUM(\"x\",ELLIPSOID(\"y\",1,2)),USAGE(SCOPE(\"s\"),"
       "BBOX(-90,-180,90,180)),ID(\"EPSG\",4326,CITATION(\"c\")),REMARK(\"2019-01-01T00:00:00Z\"))",
       ""},
      {"a byte-order mark first", "\xEF\xBB\xBF" "GEOGCS[\"x\"]", ""},
      {"names in UTF-8", "PROJCS[\"Réseau géodésique\"]", ""},
      {"no keyword", "garbage", "does not begin"},
      {"a keyword of no coordinate system", "DATUM[\"x\"]", "does not begin"},
      {"binary bytes", std::string("\x9c\x01PROJCS[", 9), "does not begin"},
      {"cut off", "PROJCS[\"NZGD2000\",GEOGCS[\"x\"", "ends before"},
      {"an open quote", "PROJCS[\"NZGD2000]", "quote"},
      {"brackets crossed", "PROJCS[\"x\",GEOGCS(\"y\"]]", "closed that was not opened"},
      {"more after the end", "PROJCS[\"x\"] junk", "more after"},
      {"a character WKT has only in quotes", "PROJCS[\"x\";1]", "only in quotes"},
      {"a control character in a name", std::string("PROJCS[\"x\x01\"]"), "control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string problem = WktSyntaxProblem(c.text);
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      // Only a part of the sentence is compared, which leaves its other words free to change.
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

TEST(WktText, ACoordinateSystemFileIsASmallFileOfWkt) {
  testing::TempDir dir;
  testing::WriteFile(dir.File("a.prj"), "\nPROJCS[\"x\",UNIT[\"metre\",1]]\n");
  // The content decides, not the extension: this file is called .prj as well.
  testing::WriteFile(dir.File("b.prj"), " 41 , 61 , 480000 , 4210000 , 10 , 10 , 146.66\n");
  // 2 << 20 is 2097152 blanks. Blanks at the end would not spoil the WKT, so the size is what gets
  // this file refused.
  testing::WriteFile(dir.File("big.prj"), "PROJCS[\"x\"]" + std::string(2 << 20, ' '));
  EXPECT_TRUE(IsCrsFile(dir.File("a.prj")));
  EXPECT_FALSE(IsCrsFile(dir.File("b.prj"))) << "a DTM text";
  EXPECT_FALSE(IsCrsFile(dir.File("big.prj"))) << "no .prj is that large";
  // A path that cannot be read as a file gives false, not an exception, so callers can ask about
  // any path.
  EXPECT_FALSE(IsCrsFile(dir.File("none.prj")));
  EXPECT_FALSE(IsCrsFile(dir.Path().string())) << "a folder";
}

}  // namespace
}  // namespace dtm
