#include "interactive/NodeView.h"

#include <algorithm>
#include <cmath>

#include "interactive/Platform.h"
#include "base/Failure.h"
#include "interactive/Messages.h"
#include "base/Numbers.h"
#include "interactive/ProgramState.h"

namespace dtm {

void ShowGridSize(const ProgramState& state, Platform& platform) {
  platform.SetLabel(LabelId::Form2Label1, " Nr = " + NumberText(state.Nr) + " Nc = " + NumberText(state.Nc));
}

namespace {

// The points of a node lie within its block, a few twips from the panel.
// Only a damaged or foreign database puts one far away, so far that the
// window could not turn it into a pixel; it is drawn at the edge of what a
// window can place, out of sight like any point beyond the panel.
float ViewCoordinate(double twips) {
  constexpr double kFarthest = 1e9;
  if (std::isnan(twips)) return 0.0f;
  return static_cast<float>(std::clamp(twips, -kFarthest, kFarthest));
}

}  // namespace

void DrawNode(const ProgramState& state, double scaleX, double scaleY, DrawingPanel& panel) {
  const double dx = state.Dx, dy = state.Dy;
  const double west = state.NodeX - (dx + dx);
  const double north = (dy + dy) + state.NodeY;
  auto place = [&](double px, double py) {
    double x = ((0.5 * dx + px) - west) * scaleX;
    double y = ((0.5 * dy + north) - py) * scaleY;
    panel.SetPoint(ViewCoordinate(x), ViewCoordinate(y));
  };
  panel.Clear();
  place(state.NodeX, state.NodeY);
  panel.Circle(300, Rgb{0, 0, 250});
  PrintItems(panel, {{state.NodeNumber, true}});
  for (int32_t i = 0; i < state.NeighbourCount; ++i) {
    const Neighbour& p = state.NeighbourList[static_cast<size_t>(i)];
    place(p.X, p.Y);
    panel.Circle(60, Rgb{250, 0, 0});
    PrintItems(panel, {{p.Z, true}});
  }
}

int16_t AskStep(Platform& platform) {
  std::string answer = platform.InputBox(kStepPrompt, kStepTitle, text::kPromptLeft, text::kStepPromptTop);
  try {
    return RoundHalfEven16(AnswerValue(answer));
  } catch (const Failure&) {
    // An answer beyond 16 bits is no stop answer: the prompting goes on.
    return 0;
  }
}

}  // namespace dtm
