#pragma once
// Node numbers and the rows and columns they stand for, worked out in one
// place: the nodes are numbered from 1, row by row from the north row, and
// within a row from the west column.
#include <cstdint>
#include <string>

#include "base/Failure.h"

namespace dtm {

// A node of the grid: Row 1 is the north row, Column 1 the west column.
struct GridNode {
  int32_t Row = 0, Column = 0;
  bool operator==(const GridNode&) const = default;
};

// The node numbered `node` in a grid of `nc` columns. The division is done
// in 64 bits: a node number may pass 2^31 long before its row does.
inline GridNode NodeAt(int64_t node, int32_t nc) {
  return {static_cast<int32_t>((node - 1) / nc + 1), static_cast<int32_t>((node - 1) % nc + 1)};
}

// The number of the first node of `row`.
inline int64_t FirstNodeOfRow(int32_t row, int32_t nc) { return (int64_t{row} - 1) * nc + 1; }

// A node whose value cannot be computed (an estimate without a finite
// value, a distance that overflows). It names the node by its number, row
// and column, so the user can find the points around it; callers tell it
// from other failures by its type, not by its message.
class NodeFailure : public Failure {
 public:
  NodeFailure(int64_t node, int32_t nc, const std::string& why)
      : Failure(Describe(node, NodeAt(node, nc), why)), node_(node), place_(NodeAt(node, nc)), why_(why) {}
  int64_t Node() const { return node_; }
  GridNode Place() const { return place_; }
  // What went wrong, without the node.
  const std::string& Why() const { return why_; }

 private:
  static std::string Describe(int64_t node, GridNode place, const std::string& why) {
    return "node " + std::to_string(node) + " (row " + std::to_string(place.Row) + ", column " +
           std::to_string(place.Column) + "): " + why;
  }
  int64_t node_;
  GridNode place_;
  std::string why_;
};

}  // namespace dtm
