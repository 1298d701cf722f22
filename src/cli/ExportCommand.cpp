// dtmgrid export DTM OUT [--db DB] [--format F] [--type T] [--nodata V] [--crs CRS] [--co NAME=VALUE]...
#include <CLI/CLI.hpp>
#include <cstdio>
#include <ostream>

#include "cli/CliCommon.h"
#include "cli/CommandFiles.h"
#include "cli/LibraryFront.h"
#include "cli/RasterOutput.h"
#include "database/PointDatabase.h"
#include "gis/Crs.h"
#include "gis/DtmExport.h"
#include "gis/RasterWriter.h"
#include "library/gis/GisJobs.h"
#include "formats/RunRecord.h"
#include "formats/DtmTextReader.h"
#include "interactive/CreateGrid.h"
#include "base/Numbers.h"
#include "base/Printable.h"
#include "interactive/ProgramState.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

// Turns a finished DTM text into a raster by handing one request to library::ExportJob, then
// prints a summary from what the job returns. The options bound in Describe are references to the
// fields below, so Describe and the parse must come before Run, on the same object.
class ExportCommand : public Command {
 public:
  void Describe(CLI::App& app) override {
    app.add_option("DTM", dtm_, "DTM text file written earlier by grid or dtm")->required();
    app.add_option("OUT", raster_.path,
                   "Raster to write, in the format its extension says (.tif or .tiff GeoTIFF, .asc, .xyz, .grd) "
                   "or --format gives; an existing file is replaced only when the raster is complete")
        ->required();
    // The returned option is kept because Run must tell a block given on the command line from the
    // default.
    blockOption_ = AddDatabaseOptions(app, db_, block_,
                   "Point database the DTM was made from: nodes with no point in their block of cells "
                   "become nodata. Its grid must be the DTM's");
    AddRasterFormatOptions(app, raster_);
    AddCrsOption(app, raster_.crs,
                 "Coordinate system of the raster: EPSG:code, WKT, PROJ text or a .prj file (default: the "
                 "database's DB.raf.prj, with --db)");
    app.footer(
        "The raster holds the values of the DTM text, to two decimals, each pixel centred on its node.\n"
        "Example:\n"
        "  dtmgrid export survey-dtm.txt survey-dtm.tif --db survey.raf --crs EPSG:25833");
  }

  void Run(CliContext& context) override {
    // Every path is judged before anything is read.
    CommandFiles files;
    files.GisInput(dtm_, "DTM file");
    if (!db_.empty()) files.InputDatabase(db_);
    files.RasterOutput(raster_);
    files.Check();
    dtmgrid::gis::ExportRequest request;
    request.dtm = dtm_;
    // The values are matched to the library's fields by position, so their order here must follow
    // its declaration. The library has a RasterType of its own: Float64 is mapped by name and any
    // other value becomes Float32, so a type added later needs its own case here.
    request.raster = {raster_.path, raster_.format,
                      raster_.type == RasterType::Float64 ? dtmgrid::gis::RasterType::Float64
                                                          : dtmgrid::gis::RasterType::Float32,
                      raster_.nodata, raster_.fillEmpty, raster_.creationOptions, raster_.crs};
    request.database = db_;
    // When no block is given, the request carries 0, not the 4 that block_ starts with.
    request.block = GivenBlock(blockOption_, block_).value_or(0);
    request.maxNodes = context.maxNodes;
    library::Front front = FrontOf(context);
    const dtmgrid::gis::ExportResult done = library::ExportJob(request, front, false);
    // Reached only when ExportJob has returned: if it throws, the raster is not listed as written.
    context.written.push_back("the raster " + EscapeControls(raster_.path));

    std::ostream& out = context.streams.out;
    out << "raster written to " << EscapeControls(raster_.path) << " (" << done.format << ")\n"
        << "grid size      " << " " << GridSizeText(done.Nr, done.Nc) << '\n';
    if (!done.crsFile.empty())
      out << "coordinates    " << CrsShownName(done.crsWkt) << '\n' << CrsBesideLine(done.crsFile, done.format) << std::flush;
    // Zero is a real count here; a negative one means the empty nodes are not known.
    if (done.emptyNodes >= 0) {
      const int64_t emptyNodes = done.emptyNodes;
      char share[32];
      // One factor is widened before the multiplication, so 50000 by 50000 nodes gives 2500000000,
      // which a signed 32-bit product cannot hold. With 300 empty nodes in a grid of 200 by 100
      // the share reads "1.5 %".
      std::snprintf(share, sizeof share, "%.1f %%",
                    100.0 * static_cast<double>(emptyNodes) /
                        static_cast<double>(static_cast<int64_t>(done.Nr) * done.Nc));
      // A count of exactly zero prints "0 %", while 3 nodes of 10000 round to "0.0 %", so the two
      // stay distinguishable.
      out << "nodata         " << ShownFigure(static_cast<double>(emptyNodes)) << " nodes ("
          << (emptyNodes == 0 ? std::string("0 %") : std::string(share)) << ") with no point in their block"
          << (done.nodesLeftOut > 0 ? ", left out of the XYZ file" : "") << '\n';
    } else {
      out << EmptyNodesUnknownLine();
    }
    out << std::flush;
  }

 private:
  std::string dtm_, db_;
  int32_t block_ = 4;
  // Owned by the CLI::App, and null until Describe has run.
  CLI::Option* blockOption_ = nullptr;
  RasterOptions raster_;
};

}  // namespace

std::unique_ptr<Command> MakeExportCommand() { return std::make_unique<ExportCommand>(); }

}  // namespace dtm
