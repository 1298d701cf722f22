/*
 * Shows a DTM's relief image in a widget that can be zoomed, dragged and fitted, and emits the
 * coordinates and height under the pointer. Drawing and mouse handling share one transform: scale_
 * in pixels per map unit, and originE_ and originN_ as the map position of the widget's top left
 * corner. MapOf and PositionOf are its two directions. Fit, ZoomAbout and PanBy change it and ask
 * for a repaint, and fitted_ records whether a resize should fit again or keep the centre.
 */
#include "windows/DtmMap.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace dtm {

namespace {

constexpr int kFitMargin = 12;       // pixels around the fitted DTM
constexpr double kWheelNotch = 120;  // angle delta of one notch of a mouse wheel
constexpr double kZoomPerNotch = 1.25;

QString Fixed2(double value) { return QString::number(value, 'f', 2); }

}  // namespace

// ---- the map ----

DtmMap::DtmMap(QWidget* parent) : QWidget(parent) {
  setObjectName("DtmMap");
  setMouseTracking(true);
  setMinimumSize(240, 180);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setCursor(Qt::CrossCursor);
}

void DtmMap::SetPicture(std::shared_ptr<const Surface> surface, QImage relief) {
  surface_ = std::move(surface);
  relief_ = std::move(relief);
  Fit();
}

// Swaps the image only, so the user's zoom and position stay, whereas SetPicture fits again.
void DtmMap::ReplaceRelief(QImage relief) {
  relief_ = std::move(relief);
  update();
}

double DtmMap::FitScale() const {
  if (!surface_) return 1;
  const double w = surface_->columns * surface_->dx, h = surface_->rows * surface_->dy;
  const double room = std::max(1, width() - 2 * kFitMargin), roomY = std::max(1, height() - 2 * kFitMargin);
  // The tighter side decides: 1000 by 500 map units in a 524 by 324 widget have 500 by 300 pixels
  // of room, so min(0.5, 0.6) gives 0.5.
  return std::min(room / w, roomY / h);
}

void DtmMap::Fit() {
  fitted_ = true;
  if (!surface_) return;
  scale_ = FitScale();
  const double w = surface_->columns * surface_->dx, h = surface_->rows * surface_->dy;
  originE_ = surface_->west + w / 2 - width() / 2.0 / scale_;
  originN_ = surface_->north - h / 2 + height() / 2.0 / scale_;
  update();
}

void DtmMap::ZoomAbout(QPointF position, double factor) {
  // Written as a negation so that a NaN factor is turned away too.
  if (!surface_ || !(factor > 0)) return;
  const QPointF under = MapOf(position);
  // From a twentieth of the whole DTM to a node a third of the map wide:
  // further out or in shows nothing more.
  const double nodePixels = std::max(width(), height()) / 3.0;
  // The first limit keeps the upper bound above the lower one, which std::clamp needs, even when a
  // coarse DTM's nodes are already wide at the fit.
  const double most = std::max(FitScale() * 4, nodePixels / std::min(surface_->dx, surface_->dy));
  scale_ = std::clamp(scale_ * factor, FitScale() / 20, most);
  // Solves MapOf for the origin with the new scale, so the map point under the given position
  // stays there.
  originE_ = under.x() - position.x() / scale_;
  originN_ = under.y() + position.y() / scale_;
  fitted_ = false;
  update();
}

void DtmMap::PanBy(QPointF pixels) {
  originE_ -= pixels.x() / scale_;
  // Northing grows upward and pixel rows downward, hence the opposite sign.
  originN_ += pixels.y() / scale_;
  fitted_ = false;
  update();
}

QPointF DtmMap::MapOf(QPointF position) const {
  return {originE_ + position.x() / scale_, originN_ - position.y() / scale_};
}

QPointF DtmMap::PositionOf(double easting, double northing) const {
  return {(easting - originE_) * scale_, (originN_ - northing) * scale_};
}

