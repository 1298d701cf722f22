#pragma once
// The polygons a volume is measured in: each polygon (or multipolygon) of a
// GIS layer, named by an attribute, its holes kept. A node is inside a
// polygon when it is inside an odd number of its rings (outer rings and
// holes alike), so a hole's nodes belong to none.
#include <string>
#include <utility>
#include <vector>

namespace dtm {

struct BoundaryPolygon {
  std::string name;  // the attribute's value, else "feature FID"
  std::vector<std::vector<std::pair<double, double>>> rings;  // closed: the last vertex is the first
  double area = 0;  // outer rings less holes
};

struct BoundaryLayer {
  std::vector<BoundaryPolygon> polygons;
  std::string crsWkt;     // empty: none
  std::string nameField;  // the attribute that names them, or empty
};

// The polygons of the first layer of `path` that has any. `nameField`
// names the attribute that names them; empty: the layer's first string
// field, else their feature ids. Throws Failure naming the file for a file
// GDAL cannot open, a field the layer lacks, or a layer with no polygon.
BoundaryLayer ReadBoundary(const std::string& path, const std::string& nameField);

// The area a closed ring encloses.
double RingArea(const std::vector<std::pair<double, double>>& ring);

// The easting intervals where the line of northing `y` is inside the rings
// (even-odd), sorted west to east: pairs of crossings.
std::vector<double> RingCrossings(const std::vector<std::vector<std::pair<double, double>>>& rings, double y);

}  // namespace dtm
