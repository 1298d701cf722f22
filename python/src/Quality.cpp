// dtmgrid.validate and dtmgrid.contours: cross-validation figures and
// contour lines as plain Python data.
#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "GridObject.h"
#include "Points.h"
#include "PythonProgress.h"
#include "dtmgrid/Database.h"
#include "dtmgrid/Error.h"
#include "dtmgrid/Validate.h"
#include "dtmgrid/gis/Contours.h"
#include "dtmgrid/gis/Raster.h"

namespace dtmgrid::python {

namespace {

// Binds two Python functions that turn their arguments into request structs, run the library work
// through PythonProgress::Run and repack the results as dicts, lists and numpy arrays. Validation
// needs a database, so a survey or an array of rows is first built into a temporary one, while a
// .raf path is opened as it is. Contouring needs an input file, so a Grid is first written as a
// temporary raster; when no output is named, the lines go to a temporary GeoPackage and are read
// back. Both keep such files in a WorkFolder, which must outlive every read of them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A folder of the call's own in the system's temporary folder, removed
// with everything in it when the call ends.
class WorkFolder {
 public:
  // mkdtemp writes the final name over the X's in place, so the pattern has to be a mutable string
  // and is kept as the path only afterwards. An unset or empty TMPDIR falls back to /tmp. If this
  // throws, the destructor does not run, and there is no folder to remove.
  WorkFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dtmgrid-python-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw Failure("cannot make a temporary folder in " + pattern);
    path_ = pattern;
  }
  ~WorkFolder() {
    // The error_code overload reports a failed removal here instead of throwing, which a
    // destructor must not do while another exception is unwinding.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Matches all lower or all upper case; a name such as site.Raf does not count as a database and is
// read as a survey.
bool EndsWithRaf(const std::string& path) {
  return path.size() >= 4 && (path.ends_with(".raf") || path.ends_with(".RAF"));
}

py::dict FiguresDict(const ValidationFigures& f) {
  py::dict d;
  d["exponent"] = f.exponent, d["estimated"] = f.estimated, d["not_estimated"] = f.notEstimated;
  d["mean_error"] = f.meanError, d["mean_absolute_error"] = f.meanAbsoluteError, d["rmse"] = f.rmse;
  d["largest_error"] = f.largestError, d["largest_error_point"] = f.largestPoint, d["r_squared"] = f.rSquared;
  return d;
}

// The lines of a contour file this module wrote as a GeoPackage.
py::list LinesOf(const std::string& path) {
  py::list lines;
  std::unique_ptr<GDALDataset> data(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
  if (!data) throw Failure("cannot read back the contours of " + path);
  OGRLayer* layer = data->GetLayerByName("contours");
  // A file without the layer gives an empty list, not a failure.
  if (!layer) return lines;
  const int elevationAt = layer->GetLayerDefn()->GetFieldIndex("elevation");
  // GetFieldIndex gives -1 for a field that is absent; the test on indexAt below then reports the
  // line as not an index line.
  const int indexAt = layer->GetLayerDefn()->GetFieldIndex("index_line");
  for (auto& feature : *layer) {
    const OGRGeometry* geometry = feature->GetGeometryRef();
    // wkbFlatten drops the Z and M flags, so lines with heights pass too. Features without a
    // geometry or of another type are skipped.
    if (!geometry || wkbFlatten(geometry->getGeometryType()) != wkbLineString) continue;
    const OGRLineString* line = geometry->toLineString();
    py::array_t<double> xy({static_cast<py::ssize_t>(line->getNumPoints()), py::ssize_t{2}});
    // Unchecked access leaves out the bounds tests; the loop stays within the rows the array was
    // sized for.
    auto out = xy.mutable_unchecked<2>();
    for (int i = 0; i < line->getNumPoints(); ++i) out(i, 0) = line->getX(i), out(i, 1) = line->getY(i);
    py::dict d;
    d["level"] = feature->GetFieldAsDouble(elevationAt);
    d["index"] = indexAt >= 0 && feature->GetFieldAsInteger(indexAt) != 0;
    d["xy"] = std::move(xy);
    lines.append(std::move(d));
  }
  return lines;
}

}  // namespace

void BindQuality(py::module_& m) {
  m.def(
      "validate",
      [](py::object source, std::vector<double> exponents, int32_t block, py::object cell, int threads,
         bool keepEstimates, py::object progress, py::kwargs options) {
        ValidateRequest request;
        // The parameter is empty after this move, so later code must take the count from
        // request.exponents.
        request.exponents = std::move(exponents);
        request.block = block;
        request.threads = threads;
        request.keepEstimates = keepEstimates;
        std::optional<std::string> database;
        gis::GisSurveyRequest survey;
        std::vector<Point> points;
        // Three kinds of source: a .raf path sets database, another path fills survey, and
        // anything else becomes points at once. Options or a cell size that the kind cannot use
        // are refused before any work starts.
        const bool fromFile = IsPath(source);
        if (fromFile && EndsWithRaf(PathOf(source))) {
          if (!options.empty() || !cell.is_none())
            throw UsageError("a database has its own grid and points: no cell size and no reader option with it");
          database = PathOf(source);
        } else if (fromFile) {
          survey = SurveyRequestOf(PathOf(source), options);
        } else {
          if (!options.empty()) throw UsageError("reader options go with a path, not with points");
          points = PointsOf(source);
        }
        // With a database this value goes unused, as the branch that builds one is not taken.
        const dtmgrid::CellSize size = database ? dtmgrid::CellSize::Proposed() : CellOf(cell);
        PythonProgress reports(progress);
        // What has to outlive the work: the database object and its folder are gone once the
        // lambda returns.
        struct Done {
          ValidateResult result;
          std::vector<Point> points;
          DatabaseFigures figures;
        };
        Done done = reports.Run([&] {
          // Declared before db, so it is destroyed after it: the folder is removed once the
          // database object has gone. It stays empty when the caller brought a database.
          std::optional<WorkFolder> work;
          OpenRequest open;
          if (database) {
            open.database = *database;
          } else {
            if (fromFile) points = gis::ReadSurvey(survey, reports).points;
            work.emplace();
            BuildRequest build;
            build.points = std::move(points);
            build.database = work->Path() + "/points.raf";
            build.cell = size;
            // The file is deleted at the end of this call, so it need not be durable.
            build.durable = false;
            BuildDatabase(build, reports);
            open.database = build.database;
          }
          const Database db = OpenDatabase(open, reports);
          Done d{Validate(db, request, reports), {}, db.Figures()};
          // Copied only on request, as the arrays below are the one use of the points.
          if (keepEstimates) d.points = db.Points();
          return d;
        });
        reports.Finish();
        py::dict out;
        py::list figures;
        for (const ValidationFigures& f : done.result.figures) figures.append(FiguresDict(f));
        out["figures"] = figures;
        out["best_exponent"] = done.result.bestExponent;
        out["points"] = done.figures.points;
        out["cell"] = done.figures.Dx;
        if (keepEstimates) {
          const size_t n = done.points.size(), e = request.exponents.size();
          py::array_t<int32_t> id(static_cast<py::ssize_t>(n));
          py::array_t<double> x(static_cast<py::ssize_t>(n)), y(static_cast<py::ssize_t>(n)),
              z(static_cast<py::ssize_t>(n));
          py::array_t<double> estimates({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(e)});
          auto est = estimates.mutable_unchecked<2>();
          for (size_t i = 0; i < n; ++i) {
            const Point& p = done.points[i];
            id.mutable_at(i) = p.id, x.mutable_at(i) = p.x, y.mutable_at(i) = p.y, z.mutable_at(i) = p.z;
            // Estimates lie flat, point by point: with 4 exponents, point 2 and exponent 1 are at
            // 2 * 4 + 1 = 9. A point that was not estimated gets NaN in its whole row.
            for (size_t k = 0; k < e; ++k)
              est(i, k) = done.result.estimated[i] ? done.result.estimates[i * e + k] : kNaN;
          }
          out["id"] = id, out["x"] = x, out["y"] = y, out["z"] = z, out["estimates"] = estimates;
        }
        return out;
      },
      py::arg("points"), py::kw_only(), py::arg("exponents") = std::vector<double>{1, 2, 3, 4},
      py::arg("block") = 4, py::arg("cell") = py::none(), py::arg("threads") = 0,
      py::arg("keep_estimates") = false, py::arg("progress") = py::none(),
      R"(Leave-one-out cross-validation, as dtmgrid validate: every point estimated from the others.

points: a database (a name ending in .raf), a survey's path (with reader options as
keywords), a Survey or an array of rows. cell: for a survey, the cell size (default the
proposed one). exponents: the exponents to compare (default 1, 2, 3, 4).

Returns a dict: figures (a dict per exponent: exponent, estimated, not_estimated,
mean_error, mean_absolute_error, rmse, largest_error, largest_error_point, r_squared),
best_exponent, points, cell; with keep_estimates also id, x, y, z (database order) and
estimates (n x exponents, NaN for a point alone in its block).)");

  m.def(
      "contours",
      [](py::object source, double interval, py::object output, double base, int32_t indexEvery, bool labels,
         py::object database, int32_t block, py::object crs, std::string format, py::object creationOptions,
         py::object progress) {
        gis::ContourRequest request;
        request.interval = interval;
        request.base = base;
        request.indexEvery = indexEvery;
        request.labels = labels;
        request.block = block;
        request.format = format;
        if (!database.is_none()) request.database = PathOf(database);
        if (!crs.is_none()) request.crs = py::str(crs).cast<std::string>();
        if (!creationOptions.is_none())
          for (py::handle item : creationOptions) request.creationOptions.push_back(py::str(item).cast<std::string>());
        // Made outside the work lambda because LinesOf reads from it after Run has returned.
        WorkFolder work;
        // Points into the Python object, which the source argument keeps alive for the whole call.
        const GridData* grid = py::isinstance<GridData>(source) ? &source.cast<const GridData&>() : nullptr;
        if (!grid) request.input = PathOf(source);
        const bool keepLines = output.is_none();
        request.output = keepLines ? work.Path() + "/contours.gpkg" : PathOf(output);
        // Overrides the caller's format, since LinesOf reads the file back as a GeoPackage.
        if (keepLines) request.format = "GPKG";
        PythonProgress reports(progress);
        gis::RasterRequest raster;
        if (grid) {
          // A grid is contoured at full precision, from a raster of its
          // values, its empty nodes nodata.
          raster.path = work.Path() + "/grid.tif";
          raster.type = gis::RasterType::Float64;
          const double lowest = grid->figures.contains("Zmin") ? grid->figures["Zmin"].cast<double>() : -9999;
          // Nodata must lie below every height. A lowest of 12.5 gives -9999; a lowest of -10500.5
          // gives -10501 - 1000 = -11501. Without a Zmin figure, lowest is -9999 itself and nodata
          // becomes -10999.
          raster.nodata = lowest > -9999 ? -9999 : std::floor(lowest) - 1000;
          raster.crs = grid->crs;
          request.input = raster.path;
        }
        const gis::ContourResult result = reports.Run([&] {
          if (grid) {
            // The sink is destroyed at the end of this block, before MakeContours opens the raster
            // it wrote.
            std::unique_ptr<GridSink> sink = gis::RasterSink(raster);
            Deliver(grid->values, grid->shape, *sink, reports);
          }
          return gis::MakeContours(request, reports);
        });
        reports.Finish();
        py::dict out;
        out["driver"] = result.driver, out["lines"] = result.lines, out["levels"] = result.levels;
        // Without lines there is no lowest or highest level, so both are NaN.
        out["lowest"] = result.lines > 0 ? result.lowest : kNaN;
        out["highest"] = result.lines > 0 ? result.highest : kNaN;
        out["crs"] = result.crsWkt.empty() ? py::object(py::none()) : py::object(py::str(result.crsWkt));
        out["contours"] = keepLines ? LinesOf(request.output) : py::list();
        return out;
      },
      py::arg("source"), py::kw_only(), py::arg("interval"), py::arg("output") = py::none(), py::arg("base") = 0.0,
      py::arg("index_every") = 0, py::arg("labels") = false, py::arg("database") = py::none(), py::arg("block") = 0,
      py::arg("crs") = py::none(), py::arg("format") = "", py::arg("creation_options") = py::none(),
      py::arg("progress") = py::none(),
      R"(Contour lines of a DTM, as dtmgrid contours.

source: a Grid (contoured at full precision), a DTM text file or a raster.
interval: the spacing of the levels (levels are base + k * interval); index_every: every
N-th level an index line. database: for a DTM text, no lines through nodes with no point.
output: a vector file to write (GeoPackage, Shapefile, GeoJSON, DXF, ... by its extension
or format); without it the lines come back in the result.

Returns a dict: driver, lines, levels, lowest, highest, crs, and contours: a list of
{level, index, xy} with xy an (n, 2) array of the line's vertices (empty with output).)");
}

}  // namespace dtmgrid::python
