// Form2: the layout that fits it to the screen, its menus, the exponent
// prompt, and hiding and showing it again.
#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

#include "WindowTestSupport.h"
#include "base/Failure.h"
#include "interactive/Messages.h"
#include "support/TempDir.h"
#include "windows/GridLayout.h"
#include "windows/PicturePanel.h"
#include "windows/Twips.h"

namespace dtm::testing {
namespace {

// One row pairs a screen size in twips with the eleven figures it must give. The expected figures
// are filled by position, height before width, so a 28800 x 16200 screen starts its list with
// 16200, 28800. A field moved within GridLayout would silently shift every row.
struct LayoutCase {
  const char* name;
  float width, height;
  GridLayout expected;  // H, W, c, d, margin, top, view w, view h, side w, side h, side left
};

TEST(GridLayout, FiguresForScreensOfEverySize) {
  const std::vector<LayoutCase> cases = {
      {"1920 x 1080 at 96 DPI", 28800, 16200, {16200, 28800, 12960, 25920, 518, 259, 19182, 12442, 5184, 12442, 20218}},
      {"1366 x 768 at 96 DPI", 20490, 11520, {11520, 20490, 9216, 18441, 369, 184, 13646, 8848, 3688, 8848, 14384}},
      // Halves of a twip round to even: 20490.5 to 20490 and 11520.5 to 11520.
      {"halves round to even", 20490.5f, 11520.5f, {11520, 20490, 9216, 18441, 369, 184, 13646, 8848, 3688, 8848, 14384}},
      {"odd halves round up", 20491.5f, 11521.5f, {11522, 20492, 9218, 18443, 369, 184, 13647, 8850, 3689, 8850, 14385}},
      // Beyond 32767 twips (3840 x 2160 at 96 DPI) the figures stay exact.
      {"3840 x 2160 at 96 DPI", 57600, 32400, {32400, 57600, 25920, 51840, 1037, 518, 38361, 24884, 10368, 24884, 40435}},
  };
  // In each row the view takes what the margins and the side panel leave. For 1920 x 1080 the
  // width is 25920 - 3 * 518 - 5184 = 19182 and the height is 12960 - 2 * 259 = 12442. Rounding
  // the view by itself could break these sums by a twip.
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const GridLayout g = ComputeGridLayout(c.width, c.height);
    EXPECT_EQ(g.H, c.expected.H);
    EXPECT_EQ(g.W, c.expected.W);
    EXPECT_EQ(g.c, c.expected.c);
    EXPECT_EQ(g.d, c.expected.d);
    EXPECT_EQ(g.ViewMargin, c.expected.ViewMargin);
    EXPECT_EQ(g.ViewTop, c.expected.ViewTop);
    EXPECT_EQ(g.ViewWidth, c.expected.ViewWidth);
    EXPECT_EQ(g.ViewHeight, c.expected.ViewHeight);
    EXPECT_EQ(g.SideWidth, c.expected.SideWidth);
    EXPECT_EQ(g.SideHeight, c.expected.SideHeight);
    EXPECT_EQ(g.SideLeft, c.expected.SideLeft);
    // The panels stand side by side with ViewMargin between them and to
    // the right of Picture2 within d.
    EXPECT_EQ(g.SideLeft - (g.ViewMargin + g.ViewWidth), g.ViewMargin);
    // The right-hand gap closes the sum: 25920 - (20218 + 5184) = 518, the same margin as on the
    // left and between the panels.
    EXPECT_EQ(g.d - (g.SideLeft + g.SideWidth), g.ViewMargin);
  }
  EXPECT_EQ(ComputeGridLayout(28800, 16200).SideLeft + ComputeGridLayout(28800, 16200).SideWidth, 25402);
  // A side of 1e10 twips does not fit a 32-bit integer, so the layout has to throw a Failure
  // rather than return figures.
  EXPECT_THROW(ComputeGridLayout(1e10f, 1e10f), Failure);
}

using GridWindowTest = BuiltSession;

// The expected places are the figures of the 28800 x 16200 row above, turned into pixels by the
// scale of the screen the window is on, so the test does not depend on the DPI of the machine.
TEST_F(GridWindowTest, CreateDtmShowsTheWindowFittedToTheScreen) {
  Form2& f = s.OpenGridWindow();
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(f.windowTitle().toStdString(), "Node interpolation from closer points");
  const TwipScale scale = TwipScale::Of(f.screen());
  // The frame is measured, not the client area: title bar and borders have to fit within the
  // screen size as well.
  EXPECT_EQ(f.frameGeometry().size(), QSize(scale.RoundPixelsX(28800), scale.RoundPixelsY(16200)));
  EXPECT_EQ(f.Picture1->geometry(), scale.Rect(518, 259, 19182, 12442));
  EXPECT_EQ(f.Picture2->geometry(), scale.Rect(20218, 259, 5184, 12442));
  EXPECT_EQ(f.Label1->geometry(), scale.Rect(1080, 0, 3855, 375)) << "the layout leaves Label1 alone";
  EXPECT_EQ(f.Label1->frameShape(), QFrame::NoFrame);
  // The state keeps the layout in twips, unconverted, while the geometries above are in pixels.
  // Both have to come from the same layout.
  EXPECT_EQ(s.state.ViewMargin, 518);
  EXPECT_EQ(s.state.ViewTop, 259);
  EXPECT_EQ(s.state.ViewWidth, 19182);
  EXPECT_EQ(s.state.ViewHeight, 12442);
  EXPECT_EQ(s.state.SideWidth, 5184);
  EXPECT_EQ(s.state.SideHeight, 12442);
  EXPECT_TRUE(s.platform.CrossHair());
  // An assertion and not an expectation, because the next line dereferences the cursor and Qt
  // returns null when no override is set.
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor);
  EXPECT_TRUE(s.dialogs.Messages().empty());

