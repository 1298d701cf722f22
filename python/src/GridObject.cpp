/*
 * Turns surveyed points into a Python Grid and writes such a grid out again. On the way in, Python
 * arguments become a plain request, the library computes with the GIL released, and a sink
 * collects the node values in a buffer that a numpy array then takes over. On the way out, the
 * array's rows are fed to either a DTM text sink or a raster sink. Both ways follow one order:
 * convert Python objects first, work inside PythonProgress::Run, and call Finish once the GIL is
 * held again. Nodes count from 1, row by row from the north.
 */
#include "GridObject.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <pybind11/stl.h>

#include "Points.h"
#include "PythonProgress.h"
#include "dtmgrid/Dtm.h"
#include "dtmgrid/Error.h"
#include "dtmgrid/gis/Raster.h"
#include "formats/RunRecord.h"
#include "gis/Crs.h"
#include "gis/Reprojection.h"
#include "methods/Method.h"

namespace dtmgrid::python {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The grid run's values straight into the memory the numpy array takes over,
// with NaN for the nodes that had no point.
class ValuesSink : public GridSink {
 public:
  void Begin(const GridShape& grid, int64_t firstNode, int64_t lastNode) override {
    shape = grid;
    first_ = firstNode;
    // Both ends of the range count: nodes 1 to 12 need 12 values. The clamp turns an empty range
    // into an empty vector, where a negative count cast to size_t would ask for a huge one.
    values = std::make_unique<std::vector<double>>(static_cast<size_t>(std::max<int64_t>(lastNode - firstNode + 1, 0)));
  }
  void Values(int64_t firstNode, std::span<const double> v, std::span<const uint8_t> empty) override {
    // With first_ = 1, a run that starts at node 5 lands at index 4. Calls must stay within the
    // range given to Begin and bring as many empty marks as values.
    double* out = values->data() + (firstNode - first_);
    for (size_t i = 0; i < v.size(); ++i) out[i] = empty[i] ? kNaN : v[i];
  }
  void Commit() override {}
  // After an abandoned run `values` is null, so it may be read only once the run has succeeded.
  void Abandon() noexcept override { values.reset(); }

  GridShape shape;
  // Held by pointer because ownership later passes to a Python capsule, which carries a single
  // void pointer.
  std::unique_ptr<std::vector<double>> values;

 private:
  int64_t first_ = 1;
};

std::string Lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
  // char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A given format outranks the extension: "site.dtm" with "GTiff" is a raster, "site.txt" with
// "DTM" is the text.
bool IsDtmText(const std::string& path, const std::string& format) {
  if (!format.empty()) return Lower(format) == "dtm";
  return Lower(path).ends_with(".dtm");
}

std::vector<std::string> StringsOf(py::handle items) {
  std::vector<std::string> list;
  if (items.is_none()) return list;
  // A dict gives one string an entry, so {"COMPRESS": "LZW"} becomes "COMPRESS=LZW".
  if (py::isinstance<py::dict>(items)) {
    for (auto [k, v] : items.cast<py::dict>())
      list.push_back(py::str(k).cast<std::string>() + "=" + py::str(v).cast<std::string>());
    return list;
  }
  // A str is iterable too: without this test "COMPRESS=LZW" would fall apart into twelve
  // one-letter options.
  if (py::isinstance<py::str>(items)) return {items.cast<std::string>()};
  for (py::handle item : items) list.push_back(py::str(item).cast<std::string>());
  return list;
}

// Builds Python objects, so it must be called with the GIL held, after the work has ended.
py::dict FiguresOf(const DtmResult& r) {
  const DatabaseFigures& f = r.build.figures;
  py::dict d;
  d["Xmin"] = f.Xmin, d["Xmax"] = f.Xmax, d["Ymin"] = f.Ymin, d["Ymax"] = f.Ymax, d["Zmin"] = f.Zmin;
  d["Zmax"] = f.Zmax, d["points"] = f.points, d["Nr"] = f.Nr, d["Nc"] = f.Nc, d["Dx"] = f.Dx, d["Dy"] = f.Dy;
  d["nodes"] = r.grid.nodes;
  // Without nodes there is no lowest or highest value, and NaN says so.
  d["lowest"] = r.grid.nodes > 0 ? r.grid.lowest : kNaN;
  d["highest"] = r.grid.nodes > 0 ? r.grid.highest : kNaN;
  d["empty_blocks"] = r.grid.emptyBlocks;
  d["points_on_node"] = r.grid.pointsOnNode;
  d["duplicates"] = r.build.duplicates.points;
  d["threads"] = r.grid.threads;
  d["kind"] = r.build.surveyKind;
  return d;
}

}  // namespace

