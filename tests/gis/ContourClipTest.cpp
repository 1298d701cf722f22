// Contour lines cut to the nodes' extent: the pieces a line leaves inside
// the box, on the box's edges where it is cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gis/ContourClip.h"

namespace dtm::testing {
namespace {

using Xy = std::vector<std::pair<double, double>>;

// Gives each vertex the same z, 7, so that Plain can tell whether clipping kept the elevation,
// also on the vertices it adds where a line is cut.
ContourPath PathOf(const Xy& points) {
  ContourPath path;
  for (const auto& [x, y] : points) path.push_back({x, y, 7});
  return path;
}

std::vector<Xy> Plain(const std::vector<ContourPath>& pieces) {
  std::vector<Xy> out;
  for (const ContourPath& piece : pieces) {
    Xy xy;
    for (const ContourVertex& v : piece) {
      // Checked here because z is dropped from the result, and the comparison of pieces would not
      // notice a wrong one.
      EXPECT_EQ(v.z, 7);
      xy.emplace_back(v.x, v.y);
    }
    out.push_back(xy);
  }
  return out;
}

TEST(ContourClip, ThePiecesInsideTheBoxEndOnItsEdges) {
  const NodeBox box{0, 10, 0, 10};
  struct Case {
    const char* name;
    Xy line;
    std::vector<Xy> pieces;
  };
  // The diagonal meets x = 10 halfway from (5, 5) to (15, 10), so at y = 5 + 0.5 * 5 = 7.5. The
  // closed line leaves at (5, 10) and returns at (8, 10); its two remains share the start (5, 8)
  // and are joined there.
  const std::vector<Case> cases = {
      {"inside, untouched", {{1, 1}, {2.5, 3}, {9, 9}}, {{{1, 1}, {2.5, 3}, {9, 9}}}},
      {"a flat end past the edge", {{4, 10}, {4, 5}, {4, 0}, {4, -0.5}}, {{{4, 10}, {4, 5}, {4, 0}}}},
      {"both ends past", {{-0.5, 5}, {0, 5}, {10, 6}, {10.5, 6}}, {{{0, 5}, {10, 6}}}},
      {"a diagonal cut on the edge", {{5, 5}, {15, 10}}, {{{5, 5}, {10, 7.5}}}},
      {"out and back in", {{2, 9}, {2, 11}, {6, 11}, {6, 9}}, {{{2, 9}, {2, 10}}, {{6, 10}, {6, 9}}}},
      {"wholly outside", {{-1, -1}, {-1, 20}}, {}},
      {"touching a corner only", {{-1, 1}, {1, -1}}, {}},
      {"a closed line cut away from its start: one piece",
       {{5, 8}, {5, 12}, {8, 12}, {8, 8}, {5, 8}},
       {{{8, 10}, {8, 8}, {5, 8}, {5, 10}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares doubles exactly, and the order of pieces and the direction of their vertices count
    // too.
    EXPECT_EQ(Plain(ClipToNodes(PathOf(c.line), box)), c.pieces);
  }
}

}  // namespace
}  // namespace dtm::testing
