// Whole sessions through the windows: building and opening, the grid run
// with its node view and step prompt, long work with its progress dialog,
// and the same DTM bytes as the engine and the command line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "WindowTestSupport.h"
#include "interactive/BuildDatabase.h"
#include "database/DatabaseBuilder.h"
#include "interactive/CreateGrid.h"
#include "interactive/Messages.h"
#include "base/Numbers.h"
#include "support/ScriptedPlatform.h"
#include "windows/PicturePanel.h"
#include "windows/Twips.h"

namespace dtm::testing {
namespace {

std::string LabelText(QLabel* label) { return label->text().toStdString(); }

TEST(Session, LabelsAfterBuildingAndAfterOpening) {
  TempDir dir;
  const std::string ascii = dir.File("survey.txt"), db = dir.File("survey.raf");
  WriteFile(ascii, SurveyText(40));
  // Declared outside the block, because the first session is gone when the second one compares its
  // labels with these.
  std::array<std::string, 4> extent;
  {
    Session s;
    s.Build(ascii, db, dir.File("out.txt"), "12.5");
    ASSERT_TRUE(s.dialogs.Messages().empty());
    ASSERT_TRUE(s.state.Flags.DbLoaded());
    const auto prompts = s.dialogs.Of(DialogSeen::Input);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_TRUE(prompts[0].text.startsWith(text::kCellPromptStart));
    EXPECT_TRUE(prompts[0].text.endsWith(text::kCellPromptEnd));
    EXPECT_EQ(LabelText(s.form1->Label7), " 12.5");
    const double figures[4] = {s.state.Xmin, s.state.Xmax, s.state.Ymin, s.state.Ymax};
    for (int i = 0; i < 4; ++i) {
      extent[static_cast<size_t>(i)] = LabelText(s.form1->Label9[static_cast<size_t>(i)]);
      EXPECT_EQ(extent[static_cast<size_t>(i)], NumberText(figures[i])) << i;
    }
    EXPECT_EQ(LabelText(s.form1->Label1), ascii);
    EXPECT_EQ(LabelText(s.form1->Label2), db);
  }
  // The program started again: the database opened keeps only the whole
  // part of the cell size.
  Session s;
  s.dialogs.Choose(db);
  s.form1->ff2->trigger();
  s.form1->Db2->trigger();
  EXPECT_TRUE(s.dialogs.Messages().empty());
  EXPECT_TRUE(s.state.Flags.DbLoaded());
  EXPECT_EQ(LabelText(s.form1->Label7), " 12");
  // Unlike the cell size, the extent must come back with the same text as after the build.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(LabelText(s.form1->Label9[static_cast<size_t>(i)]), extent[static_cast<size_t>(i)]);
  // And the grid window opens on it.
  s.platform.OverrideScreenTwips(QSizeF(28800, 16200));
  EXPECT_NO_THROW(s.OpenGridWindow());
}

TEST(Session, FailuresOfTheEngineAreShownInAMessageBox) {
  TempDir dir;
  const std::string ascii = dir.File("survey.txt"), db = dir.File("survey.raf");
  WriteFile(ascii, SurveyText(10));
  Session s;
  s.ChooseFiles(ascii, db, dir.File("out.txt"));
  // The text is no number, so the build must stop at the cell size and quote the answer in its
  // message.
  s.dialogs.Type("abc");
  s.form1->Db1->trigger();
  ASSERT_EQ(s.dialogs.Messages().size(), 1u);
  EXPECT_NE(s.dialogs.Messages()[0].indexOf("abc"), -1);
  EXPECT_FALSE(s.state.Flags.DbLoaded());
  EXPECT_EQ(LabelText(s.form1->Label7), "0");

  // A damaged database is reported once, in the engine's words.
  WriteFile(db, std::string(36, 'x'));
  // Emptied first, as the list still holds the message about the cell size and the count below
  // would be 2.
  s.dialogs.seen.clear();
  s.form1->Db2->trigger();
  EXPECT_EQ(s.dialogs.Messages().size(), 1u);
  EXPECT_FALSE(s.state.Flags.DbLoaded());
}

TEST(Session, AFileThatIsNoDatabaseIsNamedAfterTheProgramsOwnMessage) {
  TempDir dir;
  const std::string db = dir.File("notes.raf");
  WriteFile(db, "");
  Session s;
  s.dialogs.Choose(db);
  s.form1->ff2->trigger();
  s.form1->Db2->trigger();
  const auto messages = s.dialogs.Messages();
  // An empty file gives two boxes, the program's general message and then the engine's detail with
  // the path, while the damaged file in the test above gives one.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].toStdString(), text::kDatabaseEmpty);
  EXPECT_EQ(messages[1].toStdString(), "the file " + db + " is empty; it holds no point database");
  EXPECT_FALSE(s.state.Flags.DbLoaded());
}

TEST(Session, AGridRunWithoutADtmFileAsksForOneAndWritesNothing) {
  TempDir dir;
  const std::string ascii = dir.File("survey.txt"), db = dir.File("survey.raf");
  WriteFile(ascii, SurveyText(30));
  Session s;
  // Sets a fixed screen size for the window layout, whatever display runs the test: 28800 by 16200
  // twips are 1920 by 1080 pixels at 96 dpi.
  s.platform.OverrideScreenTwips(QSizeF(28800, 16200));
  // The two files are chosen one by one here, because ChooseFiles would also choose a DTM file.
  s.dialogs.Choose(ascii);
  s.form1->ff1->trigger();
  s.dialogs.Choose(db);
  s.form1->ff2->trigger();
  s.dialogs.Type("12.5");
  s.form1->Db1->trigger();
  Form2& f = s.OpenGridWindow();
  s.dialogs.seen.clear();
  f.Dtm1->trigger();
  ASSERT_EQ(s.dialogs.seen.size(), 1u) << "the message once, and no step prompt";
  EXPECT_EQ(s.dialogs.seen[0].text.toStdString(), text::kFirstChooseDtm);
  // The check for the DTM file must come before the drawing, so the panel has not been cleared
  // even once.
  EXPECT_EQ(f.Picture1->ClearCount(), 0);
  // The two entries are the survey and its database.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2) << "no file was written";
}

using GridRunTest = BuiltSession;

// The answer is read as a number and rounded, and -1 stops the prompting. The ties show the
// limits: -1.5 and -0.5 do not stop, as they round to -2 and 0, while -1.4 and -0.6 do. Text after
// a number is ignored, as in "-1abc", and an answer without a number lets the prompting go on.
TEST_F(GridRunTest, StepAnswersThatRoundToMinusOneStopThePrompting) {
  struct Case {
    const char* answer;
    bool stops;
  };
  const std::vector<Case> cases = {{"-1", true},    {"-1.4", true},  {"-0.6", true},  {"-1abc", true},
                                   {"-1.5", false}, {"-0.5", false}, {"", false},     {"abc", false},
                                   {"5", false},    {"99999", false}};
  Form2& f = s.OpenGridWindow();
  // Leaves room for two prompted nodes and a separate last one, which the count of clears below
  // depends on.
  ASSERT_GT(s.state.NodeCount, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("answer \"") + c.answer + "\"");
    s.dialogs.seen.clear();
    // The count runs on over the runs in this window, so each case measures the difference. An
    // answer that stops gives 1 prompt + 1 = 2 clears, one that does not gives 2 + 1 = 3.
    const int clearsBefore = f.Picture1->ClearCount();
    s.dialogs.Type(c.answer);
    // An answer that does not stop leads to a second prompt, which needs its own reply; for the
    // others this reply would stay unused in the script.
    if (!c.stops) s.dialogs.Type("-1");
    f.Dtm1->trigger();
    EXPECT_TRUE(s.dialogs.script.empty());
    const auto prompts = s.dialogs.Of(DialogSeen::Input);
    ASSERT_EQ(prompts.size(), c.stops ? 1u : 2u);
    for (const DialogSeen& p : prompts) {
      EXPECT_EQ(p.text.toStdString(), "Enter -1 to stop delay, Otherwise press <Enter>");
      EXPECT_EQ(p.title.toStdString(), "Drawing coefficient");
      EXPECT_EQ(p.position, f.screen()->geometry().topLeft() + TwipScale::Of(f.screen()).Point(100, 7500));
    }
    EXPECT_TRUE(s.dialogs.Messages().empty());
    // Once stopped, only the last node is drawn.
    EXPECT_EQ(f.Picture1->ClearCount() - clearsBefore, static_cast<int>(prompts.size()) + 1);
    // Stopping ends the prompts and the drawing, not the calculation, which still goes on to the
    // last node.
    EXPECT_EQ(s.state.NodeNumber, s.state.NodeCount);
    EXPECT_TRUE(std::filesystem::exists(dtm));
  }
}

// Five twelfths of 19182 by 12442 twips are 7992.5 and 5184.17, and each node's mark must stand
// there, wherever the node lies in the grid.
TEST_F(GridRunTest, TheNodeMarkStandsAtFiveTwelfthsOfThePanel) {
  Form2& f = s.OpenGridWindow();
  ASSERT_EQ(s.state.ViewWidth, 19182);
  ASSERT_EQ(s.state.ViewHeight, 12442);
  std::vector<QPointF> marks;
  std::vector<size_t> pointCounts, neighbourCounts;
  // Runs while the step prompt is open, when the panel and the state both still belong to the node
  // just drawn. The mark is the first point after the clear, so at(0) finds it.
  auto look = [&](QDialog& box) {
    marks.push_back(f.Picture1->PointsSinceClear().at(0));
    pointCounts.push_back(f.Picture1->PointsSinceClear().size());
    neighbourCounts.push_back(static_cast<size_t>(s.state.NeighbourCount));
    // The mark is stored before this test, so the first three prompts get an empty answer and the
    // fourth gets -1.
    qobject_cast<QInputDialog*>(&box)->setTextValue(marks.size() < 4 ? "" : "-1");
    return int(QDialog::Accepted);
  };
  for (int i = 0; i < 4; ++i) s.dialogs.Then(look);
  f.Dtm1->trigger();
  ASSERT_EQ(marks.size(), 4u);
  // The last node, drawn after the prompting stopped.
  marks.push_back(f.Picture1->PointsSinceClear().at(0));
  pointCounts.push_back(f.Picture1->PointsSinceClear().size());
  neighbourCounts.push_back(static_cast<size_t>(s.state.NeighbourCount));
  for (size_t i = 0; i < marks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(marks[i].x(), 7992.5, 0.01);
    EXPECT_NEAR(marks[i].y(), 5184.17, 0.01);
    EXPECT_EQ(pointCounts[i], neighbourCounts[i] + 1) << "the node and each gathered point";
  }
  EXPECT_EQ(LabelText(f.Label1), " Nr = " + NumberText(s.state.Nr) + " Nc = " + NumberText(s.state.Nc));

  // On the image: the node's circle, in (0, 0, 250), is centred on the mark.
  const QImage image = f.Picture1->Image();
  QRect blue;
  bool red = false;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Grows the bounding box of the node's circle pixel by pixel; uniting with the empty
      // starting rectangle gives just the first pixel.
      if (c == QColor(0, 0, 250)) blue |= QRect(x, y, 1, 1);
      if (c == QColor(250, 0, 0)) red = true;
    }
  ASSERT_TRUE(blue.isValid());
  const TwipScale scale = f.Picture1->Scale();
  // center() names a whole pixel, and adding 0.5 moves to its middle. At 96 dpi the mark lies at
  // about 532.8 across and 345.6 down.
  EXPECT_NEAR(blue.center().x() + 0.5, scale.PixelsX(7992.5), 1.5);
  EXPECT_NEAR(blue.center().y() + 0.5, scale.PixelsY(5184.17), 1.5);
  // At 96 dpi the diameter is 2 * 20 = 40 pixels; the tolerance leaves room for the pen and for
  // rounding.
  EXPECT_NEAR(blue.width(), 2 * scale.PixelsX(300), 2.5) << "a circle of 300 twips";
  EXPECT_EQ(red, s.state.NeighbourCount > 0) << "each point's circle in (250, 0, 0)";
}

