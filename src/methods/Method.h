#pragma once
// How the nodes of a grid are estimated: the method and its parameters, as
// one value. It travels unchanged from the command line or the window
// through the grid run, the banded run and its part files, the run record
// and cross-validation, so no stage keeps a copy of a parameter of its own.
#include <cstdint>
#include <string_view>

namespace dtm {

// The methods this program has. The numbers are stored in part files:
// never renumber one, only add.
enum class MethodKind : uint8_t {
  Idw = 1,  // inverse-distance weighting of the points in the block of cells around the node
  Tin = 2,      // linear interpolation on the Delaunay triangulation of every point (methods/tin)
  Natural = 3,  // Sibson's natural-neighbour interpolation on it (methods/natural)
  Nearest = 4,  // the nearest point's elevation (methods/nearest)
};

// The points a method reads for a node: those of the block of `block`
// cells on a side centred on it (NeighbourGathering.h), or, for the
// methods on a triangulation, every point at once: `wholeSurvey`. Those
// build one surface of the whole survey before the first node
// (methods/tin/SurfaceGrid.h), so they run neither in bands nor out of core.
struct Neighbourhood {
  int32_t block = 4;
  bool wholeSurvey = false;
  bool operator==(const Neighbourhood&) const = default;
};

struct Method {
  MethodKind kind = MethodKind::Idw;
  // IDW: the power of the distance the weights divide by; any finite
  // number, a whole one weighing as the desktop program's exponent does.
  double exponent = 2;
  // The search block's cells on a side, an even number from 2 to 64; 4 is
  // the grid's own rule.
  int32_t block = 4;
  bool operator==(const Method&) const = default;
};

// The grid's own rule: IDW with `exponent` in the 4 x 4 block.
inline Method IdwMethod(double exponent = 2, int32_t block = 4) { return {MethodKind::Idw, exponent, block}; }

// The name messages give the method ("idw").
std::string_view MethodName(MethodKind kind);

// The kind `--method` names ("tin"); throws Failure naming the known ones
// for any other.
MethodKind MethodKindNamed(std::string_view name);

// The kind stored as `number` (a part file's); throws Failure for a number
// no method of this program has.
MethodKind MethodKindNumbered(uint32_t number);

// The points `method` reads for a node.
Neighbourhood NeighbourhoodOf(const Method& method);

// Throws Failure for parameters `method` does not take: a block that is
// not an even number from 2 to 64, an exponent that is not finite.
void RequireValid(const Method& method);

}  // namespace dtm
