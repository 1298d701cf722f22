/*
 * Runs a grid over an open database and hands back the engine's figures in public form. The public
 * RunGrid wraps the caller's sinks for the engine and passes them to the inner Grid, which checks
 * the request and then the grid's size before it starts the run. PublicGridResult joins the
 * figures with the database's shape. A MemorySink gathers a run's values in memory, one after
 * another as they arrive.
 */
#include "dtmgrid/Grid.h"

#include <algorithm>

#include "database/GridSizeGuard.h"
#include "database/PointDatabase.h"
#include "formats/DtmFile.h"
#include "library/Bridge.h"
#include "library/Jobs.h"

namespace dtm::library {

GridFigures Grid(const dtmgrid::Database& database, const dtmgrid::GridRequest& request,
                 std::span<dtm::GridSink* const> sinks, const GridProgress& progress) {
  CheckGridRequest(request);
  const dtmgrid::Database::Impl& db = database.impl();
  CheckGridSize(db.shape.Nr, db.shape.Nc, db.figures.points, request.maxNodes);
  // Unqualified in this namespace, GridRequest and RunGrid are the engine's, not the public ones
  // of the same name.
  GridRequest run{*db.database, db.shape, MethodOf(request), request.threads,
                  request.firstRow, request.lastRow};
  return RunGrid(run, sinks, progress);
}

GridProgress GridReport(dtmgrid::Progress& progress) { return GridProgress(progress, "Computing the grid"); }

dtmgrid::GridResult PublicGridResult(const GridFigures& figures, const GridShape& shape) {
  dtmgrid::GridResult result;
  result.grid = PublicShape(shape);
  result.nodes = figures.nodes;
  result.lowest = figures.lowest;
  result.highest = figures.highest;
  result.emptyBlocks = figures.emptyBlocks;
  result.pointsOnNode = figures.pointsOnNode;
  result.threads = figures.threads;
  return result;
}

}  // namespace dtm::library

namespace dtmgrid {

std::unique_ptr<GridSink> DtmTextSink(const std::string& path) {
  return dtm::library::Translated(
      [&]() -> std::unique_ptr<GridSink> { return std::make_unique<dtm::library::EngineSinkOf<dtm::DtmWriter>>(path); });
}

void MemorySink::Begin(const GridShape& grid, int64_t firstNode, int64_t lastNode) {
  grid_ = grid;
  first_ = firstNode;
  values_.clear(), empty_.clear();
  committed_ = false;
  // Both ends count: nodes 10 to 14 make 5 values. A last node before the first gives 0, not a
  // huge unsigned size.
  const auto count = static_cast<size_t>(std::max<int64_t>(lastNode - firstNode + 1, 0));
  values_.reserve(count), empty_.reserve(count);
}

// The position is ignored and values are appended, so calls must come in node order without gaps
// for entry i to be node first_ + i.
void MemorySink::Values(int64_t, std::span<const double> values, std::span<const uint8_t> emptyBlock) {
  values_.insert(values_.end(), values.begin(), values.end());
  empty_.insert(empty_.end(), emptyBlock.begin(), emptyBlock.end());
}

GridShape GridShapeOf(const Database& database) { return dtm::library::PublicShape(database.impl().shape); }

GridResult RunGrid(const Database& database, const GridRequest& request, std::span<GridSink* const> sinks,
                   Progress& progress) {
  return dtm::library::Translated([&] {
    dtm::library::EngineSinks engine(sinks);
    const dtm::GridFigures figures =
        dtm::library::Grid(database, request, engine.Span(), dtm::library::GridReport(progress));
    return dtm::library::PublicGridResult(figures, database.impl().shape);
  });
}

}  // namespace dtmgrid