TEST_F(GridRunTest, AWholeSessionWritesTheBytesOfTheEngineAndOfTheCommandLine) {
  // The grid's own block, and a larger one chosen with Search, Search block.
  for (const int32_t block : {4, 6}) {
    SCOPED_TRACE("block " + std::to_string(block));
    Form2& f = s.OpenGridWindow();
    // The answer to Map3 is the weight exponent, the same 3 that the engine and the command line
    // are given below.
    s.dialogs.Type("3");
    f.Map3->trigger();
    s.dialogs.Type(QString::number(block));
    f.Sb1->trigger();
    // Two answers that go on and one that stops. The reference run is given none of them, so they
    // must not influence the bytes.
    for (const char* answer : {"", "2", "-1"}) s.dialogs.Type(answer);
    f.Dtm1->trigger();
    ASSERT_TRUE(s.dialogs.Messages().empty());
    const std::string windowsDtm = ReadFile(dtm);
    // Without this, two empty results would compare as equal.
    ASSERT_FALSE(windowsDtm.empty());

    // The same input and answers straight through the engine.
    ProgramState ref;
    ref.LoadDefaults();
    ref.AsciiPath = ascii;
    ref.DbPath = dir.File("reference.raf");
    ref.DtmPath = dir.File("reference.img");
    // No file dialog runs for the reference state, so the flags that say its files are chosen are
    // raised by hand.
    ref.Flags.Raise(ReadyFlags::kAsciiChosen);
    ref.Flags.Raise(ReadyFlags::kDbChosen);
    ScriptedPlatform platform;
    platform.answers = {"12.5"};
    ASSERT_TRUE(BuildDatabase(ref, platform).ok);
    ref.WeightExponent = 3;
    GridOptions options;
    options.method = IdwMethod(ref.WeightExponent, block);
    ASSERT_TRUE(CreateGrid(ref, platform, options).ok);
    EXPECT_EQ(windowsDtm, ReadFile(ref.DtmPath));
    // The databases are compared as well, so a difference in the DTM can be traced to the build or
    // to the grid run.
    EXPECT_EQ(ReadFile(db), ReadFile(ref.DbPath));

    const std::string cli = std::string(DTM_BINARY_DIR) + "/bin/dtmgrid";
    if (!std::filesystem::exists(cli)) GTEST_SKIP() << "no command line built at " << cli;
    const std::string cliDtm = dir.File("cli.img");
    // The single quotes keep paths with spaces whole for the shell. Output and errors go to a log,
    // which the check below prints when the command fails.
    const std::string command = "'" + cli + "' dtm '" + ascii + "' '" + cliDtm + "' --cell 12.5 --exponent 3 --block " +
                                std::to_string(block) + " >'" + dir.File("cli.log") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir.File("cli.log"));
    EXPECT_EQ(windowsDtm, ReadFile(cliDtm));
  }
}

