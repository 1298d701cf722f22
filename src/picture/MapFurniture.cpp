/*
 * Draws the legend, the scale bar and the north arrow with a painter the caller supplies. Each
 * drawing function first returns if its area is too small, then saves the painter's state, sizes
 * its text from the area and restores the state at the end, so they can be called in any order.
 * Round numbers for labels and lengths come from NiceStep and NiceBelow, TickText prints them, and
 * units are read from the coordinate system's text.
 */
#include "picture/MapFurniture.h"

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "gis/Crs.h"

namespace dtm {

namespace {

// "m", "ft", "US ft", or empty when the coordinate system says no unit.
std::string UnitOf(const std::string& wkt, bool vertical) {
  if (!vertical && CrsIsGeographic(wkt)) return "m";  // the scale bar turns degrees into metres
  return CrsUnitName(wkt, vertical);
}

// 1, 2 or 5 times a power of ten, the largest not above `value`.
double NiceBelow(double value) {
  // For 370 the power is 100; 500 is too much, so 200 is returned. The value must be above zero
  // for the logarithm.
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  for (double step : {5.0, 2.0, 1.0})
    if (step * power <= value) return step * power;
  // Reached only when rounding in the logarithm puts the power just above the value.
  return power;
}

// The spacing of about `count` labels over `range`: 1, 2 or 5 times a
// power of ten.
double NiceStep(double range, int count) {
  // Rounds the step up, so the labels do not crowd: a range of 87 for 6 labels gives 14.5, and the
  // step becomes 20.
  const double rough = range / std::max(count, 1);
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (double step : {1.0, 2.0, 5.0, 10.0})
    if (step * power >= rough) return step * power;
  return 10 * power;
}

// A label that shows as many decimals as the step needs, no more.
QString TickText(double value, double step) {
  // A step of 0.5 gives one decimal and a step of 20 none. The 1e-9 keeps a logarithm that falls a
  // hair below a whole number, as for 0.001, from adding a decimal.
  const int decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 6);
  if (std::abs(value) < step * 1e-6) value = 0;  // no "-0"
  return QString::number(value, 'f', decimals);
}

// Sizes are in pixels, not points, so text keeps its proportion to the picture whatever the
// screen's resolution. The style hint asks for another sans-serif face where the named one is
// missing.
QFont PictureFont(int pixelSize, bool bold = false) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(std::max(pixelSize, 8));
  font.setBold(bold);
  return font;
}

QColor Ink() { return QColor(30, 30, 30); }

// The white outline goes first and the dark fill over it, so the letters keep their full shape on
// any background. `at` is the left end of the baseline. Pen and brush stay changed, so the caller
// must save and restore them.
void DrawHaloText(QPainter& painter, const QPointF& at, const QString& text) {
  QPainterPath path;
  path.addText(at, painter.font(), text);
  painter.setPen(QPen(QColor(255, 255, 255, 220), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Ink());
  painter.drawPath(path);
}

}  // namespace

std::string LegendHeading(const std::string& crsWkt, const std::string& title) {
  if (!title.empty()) return title;
  const std::string unit = UnitOf(crsWkt, true);
  return unit.empty() ? std::string("Elevation") : "Elevation (" + unit + ")";
}

