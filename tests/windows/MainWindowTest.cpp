// Form1 driven through its real menus: captions, controls, file choosers,
// preconditions, the information box and "Exit".
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <filesystem>
#include <map>

#include "WindowTestSupport.h"
#include "interactive/Messages.h"
#include "support/TempDir.h"
#include "windows/Twips.h"

namespace dtm::testing {
namespace {

// One menu of the bar: its caption and the captions of its items from top to bottom.
struct MenuCase {
  const char* caption;
  std::vector<const char*> items;
};

// Compares a whole menu bar with a table, both in order and in number. The assertions guard the
// indexing and the dereferencing that follow them, but a failed one leaves only this helper: the
// calling test goes on.
void ExpectMenus(QMenuBar* bar, const std::vector<MenuCase>& expected) {
  const QList<QAction*> menus = bar->actions();
  // Qt counts in a signed type and the vector in an unsigned one, so the casts here and below keep
  // the comparisons and indexes in one type.
  ASSERT_EQ(menus.size(), static_cast<qsizetype>(expected.size()));
  for (size_t m = 0; m < expected.size(); ++m) {
    QAction* title = menus[static_cast<qsizetype>(m)];
    EXPECT_EQ(title->text().toStdString(), expected[m].caption);
    // An action of the bar need not carry a menu. Its items are read next, so a missing menu has
    // to stop here.
    ASSERT_NE(title->menu(), nullptr) << expected[m].caption;
    const QList<QAction*> items = title->menu()->actions();
    ASSERT_EQ(items.size(), static_cast<qsizetype>(expected[m].items.size())) << expected[m].caption;
    for (size_t i = 0; i < expected[m].items.size(); ++i) {
      QAction* item = items[static_cast<qsizetype>(i)];
      EXPECT_EQ(item->text().toStdString(), expected[m].items[i]);
      EXPECT_FALSE(item->isSeparator());
      EXPECT_FALSE(item->isCheckable());
      EXPECT_TRUE(item->shortcut().isEmpty());
      EXPECT_EQ(item->menu(), nullptr) << "one level of submenus only";
    }
  }
}

TEST(MainWindow, MenusInTheirOrderWithTheirCaptions) {
  Session s;
  EXPECT_EQ(s.form1->windowTitle().toStdString(), "Interpolation of elevations to create DTM");
  ExpectMenus(s.form1->menuBar(),
              {{"File",
                {"Open ASCII file of coordinates", "Open binary file of coordinates", "Open DTM file", "Exit"}},
               {"Load data base", {"Open existing DB", "Create DB from ASCII file"}},
               {"Create DTM", {"Create DTM"}},
               {"Information/disclaimer/License", {"Information/disclaimer/License"}},
               {"View", {"Show last DTM", "Open DTM file…", "Cross-validate…", "Coordinate system…"}}});
  // The named controls are the items they stand for.
  EXPECT_EQ(s.form1->F1->actions().value(0), s.form1->ff1);
  // value() gives null for an index beyond the list where operator[] would be out of bounds. It
  // matters here because the test goes on even after ExpectMenus has found too few items.
  EXPECT_EQ(s.form1->F1->actions().value(3), s.form1->ff4);
  EXPECT_EQ(s.form1->Db->actions().value(0), s.form1->Db2);
  EXPECT_EQ(s.form1->Db->actions().value(1), s.form1->Db1);
  EXPECT_EQ(s.form1->Dv->actions().value(0), s.form1->Dv1);
  EXPECT_EQ(s.form1->Dv->actions().value(1), s.form1->Dv2);
}

TEST(MainWindow, LabelsAtTheirPlacesWithTheirOpeningTexts) {
  Session s;
  const TwipScale scale = TwipScale::Of(s.form1->screen());
  QWidget* client = s.form1->centralWidget();
  // The size is that of the central widget, so the menu bar and the window frame come on top of
  // it. At 96 DPI a pixel is 15 twips, which makes 7395 x 4320 twips 493 x 288 pixels.
  EXPECT_EQ(client->size(), QSize(scale.RoundPixelsX(7395), scale.RoundPixelsY(4320)));
  EXPECT_EQ(s.form1->Frame1->geometry(), scale.Rect(120, 1320, 7095, 2775));
  EXPECT_EQ(s.form1->Frame1->parentWidget(), client);

  struct LabelCase {
    QLabel* label;
    const char* text;
    // In twips and relative to Frame1, the parent of the labels, not to the window.
    int left, top, width, height;
  };
  Form1& f = *s.form1;
  const std::vector<LabelCase> cases = {
      {f.Label4, "ASCII coordinates", 240, 360, 2055, 375}, {f.Label1, "", 2280, 360, 4575, 375},
      {f.Label5, "Binary DB", 240, 720, 2055, 375},         {f.Label2, "", 2280, 720, 4575, 375},
      {f.Label6, "DTM file", 240, 1080, 2055, 375},         {f.Label3, "", 2280, 1080, 4575, 375},
      {f.Label8, "Grid cell size", 240, 1440, 2055, 375},   {f.Label7, "0", 2280, 1440, 4575, 375},
      {f.Label10[0], "Xmin", 240, 1800, 615, 375},          {f.Label9[0], "0", 840, 1800, 1935, 375},
      {f.Label10[1], "Xmax", 240, 2160, 615, 375},          {f.Label9[1], "0", 840, 2160, 1935, 375},
      {f.Label10[2], "Ymin", 4320, 1800, 615, 375},         {f.Label9[2], "0", 4920, 1800, 1935, 375},
      {f.Label10[3], "Ymax", 4320, 2160, 615, 375},         {f.Label9[3], "0", 4920, 2160, 1935, 375},
  };
  // The table has sixteen rows, so this count shows that the frame holds no label the table leaves
  // out.
  EXPECT_EQ(f.Frame1->findChildren<QLabel*>().size(), 16);
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.label->objectName().toStdString());
    EXPECT_EQ(c.label->text().toStdString(), c.text);
    EXPECT_EQ(c.label->parentWidget(), f.Frame1);
    EXPECT_EQ(c.label->geometry(), scale.Rect(c.left, c.top, c.width, c.height));
    EXPECT_EQ(c.label->frameShape(), QFrame::Box);
    EXPECT_EQ(c.label->lineWidth(), 1);
  }

