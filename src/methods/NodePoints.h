#pragma once
// What the grid run hands a method for a node: the points of the node's
// neighbourhood (Method.h) in gathering order, each one's distance from the
// node and its elevation, side by side, so that ranking and weighing read
// plain arrays.
#include <cstddef>
#include <vector>

namespace dtm {

// Entries from `count` on are stale; the arrays only grow.
struct NodePoints {
  std::size_t count = 0;
  std::vector<double> distance;
  std::vector<double> z;
};

// What a method gives for a node with at least one point in its
// neighbourhood (one without any takes Zmin, as the grid run gives it).
struct NodeEstimate {
  double z = 0;
  bool pointOnNode = false;  // a point lies exactly on the node
};

}  // namespace dtm