void DrawLegend(QPainter& painter, const QRect& area, const std::vector<ColourStop>& ramp,
                const std::string& crsWkt, const std::string& title) {
  if (ramp.size() < 2 || area.width() < 20 || area.height() < 40) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const int textSize = std::clamp(area.height() / 28, 10, 16);
  painter.setFont(PictureFont(textSize, true));
  const QString heading = QString::fromStdString(LegendHeading(crsWkt, title));
  // The title always fits the panel: on one line in smaller type while
  // that stays readable, else wrapped at its words, else smaller still
  // (a word longer than the panel is wide is broken last of all).
  const QRect room(area.left(), area.top(), area.width(), area.height() / 3);
  // Three quarters of the normal size, but not under 10: 16 may shrink to 12, and 12 only to 10.
  const int readable = std::min(textSize, std::max(10, textSize * 3 / 4));
  int size = textSize, flags = Qt::AlignLeft | Qt::AlignTop;
  // Measures with the bold font and the flags used for drawing; a different font here would make
  // the answer wrong.
  auto fits = [&](int points, int wrap) {
    const QRect needed = QFontMetrics(PictureFont(points, true)).boundingRect(room, flags | wrap, heading);
    return needed.width() <= room.width() && needed.height() <= room.height();
  };
  while (size > readable && !fits(size, 0)) --size;
  if (!fits(size, 0)) {
    // Starts again from the full size, since a heading that wraps may fit in larger type than it
    // could on one line.
    size = textSize;
    while (size > 8 && !fits(size, Qt::TextWordWrap)) --size;
    flags |= fits(size, Qt::TextWordWrap) ? Qt::TextWordWrap : Qt::TextWrapAnywhere;
  }
  painter.setFont(PictureFont(size, true));
  painter.setPen(Ink());
  QRect titleBox;
  // titleBox receives the space the heading really took, and the bar starts below that instead of
  // below the whole room.
  painter.drawText(room, flags, heading, &titleBox);

  painter.setFont(PictureFont(textSize));
  const QFontMetrics metrics(painter.font());
  const int barWidth = std::clamp(area.width() / 5, 12, 28);
  // Half a line is kept free above and below the bar, because a label at either end is centred on
  // its tick and reaches past the bar.
  const int top = titleBox.bottom() + 1 + metrics.height() / 2 + 4;
  const int bottom = area.bottom() - metrics.height() / 2;
  // Too little height for a useful bar leaves the heading alone; the restore here pairs with the
  // save above.
  if (bottom - top < 20) {
    painter.restore();
    return;
  }
  const QRect bar(area.left(), top, barWidth, bottom - top);
  const double low = ramp.front().z, high = ramp.back().z;
  // Highest at the top, as on a map's legend.
  QLinearGradient gradient(bar.bottomLeft(), bar.topLeft());
  // Turns elevations into shares of the bar: from 100 to 300, a stop at 150 sits at 0.25. This
  // needs the ramp to run from lowest to highest.
  for (const ColourStop& stop : ramp) gradient.setColorAt((stop.z - low) / (high - low), QColor::fromRgb(stop.colour));
  painter.fillRect(bar, gradient);
  painter.setPen(QPen(Ink(), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(bar);

  // Allows two text heights for each label: a bar of 300 pixels with text 15 high asks for about
  // 10.
  const double step = NiceStep(high - low, std::max(2, bar.height() / (metrics.height() * 2)));
  // The first multiple of the step inside the ramp: from 103 with a step of 20 it is 120. The
  // small tolerances here and in the loop keep a label that falls exactly on an end from being
  // lost to rounding.
  const double first = std::ceil(low / step - 1e-9) * step;
  for (double value = first; value <= high + step * 1e-9; value += step) {
    // Pixels count downwards, so the height above the bar's bottom is subtracted.
    const double y = bar.bottom() - (value - low) / (high - low) * bar.height();
    painter.drawLine(QPointF(bar.right(), y), QPointF(bar.right() + 5, y));
    painter.drawText(QPointF(bar.right() + 8, y + metrics.ascent() / 2.0 - 1), TickText(value, step));
  }
  painter.restore();
}

void DrawScaleBar(QPainter& painter, const QRect& map, double unitsPerPixel, const std::string& crsWkt,
                  double latitude) {
  // Written as a negated comparison so that NaN is turned away too.
  if (!(unitsPerPixel > 0) || !std::isfinite(unitsPerPixel) || map.width() < 60 || map.height() < 40) return;
  std::string unit = UnitOf(crsWkt, false);
  // Degrees across become metres at the map's middle.
  if (CrsIsGeographic(crsWkt)) unitsPerPixel *= 111320 * std::cos(latitude * M_PI / 180);
  // Tested again because the cosine is negative for a latitude beyond 90 degrees, and NiceBelow
  // needs a positive value. At latitude 60, a pixel of 0.001 degrees has become about 55.66
  // metres.
  if (!(unitsPerPixel > 0)) return;
  // At most a quarter of the map's width: 800 pixels of 3 metres give 600, so the bar stands for
  // 500 metres and is about 167 pixels long.
  double length = NiceBelow(unitsPerPixel * map.width() / 4);
  // The length serves as its own step, which gives just the decimals it needs.
  QString label = TickText(length, length);
  if (unit == "m" && length >= 1000) {
    label = TickText(length / 1000, length / 1000) + " km";
  } else {
    label += QStringLiteral(" ") + (unit.empty() ? QStringLiteral("units") : QString::fromStdString(unit));
  }
  const double pixels = length / unitsPerPixel;

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const int textSize = std::clamp(map.height() / 40, 10, 15);
  painter.setFont(PictureFont(textSize));
  const QFontMetrics metrics(painter.font());
  const int margin = 10, barHeight = std::max(5, textSize / 2);
  const double left = map.left() + margin + 8;
  const double baseY = map.bottom() - margin - 6;
  // The label is centred on the bar's right end and hangs over by half its width, so the box is
  // widened by that half besides the padding of 8 on each side.
  const QRectF box(left - 8, baseY - barHeight - metrics.height() - 10,
                   std::max(pixels, static_cast<double>(metrics.horizontalAdvance(label))) + 16 +
                       metrics.horizontalAdvance(label) / 2.0,
                   barHeight + metrics.height() + 16);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 255, 200));
  painter.drawRoundedRect(box, 4, 4);
  // Four segments, black and white in turn.
  for (int i = 0; i < 4; ++i) {
    const QRectF segment(left + pixels * i / 4, baseY - barHeight, pixels / 4, barHeight);
    painter.fillRect(segment, i % 2 == 0 ? Ink() : QColor(Qt::white));
  }
  painter.setPen(QPen(Ink(), 1));
  painter.setBrush(Qt::NoBrush);
  // The outline closes the white segments, which would fade into the pale box.
  painter.drawRect(QRectF(left, baseY - barHeight, pixels, barHeight));
  painter.drawText(QPointF(left - metrics.horizontalAdvance("0") / 2.0, baseY - barHeight - 4), "0");
  painter.drawText(QPointF(left + pixels - metrics.horizontalAdvance(label) / 2.0, baseY - barHeight - 4), label);
  painter.restore();
}

