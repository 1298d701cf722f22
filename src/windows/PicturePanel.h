#pragma once
// A drawing panel (Picture1, Picture2 of Form2) whose drawing lives in a
// persistent image: covering, hiding or moving the window loses nothing,
// and only Clear() wipes it.
#include <QImage>
#include <QPointF>
#include <QWidget>
#include <vector>

#include "interactive/Platform.h"
#include "windows/Twips.h"

namespace dtm {

class PicturePanel : public QWidget, public DrawingPanel {
 public:
  explicit PicturePanel(QWidget* parent = nullptr);

  // Place and size in twips within the parent's client area. The drawing
  // is kept when the panel grows or shrinks.
  void SetPlaceTwips(int32_t left, int32_t top, int32_t width, int32_t height);

  void Clear() override;
  void SetPoint(float x, float y) override;
  void Circle(float radius, Rgb colour) override;
  void WriteText(std::string_view text) override;
  void LineEnd() override;

  const QImage& Image() const { return image_; }
  QColor Background() const;
  QColor Foreground() const;
  // The current drawing position in twips.
  QPointF Position() const { return position_; }
  // Every point set since the last Clear(), in twips, in drawing order.
  const std::vector<QPointF>& PointsSinceClear() const { return points_; }
  TwipScale Scale() const;
  // How often the panel was cleared, so that one can tell which nodes of a
  // run were drawn at all.
  int ClearCount() const { return clears_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FitImage(QSize size);
  QPointF PixelPosition() const;

  QImage image_;
  QPointF position_;
  std::vector<QPointF> points_;
  int clears_ = 0;
};

}  // namespace dtm
