#include "dtmgrid/Dtm.h"

#include <memory>
#include <optional>

#include "base/OutputSet.h"
#include "base/SafeFile.h"
#include "formats/RunRecord.h"
#include "interactive/ProgramState.h"
#include "library/Bridge.h"
#include "library/Jobs.h"

namespace dtmgrid {

DtmResult MakeDtm(const DtmRequest& request, Progress& progress) {
  return dtm::library::Translated([&] {
    dtm::library::CheckGridRequest(request.grid);
    if (request.dtm.empty() && request.sinks.empty())
      throw UsageError("a DTM needs somewhere to go: a DTM text file or a sink");
    // A database of the run's own goes into a folder of its own, removed
    // with it at the end; it is declared first so that the open database
    // closes before it goes.
    std::optional<dtm::PrivateFolder> temporary;
    std::string db = request.database;
    if (db.empty()) {
      temporary.emplace(request.temporaryFolder.empty() ? dtm::TemporaryFolder() : request.temporaryFolder,
                        "dtmgrid-");
      db = temporary->Path() + "/points.raf";
    }
    std::optional<Database> database;
    DtmResult result;
    {
      dtm::library::LibraryFront front(progress);
      BuildRequest build;
      build.survey = request.survey;
      build.database = db;
      build.cell = request.cell;
      build.memoryBudget = request.memoryBudget;
      build.temporaryFolder = request.temporaryFolder;
      build.maxNodes = request.grid.maxNodes;
      build.durable = !request.database.empty();
      const dtm::library::BuildResult built = dtm::library::Build(
          build, front.front,
          [&](dtm::BuildOptions& options, const auto&) { options.workingFile = request.database.empty(); },
          &request.points);
      result.build = dtm::library::PublicBuildResult(built, front.state);
      // A survey built in bands is not open: it is read from its file.
      if (!built.engine.loaded) dtm::library::Open(db, front.front);
      database.emplace(dtm::library::TakeDatabase(front.state));
    }
    std::unique_ptr<GridSink> text;
    std::vector<GridSink*> sinks;
    if (!request.dtm.empty()) {
      text = DtmTextSink(request.dtm);
      sinks.push_back(text.get());
    }
    sinks.insert(sinks.end(), request.sinks.begin(), request.sinks.end());
    result.grid = RunGrid(*database, request.grid, sinks, progress);
    // What export, contours and render read of the run: its block, its
    // exponent and the database (none for a temporary one).
    if (!request.dtm.empty())
      dtm::WriteRunRecord(request.dtm,
                          dtm::RecordOfRun(dtm::IdwMethod(request.grid.exponent, request.grid.block), request.database,
                                           request.database.empty() ? std::string()
                                                                    : dtm::ReadableOutput(request.database)));
    return result;
  });
}

}  // namespace dtmgrid
