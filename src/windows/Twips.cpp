/*
 * Turns positions and lengths in twips into whole pixels, and a screen's size back into twips. The
 * scale keeps one DPI for each axis, and points and rectangles go through the same rounding.
 */
#include "windows/Twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace dtm {

// A DPI of zero, below zero or NaN fails the test and becomes 96, which keeps the divisions by DPI
// in the header valid.
TwipScale::TwipScale(double dpiX, double dpiY)
    : dpiX_(dpiX > 0 ? dpiX : 96.0), dpiY_(dpiY > 0 ? dpiY : 96.0) {}

TwipScale TwipScale::Of(const QScreen* screen) {
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return TwipScale(96.0, 96.0);
  return TwipScale(screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY());
}

int TwipScale::RoundPixelsX(double twips) const { return static_cast<int>(std::lround(PixelsX(twips))); }
int TwipScale::RoundPixelsY(double twips) const { return static_cast<int>(std::lround(PixelsY(twips))); }

QPoint TwipScale::Point(double leftTwips, double topTwips) const {
  return {RoundPixelsX(leftTwips), RoundPixelsY(topTwips)};
}

QRect TwipScale::Rect(double leftTwips, double topTwips, double widthTwips, double heightTwips) const {
  // Both edges are rounded, not the width, so that panels laid side by side
  // in twips stay side by side in pixels.
  const int left = RoundPixelsX(leftTwips), top = RoundPixelsY(topTwips);
  const int right = RoundPixelsX(leftTwips + widthTwips), bottom = RoundPixelsY(topTwips + heightTwips);
  // At 96 DPI a pixel is 15 twips: left 100 and width 100 give edges 7 and 13, so 6 pixels, and a
  // neighbour at 200 starts at 13.
  return QRect(left, top, right - left, bottom - top);
}

QSizeF ScreenSizeTwips(const QScreen* screen) {
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  const TwipScale scale = TwipScale::Of(screen);
  const QSize pixels = screen->size();
  return {scale.TwipsX(pixels.width()), scale.TwipsY(pixels.height())};
}

}  // namespace dtm
