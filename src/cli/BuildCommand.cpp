// dtmgrid build COORDS DB [--cell SIZE|proposed]
#include <CLI/CLI.hpp>

#include "cli/CliCommon.h"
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
  }

  void Run(CliContext& context) override {
    // The database path is judged before the survey is read, so a path
    // that cannot be written costs no reading and no answer.
    RequireReadableFile(coords_, "coordinate file");
    RequireDistinctFiles(coords_, "coordinate file", db_, "database");
    CheckOutputPath(db_);
    BuildFromCoordinates(context, coords_, db_, cell_);
    PrintDatabaseFigures(context, context.streams.out);
  }

 private:
  std::string coords_, db_;
  CellChoice cell_;
};

}  // namespace

std::unique_ptr<Command> MakeBuildCommand() { return std::make_unique<BuildCommand>(); }

}  // namespace dtm
