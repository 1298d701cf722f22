// The drawing panel: twips to pixels, a drawing that survives hiding,
// resizing and repainting, and the print position of texts and line ends.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>
#include <memory>

#include "WindowTestSupport.h"
#include "windows/PicturePanel.h"
#include "windows/Twips.h"

namespace dtm::testing {
namespace {

// An inch has 1440 twips, so a pixel covers 1440 / dpi of them: 15 at 96 dpi, where 7395 twips
// make 493 pixels, 12 at 120 dpi, where 7500 make 625, and 10 at 144 dpi.
TEST(TwipScale, ConvertsByTheLogicalDpi) {
  struct Case {
    double dpi, twips;
    int pixels;
  };
  for (const Case& c : std::vector<Case>{{96, 1440, 96}, {96, 15, 1}, {96, 7395, 493}, {120, 1440, 120},
                                          {120, 7500, 625}, {144, 300, 30}}) {
    const TwipScale scale(c.dpi, c.dpi);
    EXPECT_EQ(scale.RoundPixelsX(c.twips), c.pixels) << c.dpi << " " << c.twips;
    EXPECT_EQ(scale.RoundPixelsY(c.twips), c.pixels) << c.dpi << " " << c.twips;
    EXPECT_DOUBLE_EQ(scale.TwipsX(scale.PixelsX(c.twips)), c.twips);
  }
  // Panels side by side in twips stay side by side in pixels.
  const TwipScale odd(97, 97);
  const QRect left = odd.Rect(518, 259, 19182, 12442), right = odd.Rect(20218, 259, 5184, 12442);
  // QRect::right() is the last pixel inside the rectangle, hence the + 1. At 97 dpi the edges at
  // 19700 and 20218 twips round to pixels 1327 and 1362, so the gap must be 35.
  EXPECT_EQ(right.left() - (left.right() + 1), odd.RoundPixelsX(20218) - odd.RoundPixelsX(518 + 19182));
}

class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs the application object before the first widget is created.
    EnsureApplication();
    parent = std::make_unique<QWidget>();
    parent->resize(800, 600);
    // The parent widget owns the panel and deletes it, so the fixture keeps a bare pointer.
    panel = new PicturePanel(parent.get());
    panel->SetPlaceTwips(150, 150, 6000, 4500);
    parent->show();
    scale = panel->Scale();
  }
  // Rounds down to name the pixel that contains a point, counted from the panel's own corner: at
  // 96 dpi (1500, 1200) gives (100, 80).
  QPoint Pixel(double x, double y) const {
    return {static_cast<int>(std::floor(scale.PixelsX(x))), static_cast<int>(std::floor(scale.PixelsY(y)))};
  }
  std::unique_ptr<QWidget> parent;
  PicturePanel* panel = nullptr;
  TwipScale scale{96, 96};
};

TEST_F(PanelTest, ClearSetPointAndCircle) {
  EXPECT_EQ(panel->geometry(), scale.Rect(150, 150, 6000, 4500));
  EXPECT_EQ(panel->Image().size(), panel->size());
  panel->Clear();
  EXPECT_EQ(panel->Image().pixelColor(10, 10), panel->Background());
  panel->SetPoint(1500, 1200);
  EXPECT_EQ(panel->Position(), QPointF(1500, 1200));
  EXPECT_EQ(panel->Image().pixelColor(Pixel(1500, 1200)), panel->Foreground());
  panel->Circle(600, {250, 0, 0});
  EXPECT_EQ(panel->Position(), QPointF(1500, 1200)) << "the circle leaves the position where it is";
  // The outline lies 600 twips from the centre on every side, the inside
  // stays empty.
  const QImage& image = panel->Image();
  // Searches 3 by 3 pixels, because rounding may put the outline one pixel beside the computed
  // place.
  auto redNear = [&](QPoint p) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (image.pixelColor(p + QPoint(dx, dy)) == QColor(250, 0, 0)) return true;
    return false;
  };
  EXPECT_TRUE(redNear(Pixel(2100, 1200)));
  EXPECT_TRUE(redNear(Pixel(900, 1200)));
  EXPECT_TRUE(redNear(Pixel(1500, 600)));
  EXPECT_TRUE(redNear(Pixel(1500, 1800)));
  // Halfway between the centre and the outline, where a filled circle would be red.
  EXPECT_FALSE(redNear(Pixel(1800, 1200)));
  // SetPoint adds to this list and Circle does not, so one entry is left after both.
  ASSERT_EQ(panel->PointsSinceClear().size(), 1u);

  panel->Clear();
  EXPECT_TRUE(panel->PointsSinceClear().empty());
  EXPECT_EQ(panel->Image().pixelColor(Pixel(2100, 1200)), panel->Background());
  EXPECT_EQ(panel->Position(), QPointF(0, 0));
}

TEST_F(PanelTest, TextsStartAtThePositionAndLineEndsGoToTheLeftEdge) {
  panel->Clear();
  panel->SetPoint(1500, 1200);
  panel->WriteText("17 ");
  const QFontMetricsF metrics(panel->font());
  // The advance takes in the trailing space, so a following text would start after it.
  EXPECT_NEAR(panel->Position().x(), 1500 + scale.TwipsX(metrics.horizontalAdvance("17 ")), 1e-6);
  EXPECT_EQ(panel->Position().y(), 1200);
  // Ink right of and below the position, none left of it on that line.
  const QImage& image = panel->Image();
  const QPoint start = Pixel(1500, 1200);
  bool ink = false, inkLeft = false;
  for (int y = start.y(); y < start.y() + metrics.height(); ++y) {
    // Starts one pixel further right, because SetPoint has already coloured the pixel at the
    // position and would pass for ink.
    for (int x = start.x() + 1; x < start.x() + metrics.horizontalAdvance("17"); ++x)
      ink |= image.pixelColor(x, y) != panel->Background();
    for (int x = std::max(0, start.x() - 20); x < start.x() - 1; ++x)
      inkLeft |= image.pixelColor(x, y) != panel->Background();
  }
  EXPECT_TRUE(ink);
  EXPECT_FALSE(inkLeft);
  panel->LineEnd();
  EXPECT_EQ(panel->Position().x(), 0);
  EXPECT_NEAR(panel->Position().y(), 1200 + scale.TwipsY(metrics.height()), 1e-6);
}

TEST_F(PanelTest, TheDrawingSurvivesHidingResizingAndRepainting) {
  panel->Clear();
  panel->SetPoint(1500, 1200);
  panel->Circle(300, {0, 0, 250});
  // A deep copy, so later painting in the panel cannot alter what the comparison below relies on.
  const QImage before = panel->Image().copy();
  parent->hide();
  parent->show();
  // At 96 dpi this takes the panel from 400 by 300 pixels to 600 by 400; the old drawing must stay
  // in the top left corner.
  panel->SetPlaceTwips(300, 300, 9000, 6000);
  EXPECT_EQ(panel->Image().size(), panel->size());
  EXPECT_EQ(panel->Image().copy(QRect(QPoint(0, 0), before.size())), before);
  EXPECT_EQ(panel->Image().pixelColor(panel->width() - 2, panel->height() - 2), panel->Background());
  // What reaches the screen is the kept image.
  const QImage shown = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Pixel() still fits after the move, since it counts from the panel's corner and not the
  // parent's.
  EXPECT_EQ(shown.pixelColor(Pixel(1500, 1200)), panel->Foreground());
  EXPECT_EQ(shown.pixelColor(Pixel(1500 + 300, 1200)), QColor(0, 0, 250));
}

}  // namespace
}  // namespace dtm::testing
