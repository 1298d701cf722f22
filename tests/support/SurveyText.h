#pragma once
// Coordinate files written by the tests: one group a line, every digit of
// the doubles kept, ended by the terminating group.
#include <cstdint>
#include <string>
#include <vector>

namespace dtm::testing {

struct SurveyPoint {
  int32_t Id = 0;
  double X = 0, Y = 0, Z = 0;
};

std::string CoordinateText(const std::vector<SurveyPoint>& points);

// A survey on a 1 m lattice over 0..20 east and north of (x0, y0) with a
// hole where both are 6 to 14: at the cell size 1 the nodes around the
// middle have no point in their 4 x 4 block of cells.
std::string HoledLatticeSurvey(int x0 = 0, int y0 = 0);

}  // namespace dtm::testing
