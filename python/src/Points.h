#pragma once
// Surveys between Python and the library: reader options from keyword
// arguments, a survey read into numpy arrays, and the points of an array
// or a Survey for a build.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "dtmgrid/Survey.h"
#include "dtmgrid/gis/Survey.h"

namespace dtmgrid::python {

namespace py = pybind11;

// What read_survey gives: a point a row of id, x, y, z, in file order.
struct SurveyData {
  py::array_t<int32_t> id;
  py::array_t<double> x, y, z;
  py::object names = py::none(), codes = py::none(), classes = py::none();
  std::string kind;
  py::object crs = py::none();
  std::vector<std::string> report, warnings;
  int64_t skippedByFilter = 0, skippedRows = 0;
};

// A path given as str or os.PathLike, or nothing when `source` is neither.
bool IsPath(py::handle source);
std::string PathOf(py::handle source);

// The reader's options as read_survey and grid take them (table, columns,
// delimiter, decimal_comma, codes, exclude_codes, skip_bad_rows, classes,
// returns, layer, where, z_field, vertices, crs, to_crs); UsageError for
// any other name.
gis::GisSurveyRequest SurveyRequestOf(const std::string& path, const py::dict& options);

// Reads the survey without the GIL; `identities` keeps names and codes.
Survey ReadSurveyReleased(const gis::GisSurveyRequest& request, Progress& progress);
SurveyData SurveyDataOf(Survey&& survey);

// The points of a Survey, or of an array of rows (x, y, z) or (id, x, y, z);
// UsageError for anything else.
std::vector<Point> PointsOf(py::handle source);

void BindSurvey(py::module_& m);

}  // namespace dtmgrid::python