// The arrow points straight up without any rotation, so it is right only on a map drawn with north
// at the top.
void DrawNorthArrow(QPainter& painter, const QRect& map) {
  if (map.width() < 60 || map.height() < 60) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // A fourteenth of the shorter side, within limits: a map of 700 by 500 gets an arrow of about 36
  // pixels.
  const double size = std::clamp(std::min(map.width(), map.height()) / 14.0, 18.0, 44.0);
  painter.setFont(PictureFont(static_cast<int>(size * 0.5), true));
  const QFontMetrics metrics(painter.font());
  const double cx = map.right() - 14 - size / 2;
  // Leaves a line of text above the tip for the N.
  const double top = map.top() + 12 + metrics.height();
  // Two halves of an arrowhead, one dark and one light, as on a compass.
  QPainterPath left, right;
  left.moveTo(cx, top);
  left.lineTo(cx - size / 2.6, top + size);
  // The inner point lies higher than the wing tips, which gives the arrowhead its notch.
  left.lineTo(cx, top + size * 0.72);
  left.closeSubpath();
  right.moveTo(cx, top);
  right.lineTo(cx + size / 2.6, top + size);
  right.lineTo(cx, top + size * 0.72);
  right.closeSubpath();
  painter.setPen(QPen(QColor(255, 255, 255, 220), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  // The halo follows the joined outline and must come before the halves, which are painted over
  // its inner part.
  painter.drawPath(left.united(right));
  painter.setPen(QPen(Ink(), 1));
  painter.setBrush(Ink());
  painter.drawPath(left);
  painter.setBrush(Qt::white);
  painter.drawPath(right);
  DrawHaloText(painter, QPointF(cx - metrics.horizontalAdvance("N") / 2.0, top - 4), "N");
  painter.restore();
}

}  // namespace dtm
