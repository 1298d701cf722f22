#include "database/DatabaseBuilder.h"

#include <sys/stat.h>

#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/Cores.h"
#include "base/OutputSet.h"
#include "base/Paths.h"
#include "base/ProgressGate.h"
#include "base/SafeFile.h"
#include "database/BandedBuild.h"
#include "database/CellOrder.h"
#include "database/DatabaseWriting.h"
#include "database/FarOffNote.h"
#include "database/GridFitting.h"
#include "database/GridSizeGuard.h"
#include "database/OutOfCore.h"
#include "database/RecordBlock.h"
#include "database/RecordFile.h"
#include "database/ScratchPath.h"
#include "survey/FileSource.h"
#include "survey/SurveyReader.h"
#include "survey/TextSlices.h"

namespace dtm {

namespace {

// Holds the scratch copy for as long as the build needs it. The file has
// no name (or lost it right after it was made), so closing it, or the end
// of the process however that comes, is all it takes to remove it.
class ScratchGuard {
 public:
  ~ScratchGuard() { Remove(); }
  void Keep(RecordFile file) { file_ = std::move(file); }
  // Once the database is written whole, the copy has served. Giving the
  // pages of a large one back takes a while, which goes on beside the
  // rest of the build (the flush of the database to the disk, its index).
  void RemoveSoon() {
    // On one thread the pages go back here, as everything else is done.
    if (ThreadBudget() == 1) {
      file_.Close();
      return;
    }
    try {
      closing_ = std::thread([this] { file_.Close(); });
    } catch (const std::system_error&) {
      file_.Close();
    }
  }
  void Remove() {
    if (closing_.joinable()) closing_.join();
    file_.Close();
  }