TEST_F(GridRunTest, WorkThatEndsWithinASecondShowsNoProgressDialog) {
  // The clock stands still, so no work seems to take time, however slow the machine is.
  qint64 now = 0;
  s.platform.SetClock([&] { return now; });
  int shown = 0;
  s.platform.OnProgressShown([&](QProgressDialog&) { ++shown; });
  Form2& f = s.OpenGridWindow();
  s.dialogs.Type("-1");
  f.Dtm1->trigger();
  EXPECT_EQ(shown, 0);
  EXPECT_TRUE(s.dialogs.Messages().empty());
}

TEST_F(GridRunTest, CancellingALongGridRunKeepsThePreviousDtmFile) {
  Form2& f = s.OpenGridWindow();
  s.dialogs.Type("-1");
  f.Dtm1->trigger();
  const std::string before = ReadFile(dtm);
  ASSERT_FALSE(before.empty());

  // Every look at the clock finds another 400 ms gone.
  qint64 now = 0;
  // Each reading adds 400 ms, so three readings after the first one 1200 ms seem to have passed,
  // more than the second for which no dialog is shown.
  s.platform.SetClock([&] { return now += 400; });
  int shown = 0;
  s.platform.OnProgressShown([&](QProgressDialog& dialog) {
    ++shown;
    EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal) << "no other command can start";
    EXPECT_TRUE(dialog.isVisible());
    auto* cancel = dialog.findChild<QPushButton*>();
    // ASSERT_NE leaves this handler with a plain return, so the handler must not return a value.
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text().toStdString(), "Cancel");
    // The click happens as the dialog appears, in the middle of the run, and takes the same way as
    // a user's click.
    cancel->click();
  });
  s.dialogs.seen.clear();
  // With the exponent unchanged a rerun would write the same bytes, and the comparison with the
  // old file would prove nothing.
  s.state.WeightExponent = 1;  // a run that would write other values
  s.dialogs.Type("-1");
  f.Dtm1->trigger();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(s.platform.ProgressDialog(), nullptr) << "gone when the command ends";
  ASSERT_EQ(s.dialogs.Messages().size(), 1u);
  EXPECT_EQ(s.dialogs.Messages()[0].toStdString(), text::kCancelled);
  EXPECT_EQ(ReadFile(dtm), before);

  // The next run is not cancelled by the last one.
  s.platform.SetClock([&] { return now; });
  s.dialogs.seen.clear();
  s.dialogs.Type("-1");
  f.Dtm1->trigger();
  EXPECT_TRUE(s.dialogs.Messages().empty());
  // The clock now stands still and the exponent is still 1, so the run completes and replaces the
  // file. This also shows that the cancelled run really had other values to write.
  EXPECT_NE(ReadFile(dtm), before);
}

