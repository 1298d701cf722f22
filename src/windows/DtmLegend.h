#pragma once
// The legend beside the DTM view's map.
#include <QWidget>
#include <string>
#include <vector>

#include "picture/Picture.h"

namespace dtm {

// The legend beside the map.
class DtmLegend : public QWidget {
 public:
  explicit DtmLegend(QWidget* parent = nullptr);
  void SetRamp(std::vector<ColourStop> ramp, std::string crsWkt);
  // The heading drawn above the ramp: "Elevation (m)" when the DTM's
  // coordinate system names its unit.
  std::string Heading() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<ColourStop> ramp_;
  std::string crsWkt_;
};

}  // namespace dtm
