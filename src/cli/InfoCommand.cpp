// dtmgrid info DB
#include <CLI/CLI.hpp>

#include "cli/CliCommon.h"

namespace dtm {

namespace {

class InfoCommand : public Command {
 public:
  void Describe(CLI::App& app) override {
    app.add_option("DB", db_, "Point database built earlier (.raf)")->required();
  }

  void Run(CliContext& context) override {
    OpenExistingDatabase(context, db_);
    PrintDatabaseFigures(context, context.streams.out);
  }

 private:
  std::string db_;
};

}  // namespace

std::unique_ptr<Command> MakeInfoCommand() { return std::make_unique<InfoCommand>(); }

}  // namespace dtm
