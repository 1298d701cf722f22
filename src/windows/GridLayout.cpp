/*
 * Splits a share of the screen between a view panel and a side panel set side by side, each figure
 * derived from whole twips already rounded. StoreGridLayout then copies six of the figures into
 * the program's state; the others stay in the GridLayout alone.
 */
#include "windows/GridLayout.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "base/Guarded.h"
#include "base/Numbers.h"
#include "interactive/ProgramState.h"

namespace dtm {

GridLayout ComputeGridLayout(float screenWidthTwips, float screenHeightTwips) {
  GridLayout g;
  g.H = RoundHalfEven32(screenHeightTwips);
  g.W = RoundHalfEven32(screenWidthTwips);
  g.c = RoundHalfEven32(g.H * 0.8);
  g.d = RoundHalfEven32(g.W * 0.9);
  g.ViewMargin = RoundHalfEven32(g.d * 0.02);
  g.ViewTop = RoundHalfEven32(g.c * 0.02);
  g.SideWidth = RoundHalfEven32(g.d * 0.2);
  const char* what = "the layout of the interpolation window";
  // At 15360 by 11520 twips d is 13824, ViewMargin 276 and SideWidth 2765, so ViewWidth is 13824 -
  // 828 - 2765 = 10231, with a margin left of, between and right of the panels.
  g.ViewWidth = CheckedSub32(CheckedSub32(g.d, CheckedMul32(3, g.ViewMargin, what), what), g.SideWidth, what);
  g.ViewHeight = CheckedSub32(g.c, CheckedMul32(2, g.ViewTop, what), what);
  g.SideHeight = CheckedSub32(g.c, CheckedMul32(2, g.ViewTop, what), what);
  g.SideLeft = CheckedAdd32(CheckedMul32(2, g.ViewMargin, what), g.ViewWidth, what);
  return g;
}

namespace {

template <typename Field>
Field Fit(int32_t value) {
  using Limits = std::numeric_limits<Field>;
  // Compared in 64 bits: for a 16-bit field 40000 becomes 32767 instead of wrapping.
  return static_cast<Field>(std::clamp<int64_t>(value, Limits::min(), Limits::max()));
}

template <typename Field>
void Store(Field& field, int32_t value) {
  field = Fit<std::remove_reference_t<Field>>(value);
}

}  // namespace

void StoreGridLayout(const GridLayout& layout, ProgramState& state) {
  Store(state.ViewMargin, layout.ViewMargin);
  Store(state.ViewTop, layout.ViewTop);
  Store(state.ViewWidth, layout.ViewWidth);
  Store(state.ViewHeight, layout.ViewHeight);
  Store(state.SideWidth, layout.SideWidth);
  Store(state.SideHeight, layout.SideHeight);
}

}  // namespace dtm
