#pragma once
// How the nodes of a grid are estimated: the method and its parameters as
// one value, the same for a grid run, a DTM and the run record it leaves.
#include <cstdint>
#include <string_view>

namespace dtmgrid {

enum class MethodKind : uint8_t {
  Idw,      // inverse-distance weighting of the points in the search block around the node
  Tin,      // linear on the Delaunay triangulation of every point
  Natural,  // Sibson's natural neighbours on that triangulation
  Nearest,  // the nearest point's elevation
};

struct Method {
  MethodKind kind = MethodKind::Idw;
  double exponent = 2;  // idw: of the weights 1 / d^p, from -32768 to 32767
  int32_t block = 4;    // idw: the search block's cells on a side, an even number from 2 to 64

  // IDW with `exponent` in the block of `block` cells on a side.
  static Method Idw(double exponent = 2, int32_t block = 4) { return {MethodKind::Idw, exponent, block}; }
  // The method called `name` ("idw", "tin", "natural", "nearest") with its
  // usual parameters; throws UsageError naming the known ones for another.
  static Method Named(std::string_view name);
  bool operator==(const Method&) const = default;
};

// The method's name ("idw").
std::string_view NameOf(MethodKind kind);

}  // namespace dtmgrid
