#include "PythonProgress.h"

namespace dtmgrid::python {

PythonProgress::PythonProgress(py::object callback) : callback_(std::move(callback)) {}

bool PythonProgress::Update(std::string_view phase, uint64_t done, uint64_t total) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return false;
  py::gil_scoped_acquire gil;
  // Ctrl-C only sets a flag while the work runs; Python turns it into
  // KeyboardInterrupt here, on the main thread.
  if (PyErr_CheckSignals() != 0) {
    stopped_.emplace();
    return false;
  }
  if (callback_.is_none()) return true;
  // The callback hears the start and end of every phase and, in between,
  // about ten times a second: a Python call per few thousand nodes would
  // cost more than the nodes.
  const auto now = std::chrono::steady_clock::now();
  const bool edge = done == 0 || (total != 0 && done >= total) || phase != lastPhase_;
  if (!edge && now - lastCall_ < std::chrono::milliseconds(100)) return true;
  lastCall_ = now;
  lastPhase_ = std::string(phase);
  try {
    const py::object answer = callback_(py::str(std::string(phase)), done, total);
    // None (a callback that returns nothing) goes on; False stops.
    if (!answer.is_none() && !answer.cast<bool>()) return false;
  } catch (py::error_already_set& raised) {
    stopped_.emplace(std::move(raised));
    return false;
  }
  return true;
}

void PythonProgress::Notice(std::string_view text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  notices_.emplace_back(text);
}

void PythonProgress::Warning(std::string_view text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  warnings_.emplace_back(text);
}

void PythonProgress::RaiseStored() {
  IssueWarnings(false);
  if (stopped_) {
    py::error_already_set raised = std::move(*stopped_);
    stopped_.reset();
    throw raised;
  }
}

void PythonProgress::IssueWarnings(bool raise) {
  std::vector<std::string> warnings = std::move(warnings_);
  warnings_.clear();
  for (const std::string& text : warnings) {
    // A warnings filter of "error" turns a warning into an exception: the
    // caller asked for it, unless another error is on its way already.
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0) {
      if (raise) throw py::error_already_set();
      PyErr_Clear();
    }
  }
}

std::vector<std::string> PythonProgress::Finish() {
  IssueWarnings(true);
  return std::move(notices_);
}

}  // namespace dtmgrid::python
