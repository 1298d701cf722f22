// dtmgrid grid DB [DTM] [--exponent P] [--threads N] [--raster OUT ...] [--quality OUT.tif] [--crs CRS]
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "cli/CliCommon.h"
#include "cli/RasterOutput.h"
#include "cli/SurveyInput.h"
#include "cli/TerminalPlatform.h"
#include "database/GridSizeGuard.h"
#include "gis/Crs.h"
#include "gis/QualityRaster.h"
#include "interpolation/RunGrid.h"
#include "state/ProgramState.h"
#include "state/Numbers.h"
#include "state/Printable.h"
#include "state/SafeFile.h"

namespace dtm {

namespace {

class GridCommand : public Command {
 public:
  void Describe(CLI::App& app) override {
    app.add_option("DB", db_, "Point database built earlier (.raf)")->required();
    app.add_option("DTM", dtm_, "DTM text file to write (- for standard output); an existing file is replaced when the run "
                                "is complete. May be left out when --raster or --quality is given");
    AddGridOptions(app, grid_);
    CLI::Option* raster = AddRasterOptions(app, raster_);
    CLI::Option* quality = app.add_option("--quality", quality_,
                                          "Also write a quality map: a two-band GeoTIFF of the points in each "
                                          "node's search block of cells and the distance from the node to the "
                                          "nearest of them, nodata where the block is empty")
                               ->type_name("OUT.tif");
    CLI::Option* crs = AddCrsOption(app, raster_.crs,
                                    "Coordinate system of the raster and the quality map: EPSG:2193, EPSG:2193+7839, "
                                    "WKT or a PROJ string (default: the WKT in DB.prj beside the database, if there "
                                    "is one)");
    app.footer("Example:\n  dtmgrid grid site.raf site.dtm --raster site.tif --crs EPSG:2193");
    app.parse_complete_callback([this, raster, quality, crs] {
      if (dtm_.empty() && raster_.path.empty() && quality_.empty())
        throw CLI::RequiredError("DTM, --raster or --quality");
      if (crs->count() > 0 && raster->count() == 0 && quality->count() == 0)
        throw CLI::RequiresError("--crs", "--raster or --quality");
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
    std::unique_ptr<QualityRaster> quality;
    if (!quality_.empty()) {
      RequireDistinctFiles(db_, "database", quality_, "quality map");
      if (!dtm_.empty()) RequireDistinctFiles(dtm_, "DTM file", quality_, "quality map");
      if (!raster_.path.empty()) RequireDistinctFiles(raster_.path, "raster", quality_, "quality map");
      quality = std::make_unique<QualityRaster>(quality_, raster_.crs.empty() ? ReadDatabaseCrs(db_) : raster_.crs);
    }
    OpenExistingDatabase(context, db_);
    const GridOutputs outputs = WriteGridOutputs(context, dtm_, grid_, raster.get(), quality.get(), quality_);
    const bool gridRun = outputs.gridRun;
    const GridFigures& figures = outputs.figures;
    const QualityFigures& qualityFigures = outputs.quality;
    if (!gridRun) {
      PrintQualitySummary(context, quality_, qualityFigures, false);
      return;
    }
    PrintDtmSummary(context, dtm_, figures, false, raster_.path, !raster_.fillEmpty);
    if (quality) SummaryStream(context, dtm_) << "quality map written to " << ShownPath(quality_) << '\n' << std::flush;
  }

 private:
  std::string db_, dtm_;
  GridChoice grid_;
  RasterOptions raster_;
  std::string quality_;
};

}  // namespace

std::unique_ptr<Command> MakeGridCommand() { return std::make_unique<GridCommand>(); }

}  // namespace dtm