TEST_F(GridRunTest, CancellingALongBuildKeepsThePreviousDatabase) {
  const std::string before = ReadFile(db);
  const int32_t nr = s.state.Nr;
  // Another survey and another cell size, so a database or label that took over anything from the
  // cancelled build would differ from the old one.
  const std::string otherAscii = dir.File("other.txt");
  WriteFile(otherAscii, SurveyText(300, 7, 900, 700));
  qint64 now = 0;
  s.platform.SetClock([&] { return now += 400; });
  int shown = 0;
  s.platform.OnProgressShown([&](QProgressDialog& dialog) {
    ++shown;
    dialog.cancel();
  });
  s.dialogs.Choose(otherAscii);
  s.form1->ff1->trigger();
  // Cleared after the file dialog, so that the messages counted below come from the build alone.
  s.dialogs.seen.clear();
  s.dialogs.Type("10");
  s.form1->Db1->trigger();
  EXPECT_GE(shown, 1);
  ASSERT_EQ(s.dialogs.Messages().size(), 1u);
  EXPECT_EQ(s.dialogs.Messages()[0].toStdString(), text::kCancelled);
  EXPECT_EQ(ReadFile(db), before);
  // Cancelling must leave the state in memory as it was too: grid size, label and loaded flag
  // still describe the database on disk.
  EXPECT_EQ(s.state.Nr, nr);
  EXPECT_EQ(LabelText(s.form1->Label7), " 12.5");
  EXPECT_TRUE(s.state.Flags.DbLoaded());
}

