// dtmgrid dtm COORDS DTM [--cell SIZE|proposed] [--db DB] [--exponent P] [--threads N]
#include <CLI/CLI.hpp>
#include <filesystem>

#include "cli/CliCommon.h"
#include "database/PointDatabase.h"
#include "state/ProgramState.h"
#include "state/SafeFile.h"

namespace dtm {

namespace {

// A folder of our own under the temporary folder, removed with everything
// in it when the command ends, whether it succeeded or not. A run that was
// killed cannot remove its own; the next dtm run does (PrivateFolder).
class PrivateTempFolder {
 public:
  PrivateTempFolder() : folder_(TemporaryFolder(), "dtmgrid-") {}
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
    app.add_option("COORDS", coords_, "Coordinate file: number, easting, northing, elevation per point, "
                                      "ended by 0,0,0,0")
        ->required();
    app.add_option("DTM", dtm_, "DTM text file to write; an existing file is replaced when the run "
                                "is complete")
        ->required();
    AddCellOption(app, cell_);
    app.add_option("--db", db_, "Keep the point database in this file (by default a temporary one is "
                                "used and removed)")
        ->type_name("DB");
    AddGridOptions(app, grid_);
  }

  void Run(CliContext& context) override {
    std::unique_ptr<PrivateTempFolder> temp;
    std::string db = db_;
    // Everything is checked before anything is made: a DTM path that cannot
    // be written must not cost the database that --db names its old bytes.
    RequireReadableFile(coords_, "coordinate file");
    RequireDistinctFiles(coords_, "coordinate file", dtm_, "DTM file");
    if (!db_.empty()) {
      RequireDistinctFiles(coords_, "coordinate file", db_, "database");
      RequireDistinctFiles(db_, "database", dtm_, "DTM file");
      CheckOutputPath(db_);
    }
    CheckOutputPath(dtm_);
    if (db.empty()) {
      temp = std::make_unique<PrivateTempFolder>();
      db = (temp->Path() / "points.raf").string();
    }
    CloseDatabase closeDatabase{context.state};
    BuildFromCoordinates(context, coords_, db, cell_, !db_.empty());
    GridFigures figures = RunGridInto(context, dtm_, grid_);
    // The cell size is worth knowing here: it may have been the proposal.
    PrintDtmSummary(context, dtm_, figures, true);
  }

 private:
  std::string coords_, dtm_, db_;
  CellChoice cell_;
  GridChoice grid_;
};

}  // namespace

std::unique_ptr<Command> MakeDtmCommand() { return std::make_unique<DtmCommand>(); }

}  // namespace dtm