QString DtmMap::ReadoutAt(QPointF position) const {
  if (!surface_) return {};
  const QPointF at = MapOf(position);
  const QString where = QStringLiteral("E %1   N %2").arg(Fixed2(at.x()), Fixed2(at.y()));
  const double east = surface_->west + surface_->columns * surface_->dx;
  const double south = surface_->north - surface_->rows * surface_->dy;
  // The west and north edges count as inside, the east and south ones as outside. Testing this
  // before ValueAt keeps outside apart from nodata.
  if (at.x() < surface_->west || at.x() >= east || at.y() > surface_->north || at.y() <= south)
    return where + QStringLiteral("   outside the DTM");
  const std::optional<float> z = surface_->ValueAt(at.x(), at.y());
  return where + QStringLiteral("   Z ") + (z ? Fixed2(*z) : QStringLiteral("nodata"));
}

void DtmMap::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(232, 234, 236));
  if (!surface_) {
    painter.setPen(QColor(90, 90, 90));
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("No DTM shown.\nOpen a DTM file with \"Open DTM…\"."));
    return;
  }
  const QPointF topLeft = PositionOf(surface_->west, surface_->north);
  const QRectF whole(topLeft,
                     QSizeF(surface_->columns * surface_->dx * scale_, surface_->rows * surface_->dy * scale_));
  // Only the part on the screen is drawn: deep in, the whole would be
  // millions of pixels wide.
  const QRectF shown = whole.intersected(QRectF(rect()));
  if (!shown.isEmpty() && !relief_.isNull()) {
    // Relief pixels per screen pixel: an image 1000 wide drawn 2000 wide gives 0.5, so a view
    // starting 400 pixels in reads from column 200.
    const double sx = relief_.width() / whole.width(), sy = relief_.height() / whole.height();
    const QRectF source((shown.left() - whole.left()) * sx, (shown.top() - whole.top()) * sy, shown.width() * sx,
                        shown.height() * sy);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(shown, relief_, source);
  }
  painter.setPen(QPen(QColor(120, 120, 120), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(whole);
  const double middleNorthing = MapOf(QPointF(width() / 2.0, height() / 2.0)).y();
  DrawScaleBar(painter, rect(), UnitsPerPixel(), surface_->crsWkt, middleNorthing);
  DrawNorthArrow(painter, rect());
}

void DtmMap::resizeEvent(QResizeEvent* event) {
  const QPointF oldCentre(event->oldSize().width() / 2.0, event->oldSize().height() / 2.0);
  // Taken from the old size, before Fit or the lines below change the origin.
  const QPointF centre = MapOf(oldCentre);
  QWidget::resizeEvent(event);
  if (fitted_ || event->oldSize().isEmpty()) {
    Fit();
    return;
  }
  // The map point in the middle stays in the middle.
  originE_ = centre.x() - width() / 2.0 / scale_;
  originN_ = centre.y() + height() / 2.0 / scale_;
}

void DtmMap::wheelEvent(QWheelEvent* event) {
  // Finer devices may send parts of a notch: a delta of 60 is half a notch and zooms by about
  // 1.118.
  const double notches = event->angleDelta().y() / kWheelNotch;
  if (notches != 0) ZoomAbout(event->position(), std::pow(kZoomPerNotch, notches));
  emit ReadoutChanged(ReadoutAt(event->position()));
  event->accept();
}

void DtmMap::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    dragFrom_ = event->position();
    setCursor(Qt::ClosedHandCursor);
  }
  event->accept();
}

void DtmMap::mouseMoveEvent(QMouseEvent* event) {
  if (dragFrom_ && (event->buttons() & Qt::LeftButton)) {
    PanBy(event->position() - *dragFrom_);
    // Moves the start along, so each step pans only by the distance since the last one.
    dragFrom_ = event->position();
  }
  emit ReadoutChanged(ReadoutAt(event->position()));
  event->accept();
}

void DtmMap::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && dragFrom_) {
    PanBy(event->position() - *dragFrom_);
    dragFrom_.reset();
    setCursor(Qt::CrossCursor);
  }
  event->accept();
}

void DtmMap::mouseDoubleClickEvent(QMouseEvent* event) {
  Fit();
  emit ReadoutChanged(ReadoutAt(event->position()));
  event->accept();
}

void DtmMap::leaveEvent(QEvent* event) {
  emit ReadoutChanged(QString());
  QWidget::leaveEvent(event);
}

}  // namespace dtm
