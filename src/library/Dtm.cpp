#include "dtmgrid/Dtm.h"

#include <memory>
#include <optional>

#include "base/Cores.h"
#include "base/OutputSet.h"
#include "database/GridSizeGuard.h"
#include "database/OutOfCoreOpening.h"
#include "grid/BandedGrid.h"
#include "base/SafeFile.h"
#include "formats/RunRecord.h"
#include "library/Bridge.h"
#include "library/Jobs.h"
#include "library/Readers.h"

namespace dtmgrid {

DtmResult MakeDtm(const DtmRequest& request, Progress& progress) {
  return dtm::library::Translated([&] {
    dtm::library::CheckGridRequest(request.grid);
    if (request.dtm.empty() && request.sinks.empty())
      throw UsageError("a DTM needs somewhere to go: a DTM text file or a sink");
    // The grid's thread count holds for the build of its database too.
    const dtm::ThreadLimit threads(request.grid.threads);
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
    // A survey built in bands for the memory budget is gridded band by band
    // from its file, as the command line grids it: the same DTM.
    std::optional<dtm::DatabaseOnDisk> onDisk;
    dtm::GridShape shape;
    DtmResult result;
    {
      BuildRequest build;
      build.survey = request.survey;
      build.database = db;
      build.cell = request.cell;
      build.memoryBudget = request.memoryBudget;
      build.temporaryFolder = request.temporaryFolder;
      build.maxNodes = request.grid.maxNodes;
      build.durable = !request.database.empty();
      dtm::library::SurveyNotes notes;
      dtm::BuiltDatabase built =
          dtm::library::BuildPublic(build, request.points, progress, notes, request.database.empty());
      result.build = dtm::library::PublicBuildResult(built, notes);
      if (built.database) {
        database.emplace(dtm::library::DatabaseOf(std::move(built.database), db));
      } else {
        // Its body was just written in cell order: the header is all there
        // is to check before the bands read it.
        onDisk = dtm::OpenDatabaseHeaderOnly(db);
        if (!onDisk) throw Failure("the database " + db + " cannot be read band by band");
        shape = dtm::library::ShapeOf(onDisk->header);
      }
    }
    // The DTM text is committed last, as the programs commit it: a failure
    // in committing another output leaves the old DTM file as it was.
    std::unique_ptr<GridSink> text;
    std::vector<GridSink*> sinks(request.sinks.begin(), request.sinks.end());
    if (!request.dtm.empty()) {
      text = DtmTextSink(request.dtm);
      sinks.push_back(text.get());
    }
    if (database) {
      result.grid = RunGrid(*database, request.grid, sinks, progress);
    } else {
      dtm::CheckGridSize(shape.Nr, shape.Nc, result.build.figures.points, request.grid.maxNodes);
      dtm::library::EngineSinks engine(sinks);
      const dtm::BandedGridRequest bands{onDisk->file,
                                         onDisk->header,
                                         shape,
                                         dtm::library::MethodOf(request.grid),
                                         request.grid.threads,
                                         request.memoryBudget};
      result.grid = dtm::library::PublicGridResult(
          dtm::RunBandedGrid(bands, engine.Span(), dtm::library::GridReport(progress)), shape);
    }
    // What export, contours and render read of the run: its block, its
    // exponent and the database (none for a temporary one).
    if (!request.dtm.empty())
      dtm::WriteRunRecord(request.dtm,
                          dtm::RecordOfRun(dtm::library::MethodOf(request.grid), request.database,
                                           request.database.empty() ? std::string()
                                                                    : dtm::ReadableOutput(request.database)));
    return result;
  });
}

}  // namespace dtmgrid
