#pragma once
// dtmgrid.grid and the Grid it gives: the values as a 2-D numpy array, the
// georeferencing, and write() into the DTM text or a raster.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "dtmgrid/Database.h"
#include "dtmgrid/Grid.h"

namespace dtmgrid::python {

namespace py = pybind11;

struct GridData {
  py::array_t<double> values;  // Nr x Nc, north row first, NaN where empty
  GridShape shape;
  std::string crs;  // WKT, or empty
  py::dict figures;
  std::string method = "idw";
  double exponent = 2;
  int32_t block = 4;
  std::vector<std::string> report, notices;
};

// The cell size of a call: None or "proposed" for the proposal, else a number.
CellSize CellOf(py::handle cell);

// The values of `values` (NaN: empty, written as `shape.Zmin` or nodata)
// into `sink`, which is committed, or abandoned when anything fails.
void Deliver(const py::array_t<double>& values, const GridShape& shape, GridSink& sink, Progress& progress);

void BindGrid(py::module_& m);

}  // namespace dtmgrid::python
