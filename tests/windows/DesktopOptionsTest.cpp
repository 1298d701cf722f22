// The desktop program's choices beyond its own windows, level with the
// command line: codes to keep or leave out in the table dialog, the
// coordinate system of a build, the search block of the grid run, and the
// status lines that say how a build or a run ended. Each gives the bytes
// the command line gives for the same answers.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "gis/Crs.h"
#include "windows/DtmView.h"
#include "windows/TableDialog.h"
#include "windows/ValidationDialog.h"

namespace dtm::testing {
namespace {

// Runs the command line with `arguments` (each quoted); its exit code, and
// its output in `log`.
int RunCommandLine(const TempDir& dir, const std::vector<std::string>& arguments, std::string& log) {
  // The single quotes stop the shell from expanding the * of TREE* and from splitting paths at
  // blanks, so an argument must not contain a single quote itself.
  std::string command = "'" + std::string(DTM_BINARY_DIR) + "/bin/dtmgrid'";
  for (const std::string& a : arguments) command += " '" + a + "'";
  const std::string logFile = dir.File("cli.log");
  // Standard error is joined after standard output is redirected, so both reach the log that a
  // failing assertion prints.
  command += " >'" + logFile + "' 2>&1";
  // On POSIX this is a wait status and not the bare exit code; compare it with 0 and with nothing
  // else.
  const int status = std::system(command.c_str());
  log = ReadFile(logFile);
  return status;
}

// Lets a test leave out its comparison with the command line when that program was not built
// beside it.
bool HaveCommandLine() { return std::filesystem::exists(std::string(DTM_BINARY_DIR) + "/bin/dtmgrid"); }

// Fourteen points under a header with a code column whose descriptions
// carry attribute text after the code, as field books write them.
std::string CodedTable() {
  std::string text = "Pt,E,N,H,Code\n";
  // By first word, and with "tree" counted as TREE, these are 10 GND, 3 TREE and 1 BLD; the counts
  // expected by the tests below rest on this list.
  const char* codes[] = {"GND", "GND", "TREE OAK 18", "GND", "BLD CORNER", "GND", "GND",
                         "TREE", "GND", "GND", "tree ash 9", "GND", "GND", "GND"};
  // The multipliers share no factor with 90 and 60, so no two points coincide. For i = 3 the line
  // is 104,5021.25,3039.5,110.75,GND: 111 % 90 = 21, 159 % 60 = 39 and 21 % 11 = 10.
  for (int i = 0; i < 14; ++i)
    text += std::to_string(101 + i) + "," + std::to_string(5000 + (i * 37) % 90) + ".25," +
            std::to_string(3000 + (i * 53) % 60) + ".5," + std::to_string(100 + (i * 7) % 11) + ".75," + codes[i] +
            "\n";
  return text;
}

// Chooses the coded table (returned), window.raf and window.dtm in `s`, and
// answers the table dialog with `answer`.
std::string ChooseCodedTable(Session& s, const TempDir& dir, std::function<int(TableDialog&)> answer) {
  const std::string table = dir.File("field.csv");
  WriteFile(table, CodedTable());
  s.ChooseFiles(table, dir.File("window.raf"), dir.File("window.dtm"));
  // The answer is queued here and runs when the build opens the dialog, so whatever it captures by
  // reference must live until then. It is copied into the lambda because the parameter is gone by
  // that time. The cast throws if another kind of dialog comes first.
  s.dialogs.Then([answer](QDialog& dialog) { return answer(dynamic_cast<TableDialog&>(dialog)); });
  return table;
}

TEST(DesktopOptions, TheTableDialogsCodesBuildTheCommandLinesDatabase) {
  if (!HaveCommandLine()) GTEST_SKIP() << "no command line built";
  // keep and drop are typed into the dialog, and cli holds the options that should lead to the
  // same database.
  struct Case {
    const char* what;
    const char* keep;
    const char* drop;
    std::vector<std::string> cli;
  };
  // The second case has a blank after the comma in the dialog but none on the command line; both
  // must be read as the same two codes. The first two cases should keep the 10 GND points, the
  // third 13.
  const std::vector<Case> cases = {
      {"codes to keep", "GND", "", {"--code", "GND"}},
      {"codes to leave out, with a wildcard", "", "TREE*, BLD", {"--exclude-code", "TREE*,BLD"}},
      {"both", "GND,TREE", "BLD", {"--code", "GND,TREE", "--exclude-code", "BLD"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    const std::string db = dir.File("window.raf");
    std::string found;
    const std::string table = ChooseCodedTable(s, dir, [&](TableDialog& t) {
      found = t.CodesFound->text().toStdString();
      t.KeepCodes->setText(QString::fromUtf8(c.keep));
      t.DropCodes->setText(QString::fromUtf8(c.drop));
      return int(QDialog::Accepted);
    });
    // The cell size is asked for after the table dialog, so its answer is queued second. It has to
    // equal the --cell given to the command line below.
    s.dialogs.Type("10");
    s.form1->Db1->trigger();
    ASSERT_TRUE(s.dialogs.Messages().empty()) << s.dialogs.Messages()[0].toStdString();
    // Every code the column holds, by its first word, most frequent first.
    EXPECT_NE(found.find("Codes found: GND 10, TREE 3, BLD 1."), std::string::npos) << found;

    std::vector<std::string> arguments = {"build", table, dir.File("cli.raf"), "--cell", "10"};
    arguments.insert(arguments.end(), c.cli.begin(), c.cli.end());
    std::string log;
    ASSERT_EQ(RunCommandLine(dir, arguments, log), 0) << log;
    // Compared inside EXPECT_TRUE so that a difference does not print two binary files into the
    // test log.
    EXPECT_TRUE(ReadFile(db) == ReadFile(dir.File("cli.raf")));
    EXPECT_LT(s.state.PointCount, 14) << "points were left out";
    // The status line says what was built and what the reader reported.
    const std::string status = s.form1->StatusText().toStdString();
    // Finding the text at position 0 means that the status starts with it; what follows the last
    // comma is left open. With 10 points kept it reads "10 points, 4 left out by code, ".
    EXPECT_EQ(status.rfind("Built " + db + ": " + std::to_string(s.state.PointCount) + " points, " +
                               std::to_string(14 - s.state.PointCount) + " left out by code, ",
                           0),
              0u)
        << status;
  }
}

TEST(DesktopOptions, ACodeThatMatchesNoPointIsNamedInABoxAndTheStatusLineListsTheCodesFound) {
  TempDir dir;
  Session s;
  ChooseCodedTable(s, dir, [](TableDialog& t) {
    // TRE has no wildcard and so does not take the TREE points. BLD takes its one point, which
    // leaves 14 - 1 = 13, and the unmatched code is reported without stopping the build.
    t.DropCodes->setText("TRE,BLD");
    return int(QDialog::Accepted);
  });
  s.dialogs.Type("10");
  s.form1->Db1->trigger();
  ASSERT_TRUE(s.state.Flags.DbLoaded());
  EXPECT_EQ(s.state.PointCount, 13);
  ASSERT_EQ(s.dialogs.Messages().size(), 1u);
  const std::string box = s.dialogs.Messages()[0].toStdString();
  EXPECT_EQ(box.rfind("The code \"TRE\" to leave out matches no point", 0), 0u) << box;
  const std::string status = s.form1->StatusText().toStdString();
  EXPECT_NE(status.find("codes found: GND 10, TREE 3, BLD 1"), std::string::npos) << status;
}

TEST(DesktopOptions, CodesWithoutACodeColumnKeepOkFromReadingTheTable) {
  TempDir dir;
  Session s;
  ChooseCodedTable(s, dir, [](TableDialog& t) {
    t.ChooseColumn(TableDialog::kCode, 0);
    EXPECT_EQ(t.CodesFound->text().toStdString(),
              "Choose the column of the code to keep or leave out points by their codes.");
    // A missing code column alone does not block OK; it does so once a code has been typed that
    // would need the column.
    EXPECT_TRUE(t.Buttons->button(QDialogButtonBox::Ok)->isEnabled());
    t.DropCodes->setText("TREE");
    EXPECT_FALSE(t.Buttons->button(QDialogButtonBox::Ok)->isEnabled());
    EXPECT_EQ(t.Note->text().toStdString(), "Choose the column of the code to keep or leave out points by their codes.");
    return int(QDialog::Rejected);
  });
  // Rejecting the dialog ends the build before the cell size is asked for, so no answer is queued
  // for it.
  s.form1->Db1->trigger();
  EXPECT_FALSE(s.state.Flags.DbLoaded());
}

TEST(DesktopOptions, ACoordinateSystemGivenIsKeptBesideTheDatabaseAndNamesTheUnits) {
  TempDir dir;
  const std::string ascii = dir.File("survey.txt"), db = dir.File("survey.raf"), dtm = dir.File("survey.dtm");
  WriteFile(ascii, SurveyText(40));
  Session s;
  s.platform.OverrideScreenTwips(QSizeF(28800, 16200));
  // A text GDAL cannot read is refused at once, and changes nothing.
  s.dialogs.Type("EPSG:999999999");
  s.form1->Sv1->trigger();
  ASSERT_EQ(s.dialogs.Messages().size(), 1u);
  EXPECT_TRUE(s.form1->CoordinateSystem().empty());
  // The blanks around the text must be gone from what the window keeps.
  s.dialogs.Type(" EPSG:2193 ");
  s.form1->Sv1->trigger();
  EXPECT_EQ(s.form1->CoordinateSystem(), "EPSG:2193");
  s.Build(ascii, db, dtm, "12.5");
  ASSERT_TRUE(s.state.Flags.DbLoaded());
  // The one message is still the refusal from above: the build added none.
  ASSERT_EQ(s.dialogs.Messages().size(), 1u);
  ASSERT_TRUE(std::filesystem::exists(db + ".prj"));
  EXPECT_EQ(CrsAuthorityCode(ReadDatabaseCrs(db)), "EPSG:2193");
  // The label shows the bare file name, whereas StatusText() in the tests above gives the full
  // path. With no codes chosen, nothing is said of points left out.
  EXPECT_EQ(s.form1->Status->text().toStdString(),
            "Built survey.raf: 40 points, " + std::to_string(s.state.Nr) + " x " + std::to_string(s.state.Nc) +
                " nodes, EPSG:2193.");

  // A condition and not a skip, because the checks of the view further down do not need the
  // command line.
  if (HaveCommandLine()) {
    std::string log;
    ASSERT_EQ(RunCommandLine(dir, {"build", ascii, dir.File("cli.raf"), "--cell", "12.5", "--crs", "EPSG:2193"}, log),
              0)
        << log;
    EXPECT_TRUE(ReadFile(db) == ReadFile(dir.File("cli.raf")));
    EXPECT_TRUE(ReadFile(db + ".prj") == ReadFile(dir.File("cli.raf.prj")));
  }

  Form2& f = s.OpenGridWindow();
  s.dialogs.Type("-1");
  f.Dtm1->trigger();
  s.form1->Dv1->trigger();
  ASSERT_NE(s.form1->DtmViewWindow(), nullptr);
  // The unit comes from the coordinate system: EPSG:2193 is measured in metres.
  EXPECT_EQ(s.form1->DtmViewWindow()->Legend()->Heading(), "Elevation (m)");

  // "none" builds without one again.
  s.dialogs.Type("none");
  s.form1->Sv1->trigger();
  EXPECT_TRUE(s.form1->CoordinateSystem().empty());
}

using SearchBlockTest = BuiltSession;

TEST_F(SearchBlockTest, AnswersOutsideTheBlocksAreRefusedAndLeaveItAsItWas) {
  Form2& f = s.OpenGridWindow();
  struct Case {
    const char* answer;
    int32_t expected;
    bool refused;
  };
  // Each case starts from the block that the one before it left, so the order counts. The four
  // refusals leave the 6 of the first case, and the empty answer, a cancelled box, leaves 8
  // without a message.
  const std::vector<Case> cases = {{"6", 6, false}, {"5", 6, true},   {"6x", 6, true}, {"66", 6, true},
                                   {"0", 6, true},  {" 8 ", 8, false}, {"", 8, false},  {"2", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Messages() must count this case's boxes and not those of earlier cases.
    s.dialogs.seen.clear();
    s.dialogs.Type(c.answer);
    f.Sb1->trigger();
    EXPECT_EQ(s.state.SearchBlock, c.expected);
    EXPECT_EQ(s.dialogs.Messages().size(), c.refused ? 1u : 0u);
  }
}

TEST_F(SearchBlockTest, Block6WritesTheCommandLinesGridAndSaysSoInTheStatusLine) {
  Form2& f = s.OpenGridWindow();
  s.dialogs.Type("6");
  f.Sb1->trigger();
  s.dialogs.Type("-1");
  f.Dtm1->trigger();
  ASSERT_TRUE(s.dialogs.Messages().empty());
  const std::string status = f.StatusText().toStdString();
  // The exponent 2 is what the run used after the answer -1; the command line below gets no
  // exponent and must still write the same bytes.
  EXPECT_EQ(status.rfind("DTM written to " + dtm + ": " + std::to_string(s.state.Nr) + " x " +
                             std::to_string(s.state.Nc) + " nodes, exponent 2, 6 x 6 search block",
                         0),
            0u)
      << status;
  // Placed after the status checks, so that those run even where no command line was built.
  if (!HaveCommandLine()) GTEST_SKIP() << "no command line built";
  std::string log;
  ASSERT_EQ(RunCommandLine(dir, {"grid", db, dir.File("cli.dtm"), "--block", "6"}, log), 0) << log;
  EXPECT_TRUE(ReadFile(dtm) == ReadFile(dir.File("cli.dtm")));
  // Without --block the result has to differ; otherwise the equality above would also hold if both
  // programs ignored the block.
  ASSERT_EQ(RunCommandLine(dir, {"grid", db, dir.File("four.dtm")}, log), 0) << log;
  EXPECT_FALSE(ReadFile(dtm) == ReadFile(dir.File("four.dtm"))) << "the block changes the grid of this survey";
}

TEST_F(SearchBlockTest, ARunThatFailsSaysSoInTheStatusLine) {
  Form2& f = s.OpenGridWindow();
  // A DTM file in a folder that is not there: the run fails and says so.
  s.dialogs.Choose(dir.File("missing/survey.dtm"));
  // Choosing the path is not expected to fail by itself; the missing folder shows when the run
  // tries to write.
  s.form1->ff3->trigger();
  s.dialogs.Type("-1");
  f.Dtm1->trigger();
  EXPECT_FALSE(s.dialogs.Messages().empty());
  EXPECT_EQ(f.StatusText().toStdString(), "Create Grid did not finish; no DTM was written.");
}

TEST_F(SearchBlockTest, CrossValidationSearchesTheWindowsBlock) {
  // Sets the block in the state directly, without the menu, and makes a new dialog that must name
  // it in its introduction, for example "2 x 2".
  auto estimated = [&](int32_t block) {
    s.state.SearchBlock = block;
    ValidationDialog dialog(s.state, s.platform, s.form1.get());
    dialog.Exponents->setText("2");
    dialog.Validate();
    EXPECT_TRUE(s.dialogs.Messages().empty());
    EXPECT_NE(dialog.Intro->text().toStdString().find(std::to_string(block) + " x " + std::to_string(block)),
              std::string::npos);
    // One exponent was typed, so the first entry is the one for it; at() throws if the validation
    // gave no figures.
    return dialog.Figures().at(0).estimated;
  };
  // A wider block finds neighbours for more of the points, so more of them can be estimated. The
  // two calls may run in either order, since each sets its own block.
  EXPECT_LT(estimated(2), estimated(8));
}

}  // namespace
}  // namespace dtm::testing
