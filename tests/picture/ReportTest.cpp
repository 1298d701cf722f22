// dtmgrid report: the document of a survey in HTML and PDF, with the
// figures dtm and validate print, its pictures inside, and clear refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliRunner.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

// Runs dtmgrid commands through Dtmgrid and judges the report file they leave behind. Where
// another command prints the same figures, the test runs that command on the same survey and looks
// for its output lines word for word in the HTML, with LineStarting picking the line by its first
// words. The PDF is checked only by its raw bytes, and the refusals by exit code, message and what
// is left on disk. Each test works in a TempDir of its own and checks the exit code of a
// successful run before it reads the result.
const std::string kSampleSurvey = DTM_SOURCE_DIR "/data/sample-survey.txt";

// The line of `text` that starts with `start`, or "".
std::string LineStarting(const std::string& text, const std::string& start) {
  std::istringstream lines(text);
  // rfind with position 0 can match only at the start of the line, so a word in the middle of a
  // line does not count. The first matching line wins.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(start, 0) == 0) return line;
  return {};
}

TEST(ReportTest, HtmlHoldsTheFiguresOfDtmAndValidateAndNothingFromElsewhere) {
  TempDir dir;
  const std::string out = dir.File("site.html");
  const CliResult made = Dtmgrid({"report", kSampleSurvey, "--out", out});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string html = ReadFile(out);

  // The report above was given no --cell, while dtm and validate are told to use the proposed one.
  // Matching lines therefore also pin the report's default cell size to the proposed size.
  const CliResult dtm = Dtmgrid({"dtm", kSampleSurvey, dir.File("s.dtm"), "--cell", "proposed", "--quiet"});
  ASSERT_EQ(dtm.code, 0) << dtm.err;
  const CliResult validate = Dtmgrid({"validate", kSampleSurvey, "--cell", "proposed", "--quiet"});
  ASSERT_EQ(validate.code, 0) << validate.err;
  for (const char* start : {"grid size", "elevations", "empty blocks", "points"}) {
    const std::string line = LineStarting(dtm.out, start);
    // Must come before the search: an empty string is found at position 0 of any text, so a line
    // that dtm no longer prints would otherwise pass unnoticed.
    ASSERT_FALSE(line.empty()) << start;
    EXPECT_NE(html.find(line), std::string::npos) << line;
  }
  const std::string recommended = LineStarting(validate.out, "recommended:");
  ASSERT_FALSE(recommended.empty());
  EXPECT_NE(html.find(recommended), std::string::npos);
  // The validation table's largest error (0.4018 at point 883) heads the residuals.
  EXPECT_NE(html.find("Ten largest residuals</h2>\n<table>\n<tr><th>name</th><th>code</th><th>in file</th>"
                      "<th>easting</th><th>northing</th><th>elevation</th><th>estimate</th><th>residual</th></tr>\n"
                      "<tr><td>883</td>"),
            std::string::npos);

  for (const char* heading : {"Inputs", "Point database", "Grid", "Relief", "Quality", "Cross-validation",
                              "Ten largest residuals", "Program"})
    EXPECT_NE(html.find(std::string("<h2>") + heading + "</h2>"), std::string::npos) << heading;
  EXPECT_NE(html.find("dtmgrid 0."), std::string::npos);
  EXPECT_EQ(html.find("Volumes and control check"), std::string::npos);  // not asked for
  EXPECT_NE(html.find("command line: dtmgrid report " + kSampleSurvey + " --out " + out), std::string::npos);

  // Two pictures, each inside the file, and no address outside it.
  int pictures = 0;
  for (size_t at = html.find("src="); at != std::string::npos; at = html.find("src=", at + 1)) {
    // The 27 characters compared are the whole prefix, from src= to the comma before the picture
    // data.
    EXPECT_EQ(html.compare(at, 27, "src=\"data:image/png;base64,"), 0);
    ++pictures;
  }
  EXPECT_EQ(pictures, 2);
  // Searches the whole file, picture data included. Base64 has no colon, so the pictures cannot
  // match by chance.
  EXPECT_EQ(html.find("http:"), std::string::npos);
  EXPECT_EQ(html.find("https:"), std::string::npos);
  EXPECT_EQ(html.find("href="), std::string::npos);
}