dtmgrid::CellSize CellOf(py::handle cell) {
  if (cell.is_none()) return dtmgrid::CellSize::Proposed();
  if (py::isinstance<py::str>(cell)) {
    // Case does not matter here, but no other text passes: the string "10" is refused, the number
    // 10 is taken.
    if (Lower(cell.cast<std::string>()) == "proposed") return dtmgrid::CellSize::Proposed();
    throw UsageError("the cell size is a positive number or \"proposed\", not " + cell.cast<std::string>());
  }
  const double size = cell.cast<double>();
  // The sign test alone is not enough: NaN <= 0 is false, and infinity is positive.
  if (!std::isfinite(size) || size <= 0)
    throw UsageError("the cell size must be a positive number, not " + py::str(cell).cast<std::string>());
  return dtmgrid::CellSize::Of(size);
}

// Reads the array through its raw memory and shape, because write calls this with the GIL
// released. A Python call added here would have to acquire the GIL first.
void Deliver(const py::array_t<double>& values, const GridShape& shape, GridSink& sink, Progress& progress) {
  const auto v = values.unchecked<2>();
  // Checked ahead of the try block, so a wrong shape is refused before the sink has begun and
  // there is nothing to abandon.
  if (v.shape(0) != shape.Nr || v.shape(1) != shape.Nc)
    throw UsageError("the values must keep the grid's shape of " + std::to_string(shape.Nr) + " x " +
                     std::to_string(shape.Nc));
  const double* row0 = values.data();
  // numpy counts strides in bytes, the pointer arithmetic below in doubles. A contiguous 3 x 4
  // array has strides of 32 and 8 bytes, hence 4 and 1 here; a transposed view is read correctly
  // as well.
  const py::ssize_t rowStride = values.strides(0) / static_cast<py::ssize_t>(sizeof(double));
  const py::ssize_t colStride = values.strides(1) / static_cast<py::ssize_t>(sizeof(double));
  // Nodes go to the sink a row at a time, empty ones (NaN) as the run
  // gave them: Zmin with the empty mark.
  std::vector<double> row(static_cast<size_t>(shape.Nc));
  // Bytes rather than vector<bool>, whose packed bits cannot be passed as a span of uint8_t.
  std::vector<uint8_t> empty(row.size());
  try {
    sink.Begin(shape, 1, shape.nodes);
    for (int32_t r = 0; r < shape.Nr; ++r) {
      for (int32_t c = 0; c < shape.Nc; ++c) {
        const double value = row0[r * rowStride + c * colStride];
        const bool none = std::isnan(value);
        row[static_cast<size_t>(c)] = none ? shape.Zmin : value;
        empty[static_cast<size_t>(c)] = none;
      }
      // The number of the row's first node: row 2 of a grid with 4 columns starts at 2 * 4 + 1 =
      // 9. Widening before the product keeps it right beyond 32 bits, as with 50000 x 50000 nodes.
      sink.Values(static_cast<int64_t>(r) * shape.Nc + 1, row, empty);
      // A stop is thrown as Cancelled, so it passes through the handler below like a failure and
      // the sink is abandoned.
      if (!progress.Update("Writing", static_cast<uint64_t>(r + 1), static_cast<uint64_t>(shape.Nr)))
        throw Cancelled();
    }
    // Both steps stay inside the try block, so an error in either of them still leads to Abandon.
    sink.Prepare();
    sink.Commit();
  } catch (...) {
    // The bare rethrow keeps the exception's type, by which Run tells a cancelled run from other
    // errors.
    sink.Abandon();
    throw;
  }
}

