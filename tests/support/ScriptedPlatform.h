#pragma once
// A platform for tests: answers input boxes from a script and records
// every message, prompt, label and drawing call.
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "interactive/Platform.h"

namespace dtm::testing {

struct PromptSeen {
  std::string prompt, title;
  int left, top;
};

class RecordingPanel : public DrawingPanel {
 public:
  void Clear() override;
  void SetPoint(float x, float y) override;
  void Circle(float radius, Rgb colour) override;
  void WriteText(std::string_view text) override;
  void LineEnd() override;
  std::vector<std::string> calls;  // "clear", "point x y", "circle r R G B", "text ...", "end"
  int clears = 0;
};

class ScriptedPlatform : public Platform {
 public:
  // Answers handed out in order; when they run out, the box is "cancelled"
  // (empty text) and `exhausted` counts how often that happened, so a test
  // cannot loop forever on a prompt that repeats.
  std::deque<std::string> answers;
  std::vector<PromptSeen> prompts;
  std::vector<std::string> messages;
  std::vector<std::string> notices;
  std::map<LabelId, std::string> labels;
  std::vector<std::pair<LabelId, std::string>> labelLog;
  bool withPanel = false;
  RecordingPanel panel;
  int exhausted = 0;
  int maxExhausted = 50;
  // Progress: when cancelAfter >= 0, Progress returns false once it has
  // been called that many times.
  int progressCalls = 0;
  int cancelAfter = -1;

  void ShowMessage(const std::string& text) override;
  std::string InputBox(const std::string& prompt, const std::string& title, int32_t left,
                       int32_t top) override;
  void SetLabel(LabelId label, const std::string& text) override;
  DrawingPanel* NodePanel() override { return withPanel ? &panel : nullptr; }
  bool Progress(std::string_view phase, uint64_t done, uint64_t total) override;
  void Notice(const std::string& text) override { notices.push_back(text); }
};

}  // namespace dtm::testing
