// dtmgrid dtm SURVEY [DTM] [--cell SIZE|proposed] [--db DB] [--exponent P] [--threads N] [--raster OUT ...]
// [--quality OUT.tif] [--crs CRS] [--memory SIZE] [--tmp DIR]
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "cli/BandedOutputs.h"
#include "interactive/CreateGrid.h"
#include "cli/CliCommon.h"
#include "cli/CommandFiles.h"
#include "cli/RasterOutput.h"
#include "cli/SurveyInput.h"
#include "cli/SurveyReaders.h"
#include "cli/TerminalPlatform.h"
#include "database/DatabaseBuilder.h"
#include "survey/LasReader.h"
#include "database/GridSizeGuard.h"
#include "gis/Crs.h"
#include "gis/QualityRaster.h"
#include "gis/SurveyKind.h"
#include "grid/GridRun.h"
#include "base/Cores.h"
#include "base/Numbers.h"
#include "base/Printable.h"
#include "database/PointDatabase.h"
#include "interactive/ProgramState.h"
#include "base/OutputSet.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

// A folder of our own under the temporary folder, removed with everything
// in it when the command ends, whether it succeeded or not. A run that was
// killed cannot remove its own; the next dtm run does (PrivateFolder).
class PrivateTempFolder {
 public:
  explicit PrivateTempFolder(const std::string& base) : folder_(base.empty() ? TemporaryFolder() : base, "dtmgrid-") {}
  std::filesystem::path Path() const { return folder_.Path(); }

 private:
  PrivateFolder folder_;
};

// Closes the open database before its temporary folder goes.
struct CloseDatabase {
  ProgramState& state;
  ~CloseDatabase() { state.Database.reset(); }
};

class DtmCommand : public Command {
 public:
  void Describe(CLI::App& app) override {
    app.add_option("SURVEY", coords_, kSurveyInputHelp)->required();
    app.add_option("DTM", dtm_, "DTM text file to write (- for standard output); an existing file is replaced "
                                "when the run is complete. May be left out when --raster or --quality is given");
    AddCellOption(app, cell_);
    app.add_option("--db", db_, "Keep the point database in this file (by default a temporary one is "
                                "used and removed)")
        ->type_name("DB");
    AddGridOptions(app, grid_);
    NeedingGis(app, [&] {
      AddBreaklineOptions(app, grid_, true);
      AddRasterOptions(app, raster_);
      app.add_option("--quality", quality_,
                     "Also write a quality map: a two-band GeoTIFF of the points in each node's search block of "
                     "cells and the distance from the node to the nearest of them, nodata where the block is empty")
          ->type_name("OUT.tif");
      AddCrsOption(app, raster_.crs,
                   "Coordinate system: EPSG:2193, EPSG:2193+7839, WKT or a PROJ string; written into the raster, "
                   "and with --db into DB.raf.prj (WKT) beside the database; default: the input's own, when a LAS "
                   "file or vector layer has one");
      AddToCrsOption(app, toCrs_);
    });
    AddMemoryOptions(app, memory_, true);
    AddSurveyInputOptions(app, input_);
    NeedingGis(app, [&] { AddVectorLayerOptions(app, input_); });
    app.footer(kSurveyInputFooter + std::string("\nExample:\n  dtmgrid dtm survey.txt survey.dtm --cell 10 --db "
                                                "survey.raf --raster survey.tif --crs EPSG:2193"));
    app.parse_complete_callback([this] {
      if (dtm_.empty() && raster_.path.empty() && quality_.empty())
        throw CLI::RequiredError("DTM, --raster or --quality");
    });
  }

  bool NeedsGis(const CLI::App& parsed) const override {
    return Command::NeedsGis(parsed) || SurveyNeedsGis(coords_);
  }

