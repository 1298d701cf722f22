#pragma once
// Contour lines cut to the nodes' extent.
//
// GDAL's contour generator closes the lines at the edge of a raster by
// carrying the outermost pixels' values half a pixel further, so every
// line that reaches the edge ends in a flat segment up to half a cell past
// the outermost nodes, where the grid says nothing. Those pieces are cut
// off at the rectangle through the outermost nodes.
#include <vector>

namespace dtm {

struct ContourVertex {
  double x = 0, y = 0, z = 0;
};
using ContourPath = std::vector<ContourVertex>;

// The rectangle of the outermost nodes, edges included.
struct NodeBox {
  double west = 0, east = 0, south = 0, north = 0;
};

// The pieces of `line` inside `box`, in order, each of at least two
// distinct vertices. Vertices inside stay exactly as they are; a piece that
// leaves the box ends on its edge, with the edge's own coordinate. A closed
// line that is cut keeps the piece across its start as one.
std::vector<ContourPath> ClipToNodes(const ContourPath& line, const NodeBox& box);

}  // namespace dtm