  // Resizing the window moves nothing.
  s.form1->resize(s.form1->width() + 200, s.form1->height() + 100);
  // The frame and its last label, low on the right, stand for the rest: both keep their place
  // although the window grew by 200 x 100 pixels, as no Qt layout may stretch them.
  EXPECT_EQ(f.Frame1->geometry(), scale.Rect(120, 1320, 7095, 2775));
  EXPECT_EQ(f.Label9[3]->geometry(), scale.Rect(4920, 2160, 1935, 375));
}

// Builds the parts by hand instead of using a Session, because the state has to hold other values
// before Form1 is constructed. Otherwise the test could not tell defaults that were set from
// values that were there already.
TEST(MainWindow, LoadingTheWindowGivesTheStateItsDefaults) {
  // Qt allows no widget before the application object exists, so this has to come first.
  EnsureApplication();
  ProgramState state;
  state.Flags.Raise(ReadyFlags::kDbLoaded);
  state.Flags.Raise(7);
  state.WeightExponent = 5;
  ScriptedDialogs dialogs;
  // The platform is given a pointer to the dialogs, and the form takes the state and the platform.
  // Declared in this order, they are destroyed in reverse, the form first.
  QtPlatform platform(&dialogs);
  Form1 form1(state, platform);
  // Raw shows the stored number itself, so flags 0 to 11 have to be exactly 0, including the two
  // raised above.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(state.Flags.Raw(i), 0) << i;
  EXPECT_EQ(state.WeightExponent, 2);
}

// The row names members of Form1 and ProgramState by pointers to members, not by addresses in an
// object. The table can so be made once, before any Session exists, and applied to the new Session
// of each row.
struct ChooserCase {
  const char* name;
  QAction* Form1::*item;
  std::string ProgramState::*path;
  QLabel* Form1::*label;
  int flag;
  QStringList filters;
};

