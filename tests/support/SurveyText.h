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

}  // namespace dtm::testing
