// dtmgrid grid DB [DTM] [--exponent P] [--threads N] [--raster OUT ...] [--crs CRS]
#include <CLI/CLI.hpp>

#include "cli/CliCommon.h"
#include "cli/RasterOutput.h"
#include "cli/SurveyInput.h"
#include "gis/Crs.h"
#include "state/Printable.h"
#include "state/SafeFile.h"

namespace dtm {

namespace {

class GridCommand : public Command {
 public:
  void Describe(CLI::App& app) override {
    app.add_option("DB", db_, "Point database built earlier (.raf)")->required();
    app.add_option("DTM", dtm_, "DTM text file to write (- for standard output); an existing file is replaced when the run "
                                "is complete. May be left out when --raster is given");
    AddGridOptions(app, grid_);
    CLI::Option* raster = AddRasterOptions(app, raster_);
    AddCrsOption(app, raster_.crs,
                 "Coordinate system of the raster: EPSG:2193, EPSG:2193+7839, WKT or a PROJ string (default: "
                 "the WKT in DB.prj beside the database, if there is one)")
        ->needs(raster);
    app.footer("Example:\n  dtmgrid grid site.raf site.dtm --raster site.tif --crs EPSG:2193");
    app.parse_complete_callback([this] {
      if (dtm_.empty() && raster_.path.empty()) throw CLI::RequiredError("DTM or --raster");
    });
  }

  void Run(CliContext& context) override {
    const std::string dtm_ = OutputPath(this->dtm_);
    // Every output path is judged before the database is read.
    RequireReadableFile(db_, "database");
    if (!dtm_.empty()) {
      RequireDistinctFiles(db_, "database", dtm_, "DTM file");
      CheckOutputPath(dtm_);
    }
    std::unique_ptr<RasterWriter> raster;
    if (!raster_.path.empty()) {
      RequireDistinctFiles(db_, "database", raster_.path, "raster");
      if (!dtm_.empty()) RequireDistinctFiles(dtm_, "DTM file", raster_.path, "raster");
      RasterOptions options = raster_;
      if (options.crs.empty()) options.crs = ReadDatabaseCrs(db_);
      raster = std::make_unique<RasterWriter>(options);
    }
    OpenExistingDatabase(context, db_);
    GridSink* sinks[] = {raster.get()};
    GridFigures figures = RunGridInto(context, dtm_, grid_, raster ? std::span<GridSink* const>(sinks)
                                                                   : std::span<GridSink* const>());
    if (raster) context.written.push_back("the raster " + EscapeControls(raster_.path));
    PrintDtmSummary(context, dtm_, figures, false, raster_.path, !raster_.fillEmpty);
  }

 private:
  std::string db_, dtm_;
  GridChoice grid_;
  RasterOptions raster_;
};

}  // namespace

std::unique_ptr<Command> MakeGridCommand() { return std::make_unique<GridCommand>(); }

}  // namespace dtm