 private:
  RecordFile file_;
  std::thread closing_;
};

}  // namespace

namespace {

BuiltDatabase Build(const BuildRequest& request, dtmgrid::Progress& reports) {
  const BuildOptions& options = request.options;
  const std::string& surveyPath = request.surveyPath;
  const std::string& databasePath = request.databasePath;
  BuiltDatabase built;
  if (databasePath.empty()) throw Failure("no database file was chosen");
  if (surveyPath.empty()) throw Failure("no coordinate file was chosen");
  // Building over the coordinate file itself would replace the survey
  // with its own database.
  if (SameFile(surveyPath, databasePath))
    throw Failure("the database file " + databasePath +
                  " is the coordinate file itself; choose another database file");
  {
    Survey survey;
    survey.path = surveyPath;
    if (options.readPoints && options.memoryBudget > 0 && options.readPieces.read &&
        options.readPieces.points > options.memoryBudget / kBuildBytesPerPoint) {
      BuildInBands(request, reports, nullptr, std::nullopt, built);
      return built;
    } else if (options.readPoints) {
      PointList list = options.readPoints(reports);
      CheckPointCount(list.points.size(), surveyPath);
      survey.body = RecordBlock(std::move(list.points));
      MeasureExtent(survey);
      list.points = {};
      if (options.pointsRead) options.pointsRead(list);
    } else if (options.memoryBudget == 0) {
      survey.body = ReadSurveyFile(surveyPath, reports);
      CheckPointCount(survey.body.size(), surveyPath);
      MeasureExtent(survey);
    } else {
      struct stat st;
      const bool stream = ::stat(surveyPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
      if (!stream) {
        std::optional<FileSurveyBytes> bytes(std::in_place, surveyPath);
        if (NeedsBands(*bytes, options.memoryBudget)) {
          BuildInBands(request, reports, &*bytes, std::nullopt, built);
          return built;
        }
        bytes.reset();
        survey.body = ReadSurveyFile(surveyPath, reports);
      } else {
        // A pipe can be read only once, and how many points it brings is
        // told only at its end: it is read as the in-memory build reads it,
        // and copied to a temporary file on the way, which a build in bands
        // reads again if the points turn out too many to hold. A copy that
        // cannot be made or written (a full disk) matters only then.
        const std::string folder = TemporaryFolderOf(options);
        RecordFile copy;
        std::string noCopy;
        try {
          copy = RecordFile::OpenNameless(folder, "dtmgrid-survey.copy-",
                                          "the copy of the survey " + surveyPath + " in " + folder);
        } catch (const Failure& f) {
          noCopy = f.what();
        }
        FileSource source(surveyPath);
        ProgressGate progress(reports, "Reading " + BaseName(surveyPath), 0, 1 << 20);
        source.SetProgress(progress);
        CopyingSource copying(source, copy);
        TextSource& text = copy.IsOpen() ? static_cast<TextSource&>(copying) : source;
        const uint64_t most = options.memoryBudget / kBuildBytesPerPoint;
        std::vector<PointRecord> held;
        bool holding = true;
        SurveyPass first;
        ReadSurveyStream(text, surveyPath, size_t{1} << 16, progress,
                         [&](std::span<PointRecord> points, uint64_t) {
                           first.Add(points, true);
                           if (!holding) return;
                           if (held.size() + points.size() > most) {
                             if (!copy.IsOpen()) throw Failure(noCopy);
                             if (!copying.Whole()) throw Failure(copying.Failed());
                             holding = false;
                             held = {};
                             return;
                           }
                           held.insert(held.end(), points.begin(), points.end());
                         });
        progress.Finish();
        if (!holding) {
          if (!copying.Whole()) throw Failure(copying.Failed());
          const OpenFileBytes bytes(copy, copying.Copied());
          BuildInBands(request, reports, &bytes, first, built);
          built.report.temporaryBytes += copying.Copied();
          return built;
        }
        copy.Close();
        survey.body = RecordBlock(std::move(held));
      }
      CheckPointCount(survey.body.size(), surveyPath);
      MeasureExtent(survey);
    }
    double proposed = ProposeCellSize(survey, (options.cellAnswer || options.cellSize) && !options.useProposed);
    double cellSize = ChooseCellSize(proposed, options);
    const FittedGrid grid = FitGrid(survey, cellSize);
    NoteFarOffPoints(FarOffOfBody(survey.body.Span()), grid, reports);
    CheckGridSize(grid.Nr, grid.Nc, static_cast<int64_t>(survey.body.size()), options.maxNodes);

    const DatabaseHeader header = HeaderOf(survey, grid, cellSize);

    CellGrid cells{grid.Xmin, grid.Ymax, grid.Dx, grid.Dy, grid.Nr, grid.Nc, grid.CellCount};
    AssignCells(cells, survey.body.Span());

    // A working file built in memory (the database dtm or validate builds
    // for its own grid, removed at the end of the run) serves nobody on the
    // disk: the run reads the ordered records where they are, so neither
    // the scratch copy nor the file is written, encoded and put in place.
    if (options.workingFile) {
      {
        ProgressGate progress(reports, "Ordering by cell", survey.body.size());
        SortByCell(survey.body);
        progress.Finish();
      }
      if (request.whenReplaced) request.whenReplaced();
      built.database = std::make_shared<PointDatabase>(RecordFile(), header, std::move(survey.body));
      TakeBuiltFigures(built, grid, header, cellSize);
      return built;
    }

    // Whatever keeps the database from being written (a missing folder, a
    // read-only file, a link that may not be followed) is named now, before
    // the scratch copy in the same folder would fail with its own message.
    const OutputTarget where = CheckOutputPath(databasePath);
    ScratchGuard scratchGuard;
    std::string scratchName;
    {
      ProgressGate progress(reports, "Writing the scratch copy", survey.body.size(), 1 << 16);
      // Beside the database and without a name: a killed build leaves
      // nothing in the way of the next one, two builds in one folder never
      // meet, and no file of anybody else's is touched. A database sent to
      // a pipe or a device has no folder of its own; the copy goes to the
      // temporary folder then.
      const std::string scratchFolder = where.direct ? TemporaryFolder() : where.folder;
      const std::string scratchPrefix = ScratchNamePrefix(where.direct ? databasePath : where.target);
      RecordFile scratch = RecordFile::OpenNameless(scratchFolder, scratchPrefix, "the scratch copy of " + databasePath,
                                                    &scratchName);
      WriteScratch(scratch, survey.body.Span(), progress);
      // It stays until the database is written, as the disk must hold both.
      scratchGuard.Keep(std::move(scratch));
    }
    {
      ProgressGate progress(reports, "Ordering by cell", survey.body.size());
      // The cells were assigned for the scratch copy already.
      SortByCell(survey.body);
      progress.Finish();
    }
    {
      ProgressGate progress(reports, "Writing the database", survey.body.size(), 1 << 16);
      WriteDatabase(databasePath, header, survey.body.Span(), options, progress,
                    [&] { scratchGuard.RemoveSoon(); });
    }

    // Only now, with the new file complete, does the old database go. A
    // database that waits for the command's other outputs is read where
    // it waits.
    RecordFile file = RecordFile::Open(ReadableOutput(databasePath), RecordFile::Mode::OpenOrCreate);
    if (request.whenReplaced) request.whenReplaced();
    built.database = std::make_shared<PointDatabase>(std::move(file), header, std::move(survey.body));
    scratchGuard.Remove();
    built.scratchName = scratchName;
    TakeBuiltFigures(built, grid, header, cellSize);
  }
  return built;
}

}  // namespace

BuiltDatabase BuildPointDatabase(const BuildRequest& request, dtmgrid::Progress& progress) {
  const ThreadLimit threads(request.options.threads);
  if (request.options.report) *request.options.report = BuildReport{};
  try {
    BuiltDatabase built = Build(request, progress);
    if (request.options.report) *request.options.report = built.report;
    return built;
  } catch (const std::bad_alloc&) {
    throw Failure("not enough memory to build the database");
  }
}

}  // namespace dtm
