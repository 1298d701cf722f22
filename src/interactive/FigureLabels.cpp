/*
 * Copies the state's four extent edges and a cell size text worded by the caller into five labels
 * of the main window; the state itself is only read.
 */
#include "interactive/FigureLabels.h"

#include "interactive/Platform.h"
#include "base/Numbers.h"
#include "interactive/ProgramState.h"

namespace dtm {

void RefreshFigureLabels(const ProgramState& state, Platform& platform, const std::string& cellText) {
  platform.SetLabel(LabelId::Form1Label7, cellText);
  platform.SetLabel(LabelId::Form1Label9_1, NumberText(state.Xmax));
  platform.SetLabel(LabelId::Form1Label9_0, NumberText(state.Xmin));
  platform.SetLabel(LabelId::Form1Label9_3, NumberText(state.Ymax));
  platform.SetLabel(LabelId::Form1Label9_2, NumberText(state.Ymin));
}

}  // namespace dtm
