/*
 * Draws at once into an image kept in memory, and copies that image to the screen whenever Qt asks
 * for a repaint. The drawing position is held in twips and turned into pixels at each drawing
 * step, so SetPoint sets where a following Circle or WriteText lands, and WriteText and LineEnd
 * move it on like a print head.
 */
#include "windows/PicturePanel.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

namespace dtm {

PicturePanel::PicturePanel(QWidget* parent) : QWidget(parent) {
  // Tells Qt not to erase the widget first, which obliges paintEvent to cover the whole exposed
  // area itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  FitImage(QSize(1, 1));
}

TwipScale PicturePanel::Scale() const { return TwipScale::Of(screen()); }

QColor PicturePanel::Background() const { return palette().color(QPalette::HighlightedText); }
QColor PicturePanel::Foreground() const { return palette().color(QPalette::WindowText); }

void PicturePanel::SetPlaceTwips(int32_t left, int32_t top, int32_t width, int32_t height) {
  setGeometry(Scale().Rect(left, top, std::max(width, 0), std::max(height, 0)));
}

void PicturePanel::FitImage(QSize size) {
  // At least one pixel each way, since a QPainter cannot begin on a null image.
  size = size.expandedTo(QSize(1, 1));
  if (image_.size() == size) return;
  QImage grown(size, QImage::Format_RGB32);
  grown.fill(Background());
  if (!image_.isNull()) {
    QPainter painter(&grown);
    painter.drawImage(0, 0, image_);
  }
  image_ = std::move(grown);
}

void PicturePanel::resizeEvent(QResizeEvent* event) {
  FitImage(event->size());
  QWidget::resizeEvent(event);
}

void PicturePanel::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), Background());
  painter.drawImage(event->rect().topLeft(), image_, event->rect());
}

QPointF PicturePanel::PixelPosition() const {
  const TwipScale scale = Scale();
  return {scale.PixelsX(position_.x()), scale.PixelsY(position_.y())};
}

void PicturePanel::Clear() {
  FitImage(size());
  image_.fill(Background());
  position_ = {0, 0};
  points_.clear();
  ++clears_;
  update();
}

void PicturePanel::SetPoint(float x, float y) {
  position_ = {x, y};
  points_.push_back(position_);
  // A dot of three by three pixels: a single pixel is too easily missed.
  const QPointF p = PixelPosition();
  // floor rather than a cast alone, which would turn -0.5 into 0 instead of -1; a position of 10.7
  // colours pixels 9 to 11.
  const int cx = static_cast<int>(std::floor(p.x())), cy = static_cast<int>(std::floor(p.y()));
  for (int y = cy - 1; y <= cy + 1; ++y)
    for (int x = cx - 1; x <= cx + 1; ++x)
      if (image_.valid(x, y)) image_.setPixelColor(x, y, Foreground());
  update();
}

void PicturePanel::Circle(float radius, Rgb colour) {
  const TwipScale scale = Scale();
  const QPointF centre = PixelPosition();
  QPainter painter(&image_);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(QColor(colour.red, colour.green, colour.blue), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(centre, scale.PixelsX(radius), scale.PixelsY(radius));
  update();
}

void PicturePanel::WriteText(std::string_view text) {
  const QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const QFontMetricsF metrics(font());
  const QPointF p = PixelPosition();
  QPainter painter(&image_);
  painter.setFont(font());
  painter.setPen(Foreground());
  // drawText takes the baseline, so the ascent is added to make the position the top of the text.
  painter.drawText(QPointF(p.x(), p.y() + metrics.ascent()), line);
  // Text printed without a line end continues on the same line.
  position_.rx() += Scale().TwipsX(metrics.horizontalAdvance(line));
  update();
}

void PicturePanel::LineEnd() {
  const QFontMetricsF metrics(font());
  // Back to the left edge and one font height down, whatever was printed on the line.
  position_ = {0, position_.y() + Scale().TwipsY(metrics.height())};
}

}  // namespace dtm