// Each row takes its chooser through three steps in one session: a first choice, a second one that
// replaces it, and a cancelled dialog that must leave the second in place.
TEST(MainWindow, FileChoosersStorePathLabelAndFlag) {
  const std::vector<ChooserCase> cases = {
      {"ff1", &Form1::ff1, &ProgramState::AsciiPath, &Form1::Label1, ReadyFlags::kAsciiChosen,
       {"All Files (*)", "Text Files (*.txt)", "Point tables (*.csv *.txt *.tsv)", "LAS point clouds (*.las)",
        "GIS layers (*.gpkg *.shp *.geojson *.json *.dxf *.kml)"}},
      {"ff2", &Form1::ff2, &ProgramState::DbPath, &Form1::Label2, ReadyFlags::kDbChosen,
       {"All Files (*)", "Random Files (*.raf)"}},
      {"ff3", &Form1::ff3, &ProgramState::DtmPath, &Form1::Label3, ReadyFlags::kDtmChosen,
       {"All Files (*)", "Text Files (*.txt)", "Map Files (*.img)"}},
  };
  TempDir dir;
  for (const ChooserCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each row, so that a path or flag set by one chooser cannot make the checks
    // of the next one pass.
    Session s;
    // A file that does not exist yet may be chosen: the database and the
    // DTM file are often new.
    const std::string first = dir.File(std::string(c.name) + "-first.txt");
    const std::string second = dir.File(std::string(c.name) + "-second.img");
    s.dialogs.Choose(first);
    (s.form1.get()->*c.item)->trigger();
    ASSERT_EQ(s.dialogs.Of(DialogSeen::File).size(), 1u);
    EXPECT_EQ(s.dialogs.Of(DialogSeen::File)[0].filters, c.filters);
    EXPECT_EQ(s.state.*c.path, first);
    EXPECT_EQ((s.form1.get()->*c.label)->text().toStdString(), first);
    EXPECT_TRUE(s.state.Flags.Test(c.flag));
    // A raised flag is stored as -1, not 1, so code that compares the raw number with 1 would miss
    // it.
    EXPECT_EQ(s.state.Flags.Raw(c.flag), -1);

    // Choosing again replaces the path and the label; the flag stays.
    s.dialogs.Choose(second);
    (s.form1.get()->*c.item)->trigger();
    EXPECT_EQ(s.state.*c.path, second);
    EXPECT_EQ((s.form1.get()->*c.label)->text().toStdString(), second);
    EXPECT_EQ(s.state.Flags.Raw(c.flag), -1);

    // A cancelled dialog changes nothing.
    s.dialogs.CancelBox();
    (s.form1.get()->*c.item)->trigger();
    EXPECT_EQ(s.state.*c.path, second);
    EXPECT_EQ((s.form1.get()->*c.label)->text().toStdString(), second);
    EXPECT_EQ(s.state.Flags.Raw(c.flag), -1);
    // The three answers have all been used up, which shows that each trigger really opened a
    // dialog, the cancelled one included.
    EXPECT_TRUE(s.dialogs.script.empty());
  }
}

// The choosers share one dialog, so the file picked for the coordinates is offered again when the
// database is asked for. An offer is only a suggestion: cancelling must not store it as the
// database path.
TEST(MainWindow, TheSharedDialogOffersTheFileLastChosenByAnyChooser) {
  TempDir dir;
  Session s;
  const std::string ascii = dir.File("survey.txt");
  WriteFile(ascii, "1,0,0,0\r\n0,0,0,0\r\n");
  s.dialogs.Choose(ascii);
  s.form1->ff1->trigger();
  EXPECT_TRUE(s.dialogs.seen.back().offered.isEmpty()) << "nothing to offer before the first choice";
  s.dialogs.CancelBox();
  s.form1->ff2->trigger();
  ASSERT_EQ(s.dialogs.seen.size(), 2u);
  // Both sides are compared as absolute paths, so the offer may be given in another form of the
  // same path.
  EXPECT_EQ(QFileInfo(s.dialogs.seen[1].offered).absoluteFilePath().toStdString(), ascii);
  // The cancelled database chooser took nothing.
  EXPECT_TRUE(s.state.DbPath.empty());
  EXPECT_FALSE(s.state.Flags.DbChosen());
}

