// dtmgrid dtm COORDS DTM [--cell SIZE|proposed] [--db DB] [--exponent P] [--threads N]
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/CliCommon.h"
#include "database/PointDatabase.h"
#include "state/ProgramState.h"

namespace dtm {

namespace {

// A folder of our own under the temporary folder, removed with everything
// in it when the command ends, whether it succeeded or not.
class PrivateTempFolder {
 public:
  PrivateTempFolder() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "dtmgrid-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      throw Failure("cannot create a temporary folder in " + base.string() + ": " + std::strerror(errno));
    path_ = pattern;
  }
  ~PrivateTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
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
    if (db.empty()) {
      RequireReadableFile(coords_, "coordinate file");  // before making anything
      temp = std::make_unique<PrivateTempFolder>();
      db = (temp->Path() / "points.raf").string();
    } else {
      RequireDistinctFiles(db, "database", dtm_, "DTM file");
    }
    RequireDistinctFiles(coords_, "coordinate file", dtm_, "DTM file");
    CloseDatabase closeDatabase{context.state};
    BuildFromCoordinates(context, coords_, db, cell_, !db_.empty());
    DtmValueRange written = RunGridInto(context, dtm_, grid_);
    // The cell size is worth knowing here: it may have been the proposal.
    PrintDtmSummary(context, dtm_, written, true);
  }

 private:
  std::string coords_, dtm_, db_;
  CellChoice cell_;
  GridChoice grid_;
};

}  // namespace

std::unique_ptr<Command> MakeDtmCommand() { return std::make_unique<DtmCommand>(); }

}  // namespace dtm
