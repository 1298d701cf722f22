/*
 * Decides from a grid's node count, rows times columns, whether a run may go on, and throws a
 * Failure naming --max-nodes when it may not. A grid about to be made is also measured against its
 * number of points, while a grid read from input is judged by its total alone.
 */
#include "database/GridSizeGuard.h"

#include <string>

#include "base/Failure.h"
#include "base/Numbers.h"

namespace dtm {

void CheckGridSize(int32_t nr, int32_t nc, int64_t points, int64_t limit) {
  if (limit == kNoNodeLimit) return;
  // Widened before multiplying: 50,000 x 50,000 is 2,500,000,000 nodes, beyond 32 bits.
  const int64_t nodes = int64_t{nr} * nc;
  const std::string size = "the grid would have " + GridSizeText(nr, nc) + " = " + std::to_string(nodes) + " nodes";
  const std::string allow = "choose a larger cell size, or pass --max-nodes " + std::to_string(nodes) +
                            " to allow it";
  // A limit the user gave replaces all the usual rules, the one per point included; exactly that
  // many nodes still pass.
  if (limit > 0) {
    if (nodes > limit)
      throw Failure(size + ", more than the " + std::to_string(limit) + " that --max-nodes allows; " + allow);
    return;
  }
  if (nodes <= kNodesAlwaysAllowed) return;
  if (nodes > kMaxNodes)
    throw Failure(size + ", more than " + std::to_string(kMaxNodes) + "; " + allow);
  // 200 points allow 2,000,000 nodes. From 100,000 points on, kMaxNodes is the tighter rule. The
  // test for points above 0 also protects the division below.
  if (points > 0 && nodes > kMaxNodesPerPoint * points) {
    throw Failure(size + " for " + std::to_string(points) + (points == 1 ? " point" : " points") + ", " +
                  std::to_string(nodes / points) + " a point, more than " + std::to_string(kMaxNodesPerPoint) +
                  " (a cell size far smaller than the spacing of the points); " + allow);
  }
}

void CheckInputGridSize(const std::string& what, int64_t rows, int64_t columns, int64_t limit) {
  if (limit == kNoNodeLimit) return;
  const int64_t allowed = limit > 0 ? limit : kMaxNodes;
  // rows and columns are 32-bit figures at most: the product fits.
  const int64_t nodes = rows * columns;
  if (nodes <= allowed) return;
  throw Failure(what + " holds a grid of " + GridSizeText(rows, columns) + " = " + std::to_string(nodes) + " nodes, more than the " + std::to_string(allowed) +
                (limit > 0 ? " that --max-nodes allows" : " allowed without --max-nodes") +
                (nodes <= kLargestNodeLimit ? "; pass --max-nodes " + std::to_string(nodes) + " to read it"
                                            : ", and more than any --max-nodes allows"));
}

}  // namespace dtm