  void Run(CliContext& context) override {
    RequireMethodOptions(grid_);
    // --threads holds for the whole run: the reading, the ordering and the
    // writing of the database as well as the grid.
    const ThreadLimit threads(grid_.threads);
    std::unique_ptr<PrivateTempFolder> temp;
    std::string db = db_;
    const std::string coords_ = InputPath(this->coords_), dtm_ = OutputPath(this->dtm_);
    // Everything is checked before anything is made: a DTM path that cannot
    // be written must not cost the database that --db names its old bytes.
    CommandFiles files;
    files.GisInput(coords_, "coordinate file");
    if (!grid_.breaklines.empty()) files.GisInput(grid_.breaklines, "breaklines");
    if (!db_.empty())
      files.DatabaseOutput(db_, !raster_.crs.empty() || !toCrs_.empty() || IsLasFile(coords_) ||
                                    MayBeVectorLayer(coords_));
    if (!dtm_.empty()) files.DtmOutput(dtm_);
    if (!raster_.path.empty()) files.RasterOutput(raster_);
    if (!quality_.empty()) files.QualityOutput(quality_);
    files.Check();
    SetSurveyCrs(input_, raster_.crs, toCrs_);
    if (!grid_.breaklineCodes.empty()) input_.keepIdentities = true;
    if (memory_.budget) RefuseMemoryBudget(coords_, input_);
    // The rasters carry the system the points are in when gridded.
    std::string crsWkt = !input_.toCrsWkt.empty() ? input_.toCrsWkt : input_.crsWkt;
    std::unique_ptr<RasterWriter> raster;
    if (!raster_.path.empty()) {
      RasterOptions options = raster_;
      options.crs = crsWkt;
      raster = std::make_unique<RasterWriter>(options);
    }
    std::unique_ptr<QualityRaster> quality;
    if (!quality_.empty()) {
      quality = std::make_unique<QualityRaster>(quality_, crsWkt);
    }
    if (db.empty()) {
      temp = std::make_unique<PrivateTempFolder>(memory_.temporaryFolder);
      db = (temp->Path() / "points.raf").string();
    }
    CloseDatabase closeDatabase{context.state};
    auto report = std::make_shared<SurveyReport>();
    // A survey too large for the memory is built in bands, and its database
    // gridded band by band from the file. The temporary database is removed
    // at the end of the run: it need not wait for the disk.
    const uint64_t budget = memory_.Budget();
    BuildReport built;
    BuildFromCoordinates(context, coords_, db, cell_, !db_.empty(), BreaklineCodeReader(SurveyReaderFor(coords_, input_, report), grid_, coords_),
                         [&](BuildOptions& options) {
                           options.memoryBudget = budget;
                           options.readPieces = SurveyPiecesFor(coords_, input_, report);
                           options.temporaryFolder = memory_.temporaryFolder;
                           options.durable = !db_.empty();
                           options.threads = grid_.threads;
                           options.report = &built;
                         });
    if (crsWkt.empty()) crsWkt = report->crsWkt;
    if (raster) raster->SetFallbackCrs(crsWkt);
    if (quality) quality->SetFallbackCrs(crsWkt);
    if (!crsWkt.empty() && !db_.empty()) {
      WriteDatabaseCrs(db_, crsWkt);
      context.written.push_back("the coordinate system file " + EscapeControls(CrsSidecarPath(db_)));
    }
    std::optional<DatabaseOnDisk> onDisk;
    if (!built.loaded) {
      // A database kept with --db waits for the DTM and the rasters, so as
      // to take the old one's place with them; it is read where it waits.
      onDisk = OpenWithinBudget(context, ReadableOutput(db), budget, quality != nullptr, true);
      context.state.DbPath = db;
    }
    const GridOutputs outputs = onDisk ? WriteGridOutputsInBands(context, dtm_, grid_, raster.get(), *onDisk, budget)
                                       : WriteGridOutputs(context, dtm_, grid_, raster.get(), quality.get(), quality_);
    auto surveyReport = [&](std::ostream& out) {
      if (built.loaded) PrintSurveyReport(out, *report, *context.state.Database);
      else PrintSurveyReport(out, *report, built.duplicates);
    };
    const bool gridRun = outputs.gridRun;
    const GridFigures& figures = outputs.figures;
    const QualityFigures& qualityFigures = outputs.quality;
    // The cell size is worth knowing here: it may have been the proposal.
    if (!gridRun) {
      PrintQualitySummary(context, quality_, qualityFigures, true);
      surveyReport(context.streams.out);
      return;
    }
    // A temporary database is gone after the run: the record names none.
    if (!dtm_.empty()) WriteRunRecordOf(dtm_, grid_, db_);
    PrintDtmSummary(context, dtm_, figures, true, raster_.path, !raster_.fillEmpty);
    if (raster) PrintRasterCrsBeside(SummaryStream(context, dtm_), *raster);
    if (quality) SummaryStream(context, dtm_) << "quality map written to " << ShownPath(quality_) << '\n' << std::flush;
    surveyReport(SummaryStream(context, dtm_));
  }

 private:
  std::string coords_, dtm_, db_, toCrs_;
  CellChoice cell_;
  GridChoice grid_;
  MemoryChoice memory_;
  RasterOptions raster_;
  std::string quality_;
  SurveyInputOptions input_;
};

}  // namespace

std::unique_ptr<Command> MakeDtmCommand() { return std::make_unique<DtmCommand>(); }

}  // namespace dtm