  // Both panels show the highlight-text colour as their background.
  EXPECT_EQ(f.Picture2->Image().pixelColor(5, 5), f.palette().color(QPalette::HighlightedText));
}

TEST_F(GridWindowTest, MenusInTheirOrderWithTheirCaptions) {
  Form2& f = s.OpenGridWindow();
  const QList<QAction*> menus = f.menuBar()->actions();
  // The window's own two menus, then the appended one.
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(menus[0]->text().toStdString(), "Parameters");
  EXPECT_EQ(menus[1]->text().toStdString(), "Create DTM");
  EXPECT_EQ(menus[2]->text().toStdString(), "Search");
  ASSERT_EQ(f.Sb->actions().size(), 1);
  EXPECT_EQ(f.Sb1->text().toStdString(), "Search block…");
  ASSERT_EQ(f.Map1->actions().size(), 2);
  // Map3 stands before Map2 in the menu, so positions in the list do not follow the numbers in the
  // names.
  EXPECT_EQ(f.Map1->actions()[0], f.Map3);
  EXPECT_EQ(f.Map1->actions()[1], f.Map2);
  EXPECT_EQ(f.Map3->text().toStdString(), "Exponent for Weight ") << "with its trailing blank";
  EXPECT_EQ(f.Map2->text().toStdString(), "Exit");
  ASSERT_EQ(f.Dtm->actions().size(), 1);
  EXPECT_EQ(f.Dtm1->text().toStdString(), "Create Grid");
  for (QAction* item : {f.Map3, f.Map2, f.Dtm1}) {
    EXPECT_TRUE(item->shortcut().isEmpty());
    EXPECT_FALSE(item->isCheckable());
  }
}

// Every row runs in the same window, one after the other, so each sets its own starting exponent
// and clears the dialogs recorded before it. Only an empty or cancelled answer keeps the old
// value; text without digits counts as the number 0.
TEST_F(GridWindowTest, ExponentAnswersRoundHalfToEven) {
  struct Case {
    const char* name;
    bool cancel;
    QString answer;
    // The starting value is also what the prompt shows. The rows that must leave it alone start
    // from 5, not from the default 2, so that a reset to the default would be noticed.
    int16_t start, expected;
    const char* prompt;
  };
  const std::vector<Case> cases = {
      {"2.5 gives 2", false, "2.5", 2, 2, "Βάλε Εκθέτη Βάρους  2"},
      {"3.5 gives 4", false, "3.5", 2, 4, "Βάλε Εκθέτη Βάρους  2"},
      {"a leading number counts", false, "3x", 2, 3, "Βάλε Εκθέτη Βάρους  2"},
      {"no digits give 0", false, "abc", 2, 0, "Βάλε Εκθέτη Βάρους  2"},
      {"empty leaves it", false, "", 5, 5, "Βάλε Εκθέτη Βάρους  5"},
      {"cancel leaves it", true, "", 5, 5, "Βάλε Εκθέτη Βάρους  5"},
      {"negative exponents show their sign", false, "1", -3, 1, "Βάλε Εκθέτη Βάρους -3"},
  };
  Form2& f = s.OpenGridWindow();
  const TwipScale scale = TwipScale::Of(f.screen());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the records of earlier rows would stay in the list, and both the count of one
    // and the look at entry 0 below would be wrong.
    s.dialogs.seen.clear();
    s.state.WeightExponent = c.start;
    // The answer has to be queued before the menu item is triggered, since the scripted dialog
    // takes it while the command runs.
    if (c.cancel)
      s.dialogs.CancelBox();
    else
      s.dialogs.Type(c.answer);
    f.Map3->trigger();
    EXPECT_EQ(s.state.WeightExponent, c.expected);
    ASSERT_EQ(s.dialogs.seen.size(), 1u) << "the prompt and no message";
    const DialogSeen& box = s.dialogs.seen[0];
    EXPECT_EQ(box.kind, DialogSeen::Input);
    // The number has a place for its sign: a blank for 2, giving two blanks before the digit, and
    // a minus for -3, giving one blank and then the sign.
    EXPECT_EQ(box.text.toStdString(), c.prompt);
    EXPECT_EQ(box.title.toStdString(), text::kProgramTitle);
    // The offset of 100 by 5000 twips counts from the top left corner of the window's own screen,
    // which need not be at 0, 0 when there are several screens.
    EXPECT_EQ(box.position, f.screen()->geometry().topLeft() + scale.Point(100, 5000));
  }
}