// Each row chooses none, one or both of the files, runs one command, and expects a single message
// and nothing else changed. The last row shows that choosing both files is not the same as loading
// a database.
TEST(MainWindow, PreconditionsReportAndChangeNothing) {
  TempDir dir;
  const std::string ascii = dir.File("survey.txt"), db = dir.File("survey.raf");
  WriteFile(ascii, SurveyText(20));
  struct Case {
    const char* name;
    bool chooseAscii, chooseDb;
    QAction* Form1::*command;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"Db1 with no file", false, false, &Form1::Db1, text::kFirstEnterFiles},
      {"Db1 with the ASCII file only", true, false, &Form1::Db1, text::kFirstEnterFiles},
      {"Db1 with the database file only", false, true, &Form1::Db1, text::kFirstEnterFiles},
      {"Db2 with no file", false, false, &Form1::Db2, text::kFirstEnterFiles},
      {"Db2 with the ASCII file only", true, false, &Form1::Db2, text::kFirstEnterFiles},
      {"Mp3 before any database", false, false, &Form1::Mp3, text::kFirstLoadDatabase},
      {"Mp3 with both files chosen but nothing built", true, true, &Form1::Mp3, text::kFirstLoadDatabase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each row, since files chosen in one row would satisfy the preconditions of
    // the next.
    Session s;
    if (c.chooseAscii) {
      s.dialogs.Choose(ascii);
      s.form1->ff1->trigger();
    }
    if (c.chooseDb) {
      s.dialogs.Choose(db);
      s.form1->ff2->trigger();
    }
    // The file choosers above have left their own records. They are dropped so that the one dialog
    // counted below belongs to the command.
    s.dialogs.seen.clear();
    // "Open existing DB" refreshes its number labels in every outcome, so
    // after it they are checked on their own.
    const bool refreshes = c.command == &Form1::Db2;
    // Called before and after the command. It reads the labels anew each time and keys them by
    // object name, so the two maps are equal only if the same labels show the same texts.
    auto labelTexts = [&] {
      std::map<std::string, QString> texts;
      for (QLabel* label : s.form1->Frame1->findChildren<QLabel*>()) {
        const std::string name = label->objectName().toStdString();
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for the prefix: all names that begin with Label9 are left out, whatever follows.
        if (refreshes && (name == "Label7" || name.rfind("Label9", 0) == 0)) continue;
        texts[name] = label->text();
      }
      return texts;
    };
    const auto labelsBefore = labelTexts();
    (s.form1.get()->*c.command)->trigger();
    ASSERT_EQ(s.dialogs.seen.size(), 1u) << "one message box and nothing else";
    const DialogSeen& box = s.dialogs.seen[0];
    EXPECT_EQ(box.kind, DialogSeen::Message);
    EXPECT_EQ(box.text.toStdString(), c.message);
    EXPECT_EQ(box.title.toStdString(), text::kProgramTitle);
    EXPECT_TRUE(box.okOnly);
    // Also covers the path labels: a file chosen before the command has to stay on show after it
    // was refused.
    EXPECT_EQ(labelTexts(), labelsBefore);
    if (refreshes) {
      // The leading blank tells a refreshed label from an untouched one, since these labels open
      // with "0" and no blank.
      for (QLabel* label : s.form1->Label9) EXPECT_EQ(label->text().toStdString(), " 0");
    }
    EXPECT_FALSE(s.state.Flags.DbLoaded());
    EXPECT_FALSE(s.state.Database);
    // Holds for the rows that chose the database file too: choosing only stores the path and must
    // not create the file. The folder is shared by all rows, so a file written by one would also
    // show up in those after it.
    EXPECT_FALSE(std::filesystem::exists(db)) << "no database was written";
    EXPECT_EQ(s.form1->GridWindow(), nullptr) << "Form2 stays unloaded";
    EXPECT_FALSE(s.platform.CrossHair()) << "the pointer keeps its shape";
  }
}

TEST(MainWindow, InformationBoxJoinsItsPartsAsDescribed) {
  Session s;
  s.form1->Pl11->trigger();
  ASSERT_EQ(s.dialogs.seen.size(), 1u);
  const DialogSeen& box = s.dialogs.seen[0];
  EXPECT_EQ(box.kind, DialogSeen::Message);
  EXPECT_TRUE(box.okOnly);
  EXPECT_EQ(box.title.toStdString(), text::kProgramTitle);
  // Rights notice, two blanks, terms of use, the empty disclaimer between
  // single blanks, the contact line: one paragraph.
  EXPECT_EQ(box.text.toStdString(),
            "Copyright (c) 2026 the dtmgrid developers.  dtmgrid is free software under the MIT licence: "
            "you may use, copy, change and pass it on, and it comes without any warranty; see the file "
            "LICENSE.  Contact: dtmgrid@example.org");
  // The text is one paragraph, so a line break inside any of the joined parts would be found here
  // as well.
  EXPECT_FALSE(box.text.contains('\n'));
}

}  // namespace
}  // namespace dtm::testing