TEST_F(GridRunTest, APromptTakesOverFromTheProgressDialogOfTheWorkBeforeIt) {
  qint64 now = 0;
  // Any two readings lie 1500 ms apart, so the second one is already late enough for a progress
  // dialog.
  s.platform.SetClock([&] { return now += 1500; });
  std::vector<bool> shownAtPrompt;
  int shown = 0;
  s.platform.OnProgressShown([&](QProgressDialog&) { ++shown; });
  // The build reads the survey (long enough for a dialog), asks for the
  // cell size, and works on: the prompt stands alone on the screen.
  s.dialogs.Then([&](QDialog& box) {
    // Recorded while the prompt is open; after the command the progress dialog is gone in any
    // case, and a check there could not tell.
    shownAtPrompt.push_back(s.platform.ProgressDialog() != nullptr);
    qobject_cast<QInputDialog*>(&box)->setTextValue("12.5");
    return int(QDialog::Accepted);
  });
  const int shownBefore = shown;
  s.form1->Db1->trigger();
  EXPECT_TRUE(s.dialogs.Messages().empty());
  ASSERT_EQ(shownAtPrompt.size(), 1u);
  EXPECT_FALSE(shownAtPrompt[0]);
  // At least one dialog must have appeared, otherwise its absence at the prompt would mean
  // nothing.
  EXPECT_GE(shown - shownBefore, 1);
  EXPECT_EQ(s.platform.ProgressDialog(), nullptr);
  EXPECT_TRUE(s.state.Flags.DbLoaded());
}

