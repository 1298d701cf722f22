/*
 * Keeps the ramp and coordinate system text last given to SetRamp and paints from them, while
 * Heading works out its text from that same stored string at each call.
 */
#include "windows/DtmLegend.h"

#include <QPainter>

namespace dtm {

// ---- the legend ----

DtmLegend::DtmLegend(QWidget* parent) : QWidget(parent) {
  setObjectName("DtmLegend");
  setFixedWidth(150);
}

std::string DtmLegend::Heading() const { return LegendHeading(crsWkt_); }

void DtmLegend::SetRamp(std::vector<ColourStop> ramp, std::string crsWkt) {
  ramp_ = std::move(ramp);
  crsWkt_ = std::move(crsWkt);
  update();
}

void DtmLegend::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  DrawLegend(painter, rect().adjusted(14, 14, -8, -14), ramp_, crsWkt_);
}

}  // namespace dtm
