#include "support/SurveyText.h"

#include <cstdio>

namespace dtm::testing {

std::string CoordinateText(const std::vector<SurveyPoint>& points) {
  std::string text;
  char line[200];
  for (const SurveyPoint& p : points) {
    std::snprintf(line, sizeof line, "%d,%.17g,%.17g,%.17g\r\n", p.Id, p.X, p.Y, p.Z);
    text += line;
  }
  return text + "0,0,0,0\r\n";
}

}  // namespace dtm::testing
