#pragma once
// The main window's figure labels: Label7 the cell size, Label9 (0 to 3)
// Xmin, Xmax, Ymin and Ymax. A build and an opening both end by showing
// what ProgramState now holds, in the same order.
#include <string>

namespace dtm {

struct ProgramState;
class Platform;

// Label7 gets `cellText` (a build shows the size as typed, an opening the
// whole part kept in the header); the Label9 texts are the NumberText of
// the state's edges, set maximum before minimum: Xmax, Xmin, Ymax, Ymin.
void RefreshFigureLabels(const ProgramState& state, Platform& platform, const std::string& cellText);

}  // namespace dtm
