// dtmgrid build COORDS DB [--cell SIZE|proposed]
#include <CLI/CLI.hpp>

#include "cli/CliCommon.h"
#include "cli/RasterOutput.h"
#include "gis/Crs.h"
#include "state/Printable.h"
#include "state/SafeFile.h"

namespace dtm {

namespace {

class BuildCommand : public Command {
 public:
  void Describe(CLI::App& app) override {
    app.add_option("COORDS", coords_, "Coordinate file: number, easting, northing, elevation per point, "
                                      "ended by 0,0,0,0")
        ->required();
    app.add_option("DB", db_, "Point database to write (.raf)")->required();
    AddCellOption(app, cell_);
    AddCrsOption(app, crs_,
                 "Coordinate system of the survey: EPSG:2193, EPSG:2193+7839, WKT or a PROJ string; kept as WKT "
                 "in DB.prj beside the database (the database itself has no place for it)");
  }

  void Run(CliContext& context) override {
    // The database path is judged before the survey is read, so a path
    // that cannot be written costs no reading and no answer.
    RequireReadableFile(coords_, "coordinate file");
    RequireDistinctFiles(coords_, "coordinate file", db_, "database");
    CheckOutputPath(db_);
    const std::string wkt = crs_.empty() ? std::string() : CrsWkt(crs_);
    if (!wkt.empty()) CheckOutputPath(CrsSidecarPath(db_));
    BuildFromCoordinates(context, coords_, db_, cell_);
    if (!wkt.empty()) {
      WriteDatabaseCrs(db_, wkt);
      context.written.push_back("the coordinate system file " + EscapeControls(CrsSidecarPath(db_)));
    }
    PrintDatabaseFigures(context, context.streams.out);
  }

 private:
  std::string coords_, db_, crs_;
  CellChoice cell_;
};

}  // namespace

std::unique_ptr<Command> MakeBuildCommand() { return std::make_unique<BuildCommand>(); }

}  // namespace dtm