// The attributes cannot be rebound from Python, but the elements of `values` can be changed in
// place, and write sends them as they then are.
void BindGrid(py::module_& m) {
  py::class_<GridData>(m, "Grid", "A DTM grid: the node values with their georeferencing.")
      .def_readonly("values", &GridData::values,
                    "the node values, a 2-D float64 array of Nr rows (north first) by Nc columns; NaN where a "
                    "node had no point in its block (or lies outside the hull, for tin, natural, nearest)")
      .def_readonly("figures", &GridData::figures,
                    "the survey's and the run's figures: Xmin, Xmax, Ymin, Ymax, Zmin, Zmax, points, Nr, Nc, Dx, "
                    "Dy, nodes, lowest, highest, empty_blocks, points_on_node, duplicates, threads, kind")
      .def_readonly("method", &GridData::method)
      .def_readonly("exponent", &GridData::exponent)
      .def_readonly("block", &GridData::block)
      .def_readonly("report", &GridData::report, "what reading the survey did, a line each")
      .def_readonly("notices", &GridData::notices, "the run's remarks (points far off the others, ...)")
      .def_property_readonly("crs", [](const GridData& g) -> py::object {
        return g.crs.empty() ? py::object(py::none()) : py::object(py::str(g.crs));
      }, "the coordinate system as WKT, or None")
      .def_property_readonly("shape", [](const GridData& g) { return py::make_tuple(g.shape.Nr, g.shape.Nc); })
      .def_property_readonly("origin", [](const GridData& g) { return py::make_tuple(g.shape.Xmin, g.shape.Ymax); },
                             "the north-west node (Xmin, Ymax)")
      .def_property_readonly("spacing", [](const GridData& g) { return py::make_tuple(g.shape.Dx, g.shape.Dy); },
                             "the spacing of the nodes (Dx, Dy)")
      .def_property_readonly("zmin", [](const GridData& g) { return g.shape.Zmin; },
                             "the value the DTM text gives an empty node: the survey's lowest elevation")
      .def_property_readonly(
          "geotransform",
          [](const GridData& g) {
            const GridShape& s = g.shape;
            // The origin is the outer corner of the north-west pixel, half a cell off its node:
            // Xmin 100, Ymax 200 and a spacing of 10 give 95 and 205. The last term is negative
            // because rows run south.
            return py::make_tuple(s.Xmin - s.Dx / 2, s.Dx, 0.0, s.Ymax + s.Dy / 2, 0.0, -s.Dy);
          },
          "GDAL's geotransform, each pixel centred on its node, as the rasters have it")
      .def_property_readonly(
          "x",
          [](const GridData& g) {
            py::array_t<double> x(g.shape.Nc);
            // Computed from the column's index, not by repeated addition, so rounding errors do
            // not pile up: Xmin 100, Dx 10 and c = 3 give 130.
            for (int32_t c = 0; c < g.shape.Nc; ++c) x.mutable_at(c) = g.shape.Xmin + c * g.shape.Dx;
            return x;
          },
          "the eastings of the columns")
      .def_property_readonly(
          "y",
          [](const GridData& g) {
            py::array_t<double> y(g.shape.Nr);
            // Counts down from Ymax to match the row order of `values`: Ymax 200, Dy 10 and r = 2
            // give 180.
            for (int32_t r = 0; r < g.shape.Nr; ++r) y.mutable_at(r) = g.shape.Ymax - r * g.shape.Dy;
            return y;
          },
          "the northings of the rows, north first")
      .def(
          "write",
          [](const GridData& g, py::object path, std::string format, std::string type, double nodata,
             bool fillEmpty, py::object creationOptions, py::object crs, py::object progress) {
            // Needs the GIL, so the path becomes a plain string before any call to Run.
            const std::string file = PathOf(path);
            PythonProgress reports(progress);
            if (IsDtmText(file, format)) {
              reports.Run([&] {
                // Created inside the work, so that an error in opening the output also takes Run's
                // way of reporting.
                std::unique_ptr<GridSink> sink = DtmTextSink(file);
                Deliver(g.values, g.shape, *sink, reports);
                // The record export, contours and render read the run's block from.
                dtm::WriteRunRecord(file, dtm::RecordOfRun({dtm::MethodKindNamed(g.method), g.exponent, g.block},
                                                           "", ""));
              });
            } else {
              gis::RasterRequest request;
              request.path = file;
              request.format = format;
              const std::string t = Lower(type);
              // The type is matched in any case and refused here, before a sink exists.
              if (t != "float32" && t != "float64") throw UsageError("the raster type is Float32 or Float64, not " + type);
              request.type = t == "float64" ? gis::RasterType::Float64 : gis::RasterType::Float32;
              request.nodata = nodata;
              request.fillEmpty = fillEmpty;
              request.creationOptions = StringsOf(creationOptions);
              // An argument outranks the grid's own coordinate system. It is turned into a string
              // now because the work below runs without the GIL.
              request.crs = crs.is_none() ? g.crs : py::str(crs).cast<std::string>();
              reports.Run([&] {
                std::unique_ptr<GridSink> sink = gis::RasterSink(request);
                Deliver(g.values, g.shape, *sink, reports);
              });
            }
            // Issues the collected warnings. Where a warnings filter makes one an exception, it is
            // raised after the output has been committed.
            reports.Finish();
          },
          py::arg("path"), py::kw_only(), py::arg("format") = "", py::arg("type") = "Float32",
          py::arg("nodata") = -9999.0, py::arg("fill_empty") = false, py::arg("creation_options") = py::none(),
          py::arg("crs") = py::none(), py::arg("progress") = py::none(),
          R"(Writes the grid: the DTM text (a name ending in .dtm, or format="dtm"), byte for byte
the file dtmgrid dtm writes, with its run record; else a raster through GDAL in the format
its extension says (.tif, .asc, .xyz, .grd) or `format` gives (GTiff, COG, AAIGrid, XYZ,
GS7BG, GSBG), pixels centred on the nodes. Raster options as the command line's: type
(Float32 or Float64), nodata, fill_empty, creation_options (["COMPRESS=LZW"] or a dict),
crs (default: the grid's). NaN values are empty nodes. An old file is replaced only when
the new one is complete.)")
      .def("__repr__", [](const GridData& g) {
        return "<dtmgrid.Grid " + std::to_string(g.shape.Nr) + " x " + std::to_string(g.shape.Nc) + " nodes, " +
               g.method + ">";
      });

  m.def(
      "grid",
      [](py::object source, py::object cell, std::string method, py::object exponent, py::object block,
         py::object crs, int threads, py::object progress, py::kwargs options) {
        DtmRequest request;
        request.cell = CellOf(cell);
        // Refused rather than ignored, so that nobody takes a setting to have had an effect.
        if (method != "idw" && (!exponent.is_none() || !block.is_none()))
          throw UsageError("exponent and block belong to the method idw; the method " + method + " takes neither");
        // Comes before the two overrides, which replace only what the caller gave and leave the
        // method's own exponent and block otherwise.
        request.grid.method = dtmgrid::Method::Named(method);
        if (!exponent.is_none()) request.grid.method.exponent = exponent.cast<double>();
        if (!block.is_none()) request.grid.method.block = block.cast<int32_t>();
        request.grid.threads = threads;
        GridData g;
        // Taken after the overrides, so the Grid holds the values in force, which write later puts
        // into the run record.
        g.method = method, g.exponent = request.grid.method.exponent, g.block = request.grid.method.block;
        const bool fromFile = IsPath(source);
        gis::GisSurveyRequest survey;
        if (fromFile) {
          survey = SurveyRequestOf(PathOf(source), options);
          // Set after the options are read. The named argument crs takes that keyword itself, so
          // it does not turn up among `options`.
          if (!crs.is_none()) survey.crs = py::str(crs).cast<std::string>();
        } else {
          if (!options.empty()) throw UsageError("reader options go with a path, not with points");
          // Copies the points out of Python memory while the GIL is held; the build then works on
          // the copy.
          request.points = PointsOf(source);
          // The argument comes first, then a Survey's own system; a plain array brings none.
          if (!crs.is_none()) g.crs = py::str(crs).cast<std::string>();
          else if (py::isinstance<SurveyData>(source) && !source.cast<const SurveyData&>().crs.is_none())
            g.crs = source.cast<const SurveyData&>().crs.cast<std::string>();
        }
        ValuesSink sink;
        // The request refers to this array and to the sink, so both must live until Run has
        // returned.
        GridSink* const sinks[] = {&sink};
        request.sinks = sinks;
        PythonProgress reports(progress);
        std::string kind;
        // Reading and gridding share one Run, hence one progress callback and one way to cancel.
        // The lambda may touch C++ data only, as the GIL is released.
        const DtmResult result = reports.Run([&] {
          if (fromFile) {
            Survey read = gis::ReadSurvey(survey, reports);
            request.points = std::move(read.points);
            g.crs = read.crsWkt;
            g.report = std::move(read.report);
            kind = std::move(read.kind);
          } else if (!g.crs.empty()) {
            // Replaces a short form such as an EPSG code by WKT, which is what the Grid promises
            // to hold.
            g.crs = dtm::CrsWkt(g.crs);
            // As a survey file in degrees is refused: distances in degrees
            // would stretch the grid east-west.
            if (dtm::CrsIsGeographic(g.crs))
              throw Failure("the points are in " + dtm::CrsTitle(g.crs) +
                            ", a geographic coordinate system: reproject them first (read_survey with to_crs)");
          }
          return MakeDtm(request, reports);
        });
        g.notices = reports.Finish();
        g.shape = sink.shape;
        g.figures = FiguresOf(result);
        // A file's kind as its reader names it replaces the one the build reported.
        if (!kind.empty()) g.figures["kind"] = kind;
        // Ownership moves from the sink to the capsule. The array keeps the capsule as its base,
        // so the buffer is shared without a copy and freed when the last array that uses it is
        // gone.
        std::vector<double>* values = sink.values.release();
        py::capsule owner(values, [](void* p) { delete static_cast<std::vector<double>*>(p); });
        // Row-major order matches the node numbers: with 4 columns, node 6 is index 5 and so row
        // 1, column 1.
        g.values = py::array_t<double>({static_cast<py::ssize_t>(g.shape.Nr), static_cast<py::ssize_t>(g.shape.Nc)},
                                       values->data(), owner);
        return g;
      },
      py::arg("points"), py::kw_only(), py::arg("cell") = py::none(), py::arg("method") = "idw",
      py::arg("exponent") = py::none(), py::arg("block") = py::none(), py::arg("crs") = py::none(),
      py::arg("threads") = 0, py::arg("progress") = py::none(),
      R"(Grids a survey into a DTM, as dtmgrid dtm does: the same values, to the bit.

points: a path (read as read_survey reads it, with its reader options as keywords), a
Survey, or an array of rows (x, y, z) or (id, x, y, z).
cell: the cell size, or None / "proposed" for the size the survey suggests.
method: "idw" (the default), "tin", "natural" or "nearest".
exponent (default 2) and block (default 4, an even number from 2 to 64): for idw.
crs: the coordinate system (EPSG:code, WKT, PROJ), over the input's own.
threads: 0 for every core; the values are the same for any count.
progress: called as progress(phase, done, total); returning False stops the work.

Returns a Grid. Raises dtmgrid.Failure, dtmgrid.UsageError, dtmgrid.Cancelled, and
KeyboardInterrupt on Ctrl-C.)");
}

}  // namespace dtmgrid::python
