#pragma once
// A dtmgrid::Progress for Python callers: it hands the work's progress to
// a Python callback, hears Ctrl-C while the work runs without the GIL, and
// keeps the notices and warnings for the result.
#include <pybind11/pybind11.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dtmgrid/Error.h"
#include "dtmgrid/Progress.h"

namespace dtmgrid::python {

namespace py = pybind11;

class PythonProgress : public Progress {
 public:
  // `callback` is None or called as callback(phase, done, total); a return
  // of False stops the work (dtmgrid.Cancelled).
  explicit PythonProgress(py::object callback);

  bool Update(std::string_view phase, uint64_t done, uint64_t total) override;
  void Notice(std::string_view text) override;
  void Warning(std::string_view text) override;

  // Runs `work` without the GIL. A stop that came from Ctrl-C or from an
  // exception of the callback is raised as that exception (KeyboardInterrupt,
  // the callback's own); the library's errors go through the module's
  // translation. The warnings are issued through Python's warnings module.
  template <typename Work>
  auto Run(Work&& work) -> decltype(work()) {
    try {
      py::gil_scoped_release release;
      return work();
    } catch (const Cancelled&) {
      RaiseStored();
      throw;
    } catch (...) {
      IssueWarnings(false);
      throw;
    }
  }
  // After a successful Run: the warnings issued, the notices handed over.
  std::vector<std::string> Finish();

 private:
  void RaiseStored();
  void IssueWarnings(bool raise);

  py::object callback_;
  std::mutex mutex_;
  std::optional<py::error_already_set> stopped_;
  std::string lastPhase_;
  std::chrono::steady_clock::time_point lastCall_{};
  std::vector<std::string> notices_, warnings_;
};

}  // namespace dtmgrid::python