TEST(ReportTest, ResidualsKeepTheSurveysNamesAndCodes) {
  TempDir dir;
  std::ostringstream table;
  table << "name,x,y,z,code\n";
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) {
      // The other points lie on a tilted plane. At i = 6, j = 6 the plane gives 100 + 0.6 + 0.3 =
      // 100.9 and the file says 105.9, so this point, which would have been P78, should have the
      // largest residual.
      const bool blunder = i == 6 && j == 6;
      if (blunder) table << "SPIKE";
      else table << 'P' << i * 12 + j;
      table << ',' << j * 10 << ',' << i * 10 << ',' << (100 + 0.1 * i + 0.05 * j + (blunder ? 5 : 0)) << ',' << (blunder ? "TREE" : "GND")
            << '\n';
    }
  WriteFile(dir.File("named.csv"), table.str());
  const CliResult made = Dtmgrid({"report", dir.File("named.csv"), "--cell", "10", "--out", dir.File("r.html")});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string html = ReadFile(dir.File("r.html"));
  // The end of the header row is part of the search text, so SPIKE must be the first row of its
  // table, not just present.
  EXPECT_NE(html.find("</th></tr>\n<tr><td>SPIKE</td><td>TREE</td><td>"), std::string::npos);
}

TEST(ReportTest, VolumesAndControlCheckAreThoseVolumePrints) {
  TempDir dir;
  WriteFile(dir.File("ctrl.txt"), "1,480100,4210100,148.0\n2,480300,4210200,150.0\n0,0,0,0\n");
  const CliResult made = Dtmgrid({"report", kSampleSurvey, "--cell", "10", "--level", "150", "--control",
                                  dir.File("ctrl.txt"), "--out", dir.File("r.html")});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string html = ReadFile(dir.File("r.html"));
  // volume reads a DTM and a database, so this run has to come first and write both. Its cell size
  // must equal the report's, or the figures would differ.
  ASSERT_EQ(Dtmgrid({"dtm", kSampleSurvey, dir.File("s.dtm"), "--cell", "10", "--db", dir.File("s.raf"), "--quiet"})
                .code,
            0);
  const CliResult volume = Dtmgrid({"volume", dir.File("s.dtm"), "--db", dir.File("s.raf"), "--level", "150",
                                    "--control", dir.File("ctrl.txt"), "--quiet"});
  ASSERT_EQ(volume.code, 0) << volume.err;
  EXPECT_NE(html.find("<h2>Volumes and control check</h2>"), std::string::npos);
  for (const char* start : {"total", "RMSE", "accuracy 95 %", "largest"}) {
    const std::string line = LineStarting(volume.out, start);
    ASSERT_FALSE(line.empty()) << start;
    EXPECT_NE(html.find(line), std::string::npos) << line;
  }
}

TEST(ReportTest, PdfIsAPdfOfAFewPages) {
  TempDir dir;
  const std::string out = dir.File("site.pdf");
  const CliResult made = Dtmgrid({"report", kSampleSurvey, "--out", out});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string pdf = ReadFile(out);
  ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
  EXPECT_NE(pdf.find("%%EOF"), std::string::npos);
  int pages = 0;
  // The search text is also the start of "/Type /Pages", the page tree node, so those hits are
  // left out: one tree node and three pages give four hits and a count of 3.
  for (size_t at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1))
    if (pdf.compare(at, 12, "/Type /Pages") != 0) ++pages;
  EXPECT_GE(pages, 2);
  EXPECT_LE(pages, 8);
}

TEST(ReportTest, RefusesWhatItCannotWriteAndLeavesNothing) {
  TempDir dir;
  struct Case {
    std::string name, out, message;
  };
  const std::vector<Case> cases{
      {"unknown extension", dir.File("report.docx"), "must end in .html or .pdf"},
      {"no extension", dir.File("report"), "must end in .html or .pdf"},
      {"missing folder", dir.File("nowhere/report.html"), "nowhere"},
  };
  for (const Case& c : cases) {
    // The survey is a good one, so the output path alone has to cause the refusal.
    const CliResult r = Dtmgrid({"report", kSampleSurvey, "--out", c.out});
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(std::filesystem::exists(c.out)) << c.name;
  }
  // Looks at the whole folder, since a temporary file under another name would escape the check of
  // c.out. The survey lies outside this folder, so nothing belongs here.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  // An option handed to dtm that dtm refuses: its reason, on one line.
  const CliResult method = Dtmgrid({"report", kSampleSurvey, "--method", "bogus", "--out", dir.File("r.html")});
  EXPECT_EQ(method.code, 1);
  EXPECT_NE(method.err.find("the report stopped while building the database and the grid: --method: bogus"),
            std::string::npos)
      << method.err;
  // Looks for a backslash followed by the letter n, the escaped form of a line break, not for a
  // real one.
  EXPECT_EQ(method.err.find("\\n"), std::string::npos) << method.err;
  // A survey that is not there is named before any work.
  const CliResult missing = Dtmgrid({"report", dir.File("absent.txt"), "--out", dir.File("r.html")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("absent.txt"), std::string::npos) << missing.err;
  // The run with the bogus method had the same output path, so this covers both refusals.
  EXPECT_FALSE(std::filesystem::exists(dir.File("r.html")));
}

}  // namespace
}  // namespace dtm::testing
