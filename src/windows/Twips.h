#pragma once
// Window geometry is given in twips (1/1440 inch). The screen's logical DPI
// turns it into the device-independent pixels that Qt places widgets in.
#include <QPoint>
#include <QRect>
#include <QSizeF>

class QScreen;

namespace dtm {

inline constexpr double kTwipsPerInch = 1440.0;

class TwipScale {
 public:
  TwipScale(double dpiX, double dpiY);
  // The scale of a screen, or of the primary screen when `screen` is null;
  // 96 DPI when there is no screen at all.
  static TwipScale Of(const QScreen* screen = nullptr);

  double DpiX() const { return dpiX_; }
  double DpiY() const { return dpiY_; }

  double PixelsX(double twips) const { return twips * dpiX_ / kTwipsPerInch; }
  double PixelsY(double twips) const { return twips * dpiY_ / kTwipsPerInch; }
  int RoundPixelsX(double twips) const;
  int RoundPixelsY(double twips) const;
  double TwipsX(double pixels) const { return pixels * kTwipsPerInch / dpiX_; }
  double TwipsY(double pixels) const { return pixels * kTwipsPerInch / dpiY_; }

  QPoint Point(double leftTwips, double topTwips) const;
  QRect Rect(double leftTwips, double topTwips, double widthTwips, double heightTwips) const;

 private:
  double dpiX_, dpiY_;
};

// The size of a screen in twips (the primary screen when `screen` is null).
QSizeF ScreenSizeTwips(const QScreen* screen = nullptr);

}  // namespace dtm
