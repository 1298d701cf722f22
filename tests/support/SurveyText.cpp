/*
 * Builds coordinate files in memory, one numbered group a line, closed by a group of zeros.
 */
#include "support/SurveyText.h"

#include <cstdio>

namespace dtm::testing {

std::string CoordinateText(const std::vector<SurveyPoint>& points) {
  std::string text;
  char line[200];
  for (const SurveyPoint& p : points) {
    // Seventeen significant digits bring a double back exactly.
    std::snprintf(line, sizeof line, "%d,%.17g,%.17g,%.17g\r\n", p.Id, p.X, p.Y, p.Z);
    text += line;
  }
  return text + "0,0,0,0\r\n";
}

std::string HoledLatticeSurvey(int x0, int y0) {
  std::string text;
  int id = 1;
  for (int y = 0; y <= 20; ++y)
    for (int x = 0; x <= 20; ++x) {
      // Drops 9 x 9 of the 441 places; the other 360 are numbered without gaps.
      if (x > 5 && x < 15 && y > 5 && y < 15) continue;
      char line[96];
      std::snprintf(line, sizeof line, "%d,%d,%d,%.2f\n", id++, x0 + x, y0 + y, 100 + x * 0.37 + y * 0.11);
      text += line;
    }
  return text + "0,0,0,0\n";
}

}  // namespace dtm::testing
