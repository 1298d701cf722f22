// dtmgrid plan DB --jobs N [--block N]
//
// The bands of node rows for a cluster run, one "A:B" a line, for
// `dtmgrid grid DB --rows A:B --part OUT` in each job. The bands are cut by
// the work of their rows, the points their nodes gather, not by rows: a
// dense corner of the survey gets narrower bands than the sparse rest, so
// no job waits long for the slowest.
#include <CLI/CLI.hpp>
#include <ostream>

#include "cli/BandedOutputs.h"
#include "cli/CliCommon.h"
#include "database/PointDatabase.h"
#include "grid/BandPlan.h"
#include "grid/BandedGrid.h"
#include "interactive/ProgramState.h"

namespace dtm {

namespace {

class PlanCommand : public Command {
 public:
  void Describe(CLI::App& app) override {
    app.add_option("DB", db_, "Point database built earlier (.raf)")->required();
    app.add_option("--jobs", jobs_,
                   "The number of bands, one a job; a grid of fewer rows gets one band a row")
        ->type_name("N")
        ->required()
        ->check(Unnamed(CLI::Range(int64_t{1}, int64_t{1000000})));
    AddBlockOption(app, block_,
                   "Cells on a side of the search block the bands will be computed with (grid --block), an even "
                   "number from 2 to 64; it decides which points each row gathers");
    app.footer("Prints one band a line, A:B, first and last node row (row 1 is the north row).\n"
               "Example:\n"
               "  dtmgrid plan site.raf --jobs 8 | while IFS= read -r rows; do\n"
               "    dtmgrid grid site.raf --rows \"$rows\" --part \"site-${rows/:/-}.part\"; done");
  }

  void Run(CliContext& context) override {
    RequireOpenStandardOutput("plan");
    // The points of each cell row come from a bisection over the file's
    // cell numbers: a plan of a database of any size reads a few pages.
    const DatabaseOnDisk database = OpenDatabaseForBand(context, db_);
    const ProgramState& s = context.state;
    const std::vector<int64_t> work = RowWork(CellRowPoints(database.file, database.header), s.Nr, s.Nc, block_);
    std::ostream& out = context.streams.out;
    for (const RowBand& band : PlanBands(work, jobs_)) out << band.first << ':' << band.last << '\n';
    out << std::flush;
  }

 private:
  std::string db_;
  int64_t jobs_ = 0;
  int32_t block_ = 4;
};

}  // namespace

std::unique_ptr<Command> MakePlanCommand() { return std::make_unique<PlanCommand>(); }

}  // namespace dtm
