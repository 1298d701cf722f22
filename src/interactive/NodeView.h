#pragma once
#include <string>

namespace dtm {

struct ProgramState;
class Platform;
class DrawingPanel;

// " Nr = <Nr> Nc = <Nc>" into Form2's Label1.
void ShowGridSize(const ProgramState& state, Platform& platform);

// Draws the current node and its ranked points on the panel.
void DrawNode(const ProgramState& state, double scaleX, double scaleY, DrawingPanel& panel);

// The step prompt; returns the new StepAnswer.
int16_t AskStep(Platform& platform);

inline constexpr const char* kStepPrompt = "Enter -1 to stop delay, Otherwise press <Enter>";
inline constexpr const char* kStepTitle = "Drawing coefficient";

}  // namespace dtm
