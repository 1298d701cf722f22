#pragma once
#include <cstdint>

namespace dtm {

// One point gathered around a node: where it lies, its elevation and
// number, and its distance from the node once measured.
struct Neighbour {
  double X = 0, Y = 0, Z = 0;
  int32_t Id = 0;
  double Distance = 0;
};

}  // namespace dtm
