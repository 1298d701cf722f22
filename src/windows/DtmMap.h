#pragma once
// The DTM view's map: the shaded relief under a zoom and pan, with the
// easting, northing and elevation under the mouse pointer.
#include <QImage>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "picture/Picture.h"

namespace dtm {

// The map: the relief under a zoom and pan, with a scale bar and a north
// arrow. The wheel zooms about the pointer, a drag pans, a double click
// fits the whole DTM into the map again.
class DtmMap : public QWidget {
  Q_OBJECT

 public:
  explicit DtmMap(QWidget* parent = nullptr);

  // Shows `relief`, which covers the extent of `surface` evenly, and fits it.
  void SetPicture(std::shared_ptr<const Surface> surface, QImage relief);
  // Another relief of the same surface (another light), at the same zoom.
  void ReplaceRelief(QImage relief);
  const Surface* CurrentSurface() const { return surface_.get(); }
  const QImage& Relief() const { return relief_; }

  void Fit();
  // Multiplies the zoom by `factor`, keeping the map point under `position`
  // where it is.
  void ZoomAbout(QPointF position, double factor);
  void PanBy(QPointF pixels);

  // The easting and northing under a widget position, and the widget
  // position of an easting and northing.
  QPointF MapOf(QPointF position) const;
  QPointF PositionOf(double easting, double northing) const;
  // Map units per screen pixel at the current zoom.
  double UnitsPerPixel() const { return 1 / scale_; }

  // "E 480123.45   N 4210234.56   Z 150.46" for the point under
  // `position`, with "Z nodata" or "outside the DTM" where there is no value.
  QString ReadoutAt(QPointF position) const;

 signals:
  // The readout under the pointer; empty when the pointer leaves the map.
  void ReadoutChanged(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  double FitScale() const;

  std::shared_ptr<const Surface> surface_;
  QImage relief_;
  double scale_ = 1;                  // screen pixels per map unit
  double originE_ = 0, originN_ = 0;  // the map point at the widget's top-left corner
  bool fitted_ = true;                // refit on resize until the user zooms or pans
  std::optional<QPointF> dragFrom_;
};

}  // namespace dtm
