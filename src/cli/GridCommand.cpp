// dtmgrid grid DB DTM [--exponent P] [--threads N]
#include <CLI/CLI.hpp>

#include "cli/CliCommon.h"
#include "state/SafeFile.h"

namespace dtm {

namespace {

class GridCommand : public Command {
 public:
  void Describe(CLI::App& app) override {
    app.add_option("DB", db_, "Point database built earlier (.raf)")->required();
    app.add_option("DTM", dtm_, "DTM text file to write; an existing file is replaced when the run "
                                "is complete")
        ->required();
    AddGridOptions(app, grid_);
  }

  void Run(CliContext& context) override {
    // The DTM path is judged before the database is read.
    RequireReadableFile(db_, "database");
    RequireDistinctFiles(db_, "database", dtm_, "DTM file");
    CheckOutputPath(dtm_);
    OpenExistingDatabase(context, db_);
    GridFigures figures = RunGridInto(context, dtm_, grid_);
    PrintDtmSummary(context, dtm_, figures, false);
  }

 private:
  std::string db_, dtm_;
  GridChoice grid_;
};

}  // namespace

std::unique_ptr<Command> MakeGridCommand() { return std::make_unique<GridCommand>(); }

}  // namespace dtm
