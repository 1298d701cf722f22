/*
 * Stands in for the user and the screen: an input box logs its prompt before it takes the next
 * scripted answer, and messages, label texts and drawing calls are appended in call order for a
 * test to compare.
 */
#include "support/ScriptedPlatform.h"

#include <sstream>

#include "base/Failure.h"

namespace dtm::testing {

void RecordingPanel::Clear() {
  ++clears;
  calls.push_back("clear");
}
void RecordingPanel::SetPoint(float x, float y) {
  std::ostringstream s;
  s << "point " << x << ' ' << y;
  calls.push_back(s.str());
}
void RecordingPanel::Circle(float radius, Rgb c) {
  std::ostringstream s;
  s << "circle " << radius << ' ' << c.red << ' ' << c.green << ' ' << c.blue;
  calls.push_back(s.str());
}
void RecordingPanel::WriteText(std::string_view text) { calls.push_back("text " + std::string(text)); }
void RecordingPanel::LineEnd() { calls.push_back("end"); }

void ScriptedPlatform::ShowMessage(const std::string& text) { messages.push_back(text); }

std::string ScriptedPlatform::InputBox(const std::string& prompt, const std::string& title,
                                       int32_t left, int32_t top) {
  prompts.push_back({prompt, title, left, top});
  if (answers.empty()) {
    // With maxExhausted at 50, the first 50 prompts past the script return empty text and the 51st
    // throws.
    if (++exhausted > maxExhausted) throw Failure("test script ran out of answers");
    return "";
  }
  std::string a = answers.front();
  answers.pop_front();
  return a;
}

void ScriptedPlatform::SetLabel(LabelId label, const std::string& text) {
  labels[label] = text;
  labelLog.emplace_back(label, text);
}

bool ScriptedPlatform::Progress(std::string_view, uint64_t, uint64_t) {
  ++progressCalls;
  // With cancelAfter 2, calls one and two return true and the third false; a negative value does
  // not cancel.
  return cancelAfter < 0 || progressCalls <= cancelAfter;
}

}  // namespace dtm::testing
