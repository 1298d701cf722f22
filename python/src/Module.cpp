// The Python module dtmgrid: surveys into DTM grids with the library's
// engine, numpy arrays in and out, the same values as the command line.
#include <pybind11/pybind11.h>

#include "GridObject.h"
#include "Points.h"
#include "dtmgrid/Error.h"
#include "dtmgrid/Version.h"

namespace dtmgrid::python {
void BindQuality(py::module_& m);
}

namespace py = pybind11;

PYBIND11_MODULE(dtmgrid, m) {
  m.doc() = R"(Surveyed points into DTM grids by inverse-distance weighting (or tin, natural, nearest).

    survey = dtmgrid.read_survey("site.txt")
    grid = dtmgrid.grid(survey, cell=10)
    grid.values          # 2-D float64, NaN where empty
    grid.write("site.dtm")  # the bytes dtmgrid dtm writes

Errors are dtmgrid.Error: Failure (the work could not be done), UsageError (the
request is wrong), Cancelled (a progress callback returned False). Ctrl-C stops the
work with KeyboardInterrupt, leaving earlier files as they were.)";
  m.attr("__version__") = DTMGRID_VERSION;

  // The library's kinds of error as a hierarchy of Python exceptions, each
  // with the exit code the command line ends with for it.
  static py::exception<dtmgrid::Error> error(m, "Error", PyExc_Exception);
  static py::exception<dtmgrid::Failure> failure(m, "Failure", error.ptr());
  static py::exception<dtmgrid::UsageError> usage(m, "UsageError", error.ptr());
  static py::exception<dtmgrid::Cancelled> cancelled(m, "Cancelled", failure.ptr());
  error.attr("__doc__") = "Any error of dtmgrid; exit_code is the command line's code for it.";
  failure.attr("__doc__") = "The work could not be done: unreadable or invalid input, a file that cannot be written.";
  usage.attr("__doc__") = "The request itself is wrong: an option out of range, an unknown name.";
  cancelled.attr("__doc__") = "A progress callback asked to stop; earlier files are unchanged.";
  error.attr("exit_code") = 1, failure.attr("exit_code") = 1, usage.attr("exit_code") = 2;
  cancelled.attr("exit_code") = 130;
  py::register_exception_translator([](std::exception_ptr raised) {
    try {
      if (raised) std::rethrow_exception(raised);
    } catch (const dtmgrid::Cancelled& e) {
      PyErr_SetString(cancelled.ptr(), e.what());
    } catch (const dtmgrid::UsageError& e) {
      PyErr_SetString(usage.ptr(), e.what());
    } catch (const dtmgrid::Failure& e) {
      PyErr_SetString(failure.ptr(), e.what());
    } catch (const dtmgrid::Error& e) {
      PyErr_SetString(error.ptr(), e.what());
    }
  });

  dtmgrid::python::BindSurvey(m);
  dtmgrid::python::BindGrid(m);
  dtmgrid::python::BindQuality(m);
}