TEST_F(GridWindowTest, AnExponentBeyondSixteenBitsIsReportedAndLeftUnchanged) {
  Form2& f = s.OpenGridWindow();
  s.state.WeightExponent = 3;
  // 40000 is above 32767, the largest value of a signed 16-bit integer. The start value 3 differs
  // from the default, so the check below tells an untouched exponent from a reset one.
  s.dialogs.Type("40000");
  f.Map3->trigger();
  EXPECT_EQ(s.state.WeightExponent, 3);
  ASSERT_EQ(s.dialogs.Messages().size(), 1u);
  EXPECT_NE(s.dialogs.Messages()[0].indexOf("exponent"), -1);
}

TEST_F(GridWindowTest, TheExponentHoldsAcrossHidingAndShowingTheWindow) {
  Form2& f = s.OpenGridWindow();
  s.dialogs.Type("3");
  f.Map3->trigger();
  f.Map2->trigger();
  Form2& again = s.OpenGridWindow();
  EXPECT_EQ(&again, &f);
  // Drops the record of the first prompt, so that entry 0 below is the one asked after the window
  // came back.
  s.dialogs.seen.clear();
  // Cancelling lets the test read the current exponent from the prompt without changing it.
  s.dialogs.CancelBox();
  again.Map3->trigger();
  EXPECT_EQ(s.dialogs.seen.at(0).text.toStdString(), "Βάλε Εκθέτη Βάρους  3");
  EXPECT_EQ(s.state.WeightExponent, 3);
}

TEST_F(GridWindowTest, ExitHidesAndCreateDtmBringsBackTheSameWindowWithTheLastNode) {
  Form2& f = s.OpenGridWindow();
  s.dialogs.Type("-1");
  f.Dtm1->trigger();
  ASSERT_TRUE(s.dialogs.Messages().empty()) << s.dialogs.Messages()[0].toStdString();
  // A deep copy, so that nothing drawn on the panel later can reach the picture kept for the
  // comparison.
  const QImage lastNode = f.Picture1->Image().copy();
  EXPECT_NE(lastNode.pixelColor(0, 0), QColor()) << "the panel holds a drawing";
  ASSERT_FALSE(f.Picture1->PointsSinceClear().empty());
  const QString gridSize = f.Label1->text();
  EXPECT_FALSE(gridSize.isEmpty());

  f.Map2->trigger();
  EXPECT_FALSE(f.isVisible());
  EXPECT_FALSE(s.platform.CrossHair());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the default pointer again";

  // Something drawn on Picture2 meanwhile must be cleared by the layout.
  f.Picture2->SetPoint(600, 600);
  f.Picture2->Circle(300, {250, 0, 0});
  // The smaller screen has to be in force before the window is opened again, because the layout is
  // worked out at that moment. It is the 1366 x 768 row of the layout test, hence the view width
  // of 13646.
  s.platform.OverrideScreenTwips(QSizeF(20490, 11520));
  Form2& again = s.OpenGridWindow();
  EXPECT_EQ(&again, &f) << "the window is not loaded a second time";
  EXPECT_TRUE(f.isVisible());
  EXPECT_TRUE(s.platform.CrossHair());
  EXPECT_EQ(s.state.ViewWidth, 13646) << "laid out anew";
  const TwipScale scale = TwipScale::Of(f.screen());
  EXPECT_EQ(f.Picture1->geometry(), scale.Rect(369, 184, 13646, 8848));
  EXPECT_EQ(f.Label1->text(), gridSize);
  // Picture1 keeps the last node where the smaller panel still shows it.
  const QImage now = f.Picture1->Image();
  // The panel has changed size, so only the area common to both pictures can be compared. Here the
  // new panel is smaller both ways, and the area is its whole picture.
  const QRect kept = QRect(QPoint(0, 0), now.size()).intersected(QRect(QPoint(0, 0), lastNode.size()));
  EXPECT_EQ(now.copy(kept), lastNode.copy(kept));
  const QImage side = f.Picture2->Image();
  // Every third pixel each way is enough to find remains of the circle and keeps the test quick;
  // the assertion stops at the first one that differs from the background.
  for (int y = 0; y < side.height(); y += 3)
    for (int x = 0; x < side.width(); x += 3) ASSERT_EQ(side.pixelColor(x, y), f.Picture2->Background());
}

TEST_F(GridWindowTest, ClosingTheWindowByItsFrameIsLikeExit) {
  Form2& f = s.OpenGridWindow();
  // Closing only hides the window: opening it again below has to give the same object at the same
  // address, with the cross hair back.
  EXPECT_TRUE(f.close());
  EXPECT_FALSE(f.isVisible());
  EXPECT_FALSE(s.platform.CrossHair());
  EXPECT_EQ(&s.OpenGridWindow(), &f);
  EXPECT_TRUE(s.platform.CrossHair());
}

}  // namespace
}  // namespace dtm::testing
