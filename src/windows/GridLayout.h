#pragma once
// The figures that fit the interpolation window (Form2) to the screen: its
// outer size and the places of its two panels, in twips.
#include <cstdint>

namespace dtm {

struct ProgramState;

struct GridLayout {
  int32_t H = 0, W = 0;  // the window's outer height and width
  int32_t c = 0, d = 0;  // height and width that the two panels share
  int32_t ViewMargin = 0, ViewTop = 0, ViewWidth = 0, ViewHeight = 0;
  int32_t SideWidth = 0, SideHeight = 0;
  int32_t SideLeft = 0;  // left edge of Picture2
  bool operator==(const GridLayout&) const = default;
};

// Computes the layout for a screen of the given size in twips. Every
// rounding is to the nearest integer with halves to even, every product is
// taken in double precision from the integer figure before it, and the
// figures are 32-bit so that screens beyond 32767 twips lay out as well.
// Throws Failure for a screen too large even for that.
GridLayout ComputeGridLayout(float screenWidthTwips, float screenHeightTwips);

// Stores the six layout figures in ProgramState, where the node view reads
// ViewWidth and ViewHeight for its scale. A figure wider than the state's
// field is held at the largest value the field takes.
void StoreGridLayout(const GridLayout& layout, ProgramState& state);

}  // namespace dtm
