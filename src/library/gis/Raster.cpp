/*
 * Exports a DTM text file to a raster and hands out a sink that writes one, both on the engine's
 * RasterWriter. Each public entry runs inside Translated and first turns its request into the
 * engine's options. An export builds the writer, then reads the DTM header and checks the grid
 * size, then opens the database if one is named and compares the grids, and only then lets the
 * rows flow from reader to writer. The result is filled from the writer afterwards.
 */
#include "dtmgrid/gis/Raster.h"
#include "interactive/CreateGrid.h"

#include "database/PointDatabase.h"
#include "gis/Crs.h"
#include "gis/DtmExport.h"
#include "gis/RasterWriter.h"
#include "database/GridSizeGuard.h"
#include "formats/DtmTextReader.h"
#include "formats/RunRecord.h"
#include "grid/GridRun.h"
#include "library/gis/GisInput.h"
#include "library/gis/GisJobs.h"

namespace dtm::library {

namespace {

RasterOptions EngineRasterOptions(const dtmgrid::gis::RasterRequest& r) {
  RasterOptions options;
  options.path = r.path;
  options.format = r.format;
  options.type = r.type == dtmgrid::gis::RasterType::Float64 ? RasterType::Float64 : RasterType::Float32;
  options.nodata = r.nodata;
  options.fillEmpty = r.fillEmpty;
  options.creationOptions = r.creationOptions;
  options.crs = r.crs;
  return options;
}

}  // namespace

// The note is looked up first but shown last, so a coordinate system that cannot be read throws
// before any notice appears.
std::string DatabaseCrsNoted(const std::string& db, Front& front) {
  const std::string note = OldCrsSidecarNote(db, FindCrsSidecar(db));
  const std::string wkt = ReadDatabaseCrs(db);
  if (!note.empty()) front.platform.Notice(note);
  return wkt;
}

dtmgrid::gis::ExportResult ExportJob(const dtmgrid::gis::ExportRequest& request, Front& front, bool withProgress) {
  RasterOptions options = EngineRasterOptions(request.raster);
  // A coordinate system given in the request wins; the database is then not asked for one and its
  // sidecar note is not shown.
  if (!request.database.empty() && options.crs.empty()) options.crs = DatabaseCrsNoted(request.database, front);
  RasterWriter writer(options);  // checks the format and the coordinate system
  DtmTextReader reader(request.dtm);
  const DtmTextHeader h = reader.Header();
  CheckInputGridSize("the DTM file " + reader.Path(), h.Nr, h.Nc, request.maxNodes);
  std::optional<dtmgrid::Database> database;
  int32_t block = request.block > 0 ? request.block : 4;
  if (!request.database.empty()) {
    Open(request.database, front);
    const std::string differences = GridDifferences(GridShapeOf(front.state), h);
    if (!differences.empty())
      throw Failure("the database " + request.database + " is not the grid of the DTM file " + request.dtm + ": " +
                    differences);
    // Held in this function until it returns, because the export below gets only a raw pointer to
    // the engine's database.
    database.emplace(TakeDatabase(front.state));
    block = MaskBlock(request.dtm, request.database, GivenBlock(request.block));
  }
  const int64_t empty = ExportDtmText(reader, writer, database ? database->impl().database.get() : nullptr,
                                      withProgress ? &front.platform : nullptr, block);
  dtmgrid::gis::ExportResult result;
  result.format = writer.Format();
  result.Nr = h.Nr, result.Nc = h.Nc;
  // -1 says that no database was there to count against, so 0 keeps meaning that no node was
  // empty.
  result.emptyNodes = database ? empty : -1;
  result.nodesLeftOut = writer.NodesLeftOut();
  result.crsWkt = writer.CrsWktUsed();
  result.crsFile = writer.CrsFile();
  return result;
}

}  // namespace dtm::library

namespace dtmgrid::gis {

std::unique_ptr<GridSink> RasterSink(const RasterRequest& request) {
  // The return type is spelled out so that the pointer to the engine's sink converts to the public
  // base inside the lambda.
  return dtm::library::Translated([&]() -> std::unique_ptr<GridSink> {
    return std::make_unique<dtm::library::EngineSinkOf<dtm::RasterWriter>>(dtm::library::EngineRasterOptions(request));
  });
}

ExportResult ExportDtm(const ExportRequest& request, Progress& progress) {
  return dtm::library::Translated([&] {
    dtm::library::LibraryFront front(progress);
    return dtm::library::ExportJob(request, front.front, true);
  });
}

}  // namespace dtmgrid::gis
