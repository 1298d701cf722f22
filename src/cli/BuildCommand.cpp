// dtmgrid build SURVEY DB [--cell SIZE|proposed] [--crs CRS] [--memory SIZE] [--tmp DIR] [survey input options]
#include <CLI/CLI.hpp>

#include "cli/BandedOutputs.h"
#include "cli/CliCommon.h"
#include "cli/CommandFiles.h"
#include "cli/RasterOutput.h"
#include "cli/SurveyInput.h"
#include "cli/SurveyReaders.h"
#include "database/DatabaseBuilder.h"
#include "survey/LasReader.h"
#include "database/PointDatabase.h"
#include "interactive/ProgramState.h"
#include "gis/Crs.h"
#include "gis/SurveyKind.h"
#include "base/Printable.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

class BuildCommand : public Command {
 public:
  void Describe(CLI::App& app) override {
    app.add_option("SURVEY", coords_, kSurveyInputHelp)->required();
    app.add_option("DB", db_, "Point database to write (.raf)")->required();
    AddCellOption(app, cell_);
    NeedingGis(app, [&] {
      AddCrsOption(app, crs_,
                   "Coordinate system of the survey: EPSG:2193, EPSG:2193+7839, WKT or a PROJ string; kept as WKT "
                   "in DB.raf.prj beside the database (the database itself has no place for it); default: the "
                   "input's own, when a LAS file or vector layer has one");
      AddToCrsOption(app, toCrs_);
    });
    AddMemoryOptions(app, memory_, true);
    AddSurveyInputOptions(app, input_);
    NeedingGis(app, [&] { AddVectorLayerOptions(app, input_); });
    app.footer(kSurveyInputFooter + std::string("\nExamples:\n  dtmgrid build survey.txt survey.raf --cell 10\n"
                                                "  dtmgrid build field.csv survey.raf --cell proposed --exclude-code CTRL\n"
                                                "  dtmgrid build ground.las survey.raf --cell 1 --class 2"));
  }

  bool NeedsGis(const CLI::App& parsed) const override {
    return Command::NeedsGis(parsed) || SurveyNeedsGis(coords_);
  }

  void Run(CliContext& context) override {
    // The database path is judged before the survey is read, so a path
    // that cannot be written costs no reading and no answer.
    const std::string coords = InputPath(coords_);
    CommandFiles files;
    files.GisInput(coords, "coordinate file");
    // A LAS file's or a layer's own coordinate system goes beside the
    // database too.
    files.DatabaseOutput(db_, !crs_.empty() || !toCrs_.empty() || IsLasFile(coords) || MayBeVectorLayer(coords));
    files.Check();
    SetSurveyCrs(input_, crs_, toCrs_);
    if (memory_.budget) RefuseMemoryBudget(coords, input_);
    std::string wkt = !input_.toCrsWkt.empty() ? input_.toCrsWkt : input_.crsWkt;
    auto report = std::make_shared<SurveyReport>();
    // A survey too large for the memory is built in bands; its database is
    // then written but not open, and the build reports its duplicates.
    BuildReport built;
    BuildFromCoordinates(context, coords, db_, cell_, true, SurveyReaderFor(coords, input_, report),
                         [&](BuildOptions& options) {
                           options.memoryBudget = memory_.Budget();
                           options.readPieces = SurveyPiecesFor(coords, input_, report);
                           options.temporaryFolder = memory_.temporaryFolder;
                           options.report = &built;
                         });
    if (wkt.empty()) wkt = report->crsWkt;
    if (!wkt.empty()) {
      WriteDatabaseCrs(db_, wkt);
      context.written.push_back("the coordinate system file " + EscapeControls(CrsSidecarPath(db_)));
    }
    PrintDatabaseFigures(context, context.streams.out);
    if (built.loaded) PrintSurveyReport(context.streams.out, *report, *context.state.Database);
    else PrintSurveyReport(context.streams.out, *report, built.duplicates);
  }

 private:
  std::string coords_, db_, crs_, toCrs_;
  CellChoice cell_;
  MemoryChoice memory_;
  SurveyInputOptions input_;
};

}  // namespace

std::unique_ptr<Command> MakeBuildCommand() { return std::make_unique<BuildCommand>(); }

}  // namespace dtm
