// dtmgrid info DB
#include <CLI/CLI.hpp>

#include "cli/CliCommon.h"
#include "gis/Crs.h"

namespace dtm {

namespace {

class InfoCommand : public Command {
 public:
  void Describe(CLI::App& app) override {
    app.add_option("DB", db_, "Point database built earlier (.raf)")->required();
  }

  // info names the database's coordinate system, which takes GDAL to
  // read; a database without a file of one is told so without it.
  bool NeedsGis(const CLI::App&) const override { return !db_.empty() && HasCrsSidecar(db_); }

  void Run(CliContext& context) override {
    RequireOpenStandardOutput("info");
    OpenExistingDatabase(context, db_);
    // Read before anything is printed: a coordinate system file that GDAL
    // cannot read fails the command with its own message.
    const std::string crs = DatabaseCrs(context, db_);
    PrintDatabaseFigures(context, context.streams.out);
    FigureLine(context.streams.out, "coordinates", " " + CrsShownName(crs));
  }

 private:
  std::string db_;
};

}  // namespace

std::unique_ptr<Command> MakeInfoCommand() { return std::make_unique<InfoCommand>(); }

}  // namespace dtm