// On Linux /proc/self/fd holds a link for each open descriptor of this process, and a file is open
// when one of them points to it. The paths are compared as written, so the argument must be
// absolute and free of symbolic links.
bool FileIsOpen(const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // A descriptor may close between the listing and this call; the error code then skips the
    // entry instead of throwing.
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target == std::filesystem::path(path)) return true;
  }
  return false;
}

TEST_F(GridRunTest, ExitClosesEveryFile) {
  Form2& f = s.OpenGridWindow();
  ASSERT_TRUE(s.state.Database);
  // Finding the file open here also shows that FileIsOpen can see it, which gives the negative
  // check after Exit its meaning.
  EXPECT_TRUE(FileIsOpen(db)) << "the database stays open until Exit";
  const size_t boxes = s.dialogs.seen.size();
  s.form1->ff4->trigger();
  EXPECT_TRUE(s.form1->Exited());
  // The state must let go of its database object, since the file stays open as long as that object
  // holds it.
  EXPECT_FALSE(s.state.Database);
  EXPECT_FALSE(FileIsOpen(db));
  EXPECT_FALSE(f.isVisible());
  EXPECT_FALSE(s.form1->isVisible());
  EXPECT_FALSE(s.platform.CrossHair());
  EXPECT_EQ(s.dialogs.seen.size(), boxes) << "no question is asked";
}

// The program's own runner really executes the boxes; a timer plays the
// person who answers them.
TEST(Session, TheProgramsBoxesAreModalAndPlacedInTwips) {
  EnsureApplication();
  QtPlatform platform;
  QPoint placed;
  QString title, message;
  bool wasModal = false;
  QTimer person;
  person.setInterval(5);
  // InputBox and ShowMessage return only after their box is closed, so the answer has to come from
  // a timer that fires in the box's own event loop.
  QObject::connect(&person, &QTimer::timeout, [&] {
    QWidget* box = QApplication::activeModalWidget();
    // The timer may fire before a box is up; the next tick, 5 ms later, tries again.
    if (!box) return;
    wasModal = true;
    title = box->windowTitle();
    if (auto* input = qobject_cast<QInputDialog*>(box)) {
      // Position and title are read before accept(), which closes the box.
      placed = input->pos();
      input->setTextValue("-1");
      input->accept();
    } else if (auto* m = qobject_cast<QMessageBox*>(box)) {
      message = m->text();
      m->accept();
    } else {
      // Closes any other kind of box, so that an unexpected one fails the checks below and does
      // not block the test.
      box->close();
    }
  });
  // Must start before InputBox is called, or nobody would answer the box.
  person.start();
  EXPECT_EQ(platform.InputBox("Enter -1 to stop delay, Otherwise press <Enter>", "Drawing coefficient", 100, 7500),
            "-1");
  EXPECT_TRUE(wasModal);
  EXPECT_EQ(title.toStdString(), "Drawing coefficient");
  QScreen* screen = QGuiApplication::primaryScreen();
  EXPECT_EQ(placed, screen->geometry().topLeft() + TwipScale::Of(screen).Point(100, 7500));
  platform.ShowMessage(" First load data base");
  EXPECT_EQ(message.toStdString(), " First load data base");
  // The second box overwrote the title, so this is the message box's own.
  EXPECT_EQ(title.toStdString(), "dtmgrid");
  person.stop();
}

}  // namespace
}  // namespace dtm::testing
