/*
 * Carries surveys across the border between Python and the library. Keyword options become a
 * reader request, a survey that was read becomes numpy arrays and lists, and a Survey or an array
 * of rows becomes the point vector a build takes. The conversions touch Python objects and need
 * the GIL; only the reading itself runs without it, inside PythonProgress::Run. The grid function
 * uses the same path, option and point conversions as read_survey, so a change here affects both.
 */
#include "Points.h"

#include <cmath>
#include <limits>

#include <pybind11/stl.h>

#include "PythonProgress.h"
#include "dtmgrid/Error.h"

namespace dtmgrid::python {

namespace {

bool Flag(py::handle value) { return value.cast<bool>(); }
// Goes through Python's str(), so a number is as good as text: returns=1 arrives as "1".
std::string Text(py::handle value) { return py::str(value).cast<std::string>(); }

// A list of codes or classes as the command line writes it: "GND,TOP".
std::string ListText(py::handle value) {
  // A str is a sequence as well and must be caught first, or "GND" would become "G,N,D". A single
  // number is no sequence and is taken as it is.
  if (py::isinstance<py::str>(value) || !py::isinstance<py::sequence>(value)) return Text(value);
  std::string text;
  // The comma goes in front of an item once there is text before it, so [2, 9] gives "2,9" and an
  // empty list gives an empty string.
  for (py::handle item : value) text += (text.empty() ? "" : ",") + Text(item);
  return text;
}

// The elements start out uninitialized, so the caller has to fill the whole array.
template <typename T>
py::array_t<T> ArrayOf(size_t n) {
  return py::array_t<T>(static_cast<py::ssize_t>(n));
}

// `row` counts from 0, as numpy does, and serves the error message alone.
int32_t PointNumber(double value, size_t row) {
  // As a coordinate file's number: halves to even, 32 bits.
  const double rounded = std::nearbyint(value);
  // The range is tested before the cast, since converting a double that does not fit is undefined.
  // NaN would pass both comparisons, which is why isfinite is asked too. 2.5 gives 2 and 3.5 gives
  // 4.
  if (!std::isfinite(value) || rounded < std::numeric_limits<int32_t>::min() ||
      rounded > std::numeric_limits<int32_t>::max())
    throw UsageError("the point number in row " + std::to_string(row) + " is not a whole number of 32 bits");
  return static_cast<int32_t>(rounded);
}

}  // namespace

// Decides in grid between reading a file and taking points, so a str is never treated as a
// sequence of rows there.
bool IsPath(py::handle source) {
  if (py::isinstance<py::str>(source)) return true;
  return py::hasattr(source, "__fspath__");
}

// os.fsdecode returns a str unchanged and resolves path objects through __fspath__; for other
// types Python's TypeError comes through.
std::string PathOf(py::handle source) {
  return py::module_::import("os").attr("fsdecode")(source).cast<std::string>();
}

// Fills in only what was given and leaves the request's defaults otherwise. An option goes to its
// reader's part of the request without a check that the path is of that kind.
gis::GisSurveyRequest SurveyRequestOf(const std::string& path, const py::dict& options) {
  gis::GisSurveyRequest request;
  request.survey.path = path;
  TableOptions& t = request.survey.table;
  LasOptions& las = request.survey.las;
  gis::LayerOptions& layer = request.layer;
  for (auto [key, value] : options) {
    const std::string name = key.cast<std::string>();
    // None counts as not given, so callers can pass an option through without setting it.
    if (value.is_none()) continue;
    if (name == "table") t.table = Flag(value);
    else if (name == "columns") t.columns = ListText(value);
    else if (name == "delimiter") t.delimiter = Text(value);
    else if (name == "decimal_comma") t.decimalComma = Flag(value);
    else if (name == "codes") t.codes = ListText(value);
    else if (name == "exclude_codes") t.excludeCodes = ListText(value);
    else if (name == "skip_bad_rows") t.skipBadRows = Flag(value);
    else if (name == "classes") las.classes = ListText(value);
    else if (name == "returns") las.returns = Text(value);
    else if (name == "layer") layer.layer = Text(value);
    else if (name == "where") layer.where = Text(value);
    else if (name == "z_field") layer.zField = Text(value);
    else if (name == "vertices") layer.vertices = Flag(value);
    else if (name == "crs") request.crs = Text(value);
    else if (name == "to_crs") request.toCrs = Text(value);
    else
      throw UsageError("there is no reader option " + name +
                       "; the options are table, columns, delimiter, decimal_comma, codes, exclude_codes, "
                       "skip_bad_rows, classes, returns, layer, where, z_field, vertices, crs, to_crs");
  }
  return request;
}

// The GIL is not released here: the caller has to wrap this in PythonProgress::Run, as read_survey
// does.
Survey ReadSurveyReleased(const gis::GisSurveyRequest& request, Progress& progress) {
  return gis::ReadSurvey(request, progress);
}

// Needs the GIL, as it creates arrays and lists. The survey is used up: its strings and reports
// are moved out.
SurveyData SurveyDataOf(Survey&& survey) {
  SurveyData data;
  const size_t n = survey.points.size();
  data.id = ArrayOf<int32_t>(n);
  data.x = ArrayOf<double>(n), data.y = ArrayOf<double>(n), data.z = ArrayOf<double>(n);
  int32_t* id = data.id.mutable_data();
  double *x = data.x.mutable_data(), *y = data.y.mutable_data(), *z = data.z.mutable_data();
  for (size_t i = 0; i < n; ++i) {
    const Point& p = survey.points[i];
    id[i] = p.id, x[i] = p.x, y[i] = p.y, z[i] = p.z;
  }
  // Names and codes are kept only when there is one for each point; otherwise the attribute stays
  // None. The test for n > 0 makes an empty survey give None too, as 0 == 0 would pass.
  if (survey.names.size() == n && n > 0) data.names = py::cast(survey.names);
  if (survey.codes.size() == n && n > 0) data.codes = py::cast(survey.codes);
  // The same rule as for names, but as a uint8 array instead of a list.
  if (survey.classes.size() == n && n > 0) {
    py::array_t<uint8_t> classes = ArrayOf<uint8_t>(n);
    std::copy(survey.classes.begin(), survey.classes.end(), classes.mutable_data());
    data.classes = std::move(classes);
  }
  data.kind = std::move(survey.kind);
  // An empty string means that no system is known, which Python sees as None.
  if (!survey.crsWkt.empty()) data.crs = py::str(survey.crsWkt);
  data.report = std::move(survey.report);
  data.warnings = std::move(survey.warnings);
  data.skippedByFilter = survey.skippedByFilter;
  data.skippedRows = survey.skippedRows;
  return data;
}

// The result is a copy that no longer depends on Python memory, so a build can use it with the GIL
// released.
std::vector<Point> PointsOf(py::handle source) {
  std::vector<Point> points;
  if (py::isinstance<SurveyData>(source)) {
    const SurveyData& s = source.cast<const SurveyData&>();
    const auto id = s.id.unchecked<1>();
    const auto x = s.x.unchecked<1>(), y = s.y.unchecked<1>(), z = s.z.unchecked<1>();
    points.resize(static_cast<size_t>(id.shape(0)));
    for (py::ssize_t i = 0; i < id.shape(0); ++i) points[static_cast<size_t>(i)] = {id(i), x(i), y(i), z(i)};
    return points;
  }
  // Refuses what cannot hold rows, a generator or a number for instance, before numpy tries to
  // convert it.
  if (!py::isinstance<py::array>(source) && !py::isinstance<py::sequence>(source))
    throw UsageError("the points are a path, a Survey or an array of rows (x, y, z) or (id, x, y, z)");
  // A float64 array is read in place; any other is converted once.
  const auto rows = py::array_t<double, py::array::forcecast>::ensure(source);
  // ensure gives a null array instead of throwing when the conversion fails, as with rows of
  // unequal length, so that must be tested before the shape is read.
  if (!rows || rows.ndim() != 2 || (rows.shape(1) != 3 && rows.shape(1) != 4))
    throw UsageError("an array of points has rows of (x, y, z) or (id, x, y, z): a shape of (n, 3) or (n, 4)");
  const auto a = rows.unchecked<2>();
  const py::ssize_t n = a.shape(0);
  const bool numbered = a.shape(1) == 4;
  points.resize(static_cast<size_t>(n));
  for (py::ssize_t i = 0; i < n; ++i) {
    Point& p = points[static_cast<size_t>(i)];
    if (numbered) {
      // The row (7, 100, 200, 5) becomes point 7 at x 100, y 200 with elevation 5.
      p = {PointNumber(a(i, 0), static_cast<size_t>(i)), a(i, 1), a(i, 2), a(i, 3)};
    } else {
      // Rows without a number are counted from 1. The count stops at the largest int32_t, so the
      // cast cannot overflow; rows beyond it share that number.
      p = {static_cast<int32_t>(std::min<py::ssize_t>(i + 1, std::numeric_limits<int32_t>::max())), a(i, 0), a(i, 1),
           a(i, 2)};
    }
  }
  return points;
}

// The class must be registered before a Survey can be recognized in PointsOf; the module does this
// ahead of BindGrid.
void BindSurvey(py::module_& m) {
  py::class_<SurveyData>(m, "Survey", "A survey as read_survey reads it: one point an entry, in file order.")
      .def_readonly("id", &SurveyData::id, "point numbers (int32)")
      .def_readonly("x", &SurveyData::x, "eastings (float64)")
      .def_readonly("y", &SurveyData::y, "northings (float64)")
      .def_readonly("z", &SurveyData::z, "elevations (float64)")
      .def_readonly("names", &SurveyData::names,
                    "the names as the file writes them (a table, a layer), or None where the reader has none")
      .def_readonly("codes", &SurveyData::codes, "the codes (a table's code column, a layer's code field), or None")
      .def_readonly("classes", &SurveyData::classes, "a LAS file's classes (uint8), or None")
      .def_readonly("kind", &SurveyData::kind, "the kind of input: 'coordinate file', 'point table (...)', 'LAS ...'")
      .def_readonly("crs", &SurveyData::crs, "the input's coordinate system as WKT, or None")
      .def_readonly("report", &SurveyData::report, "what the reading did, a line each")
      .def_readonly("warnings", &SurveyData::warnings, "what the caller most likely did not mean")
      .def_readonly("skipped_by_filter", &SurveyData::skippedByFilter, "points left out by code, class or return")
      .def_readonly("skipped_rows", &SurveyData::skippedRows, "rows that could not be read (skip_bad_rows)")
      .def_property_readonly(
          "points",
          [](const SurveyData& s) {
            const py::module_ np = py::module_::import("numpy");
            // Builds a new array at each access, so changing it leaves the survey alone. The int32
            // numbers are widened to float64, which holds them exactly.
            return np.attr("column_stack")(py::make_tuple(s.id, s.x, s.y, s.z));
          },
          "the points as an (n, 4) float64 array of id, x, y, z")
      .def("__len__", [](const SurveyData& s) { return s.id.shape(0); })
      .def("__repr__", [](const SurveyData& s) {
        return "<dtmgrid.Survey of " + std::to_string(s.id.shape(0)) + " points, " + s.kind + ">";
      });

  m.def(
      "read_survey",
      [](py::object path, py::object progress, py::kwargs options) {
        gis::GisSurveyRequest request = SurveyRequestOf(PathOf(path), options);
        // Asks the reader to keep the names and codes that SurveyDataOf looks for; grid leaves
        // this at its default.
        request.survey.keepIdentities = true;
        PythonProgress reports(progress);
        Survey survey = reports.Run([&] { return ReadSurveyReleased(request, reports); });
        // Comes before the arrays are built, so a warning turned into an exception ends the call
        // here. The notices it returns are not used.
        reports.Finish();
        return SurveyDataOf(std::move(survey));
      },
      py::arg("path"), py::kw_only(), py::arg("progress") = py::none(),
      R"(Reads a survey: a coordinate file, a point table, a LAS point cloud or a GIS vector layer.

Reader options (as the command line's): table, columns, delimiter, decimal_comma,
codes, exclude_codes, skip_bad_rows (point tables); classes, returns (LAS);
layer, where, z_field, vertices (GIS layers); crs, to_crs (coordinate systems).

Returns a Survey: id, x, y, z as numpy arrays, names and codes where the
reader keeps them, kind, crs, report and warnings. Raises dtmgrid.Failure
for an unreadable survey, dtmgrid.UsageError for a bad option.)");
}

}  // namespace dtmgrid::python
