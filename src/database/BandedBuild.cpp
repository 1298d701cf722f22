#include "database/BandedBuild.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "base/Cores.h"
#include "base/Paths.h"
#include "base/ProgressGate.h"
#include "base/SafeFile.h"
#include "database/CellOrder.h"
#include "database/DatabaseWriting.h"
#include "database/Duplicates.h"
#include "database/EncodedBlocks.h"
#include "database/FarOffNote.h"
#include "database/GridSizeGuard.h"
#include "database/OutOfCore.h"
#include "database/OutOfCoreBuckets.h"
#include "database/FarOffPoints.h"
#include "database/RecordBlock.h"
#include "database/ScratchPath.h"
#include "survey/SurveyReader.h"
#include "survey/TextSlices.h"

namespace dtm {

namespace {

// The points a bucket may hold to be ordered in memory within `budget`
// bytes, beside the buffers of the reading and the writing.
uint64_t SortablePoints(uint64_t budget) {
  const uint64_t buffers = std::min<uint64_t>(budget / 4, uint64_t{48} << 20);
  return std::max<uint64_t>(1, (budget - buffers) / kSortBytesPerPoint);
}

}  // namespace

std::string TemporaryFolderOf(const BuildOptions& options) {
  return options.temporaryFolder.empty() ? TemporaryFolder() : options.temporaryFolder;
}

void TakeBuiltFigures(BuiltDatabase& built, const FittedGrid& grid, const DatabaseHeader& header, double cellSize) {
  built.header = header;
  built.cellSize = cellSize;
  built.Dx = grid.Dx;
  built.Dy = grid.Dy;
  built.NodeCount = grid.NodeCount;
  built.CellCount = grid.CellCount;
}

// Its lines tell (one of them is the terminating group's), unless even a
// point in every 4 bytes would fit (no group is shorter than "1,,,"), or
// the lines of its first MiB say that
// the whole has less than half as many, or more than four times as many
// lines as the build may hold: then the lines need not be counted, which
// for a large survey is a reading of its own. A file with several groups a
// line has more points than lines: it is taken by its lines.
bool NeedsBands(const SurveyBytes& bytes, uint64_t budget) {
  const uint64_t most = budget / kBuildBytesPerPoint;
  const uint64_t size = bytes.Size();
  if (size / 4 <= most) return false;
  std::vector<char> sample(static_cast<size_t>(std::min<uint64_t>(size, uint64_t{1} << 20)));
  const size_t got = bytes.ReadAt(0, sample.data(), sample.size());
  const uint64_t lines = static_cast<uint64_t>(std::count(sample.data(), sample.data() + got, '\n'));
  if (got == sample.size() && lines >= 64) {
    const double estimate = static_cast<double>(size) / static_cast<double>(got) * static_cast<double>(lines);
    if (2 * estimate <= static_cast<double>(most)) return false;
    if (estimate >= 4 * static_cast<double>(most)) return true;
  }
  return CountLineFeeds(bytes) > most;
}

void BuildInBands(const BuildRequest& request, dtmgrid::Progress& reports, const SurveyBytes* bytes,
                  const std::optional<SurveyPass>& streamed, BuiltDatabase& built) {
  const BuildOptions& options = request.options;
  const std::string& path = request.surveyPath;
  const std::string& databasePath = request.databasePath;
  // A coordinate file's `bytes`, or else the survey of options.readPieces.
  const BuildOptions::PointPieces* pieces = bytes ? nullptr : &options.readPieces;
  const uint64_t readingSize = bytes ? bytes->Size() : pieces->size;
  const uint64_t budget = options.memoryBudget;
  // A piece's points, and their room while they are sorted out into the
  // buckets, take about twice its bytes; the buckets are ordered only
  // after the reading, so the pieces may have half the budget, and two are
  // held at once (one read while the one before is sorted out). Large
  // pieces keep the threads' meetings at the pieces' ends few.
  PieceReading how = options.pieces;
  if (how.pieceBytes == 0) how.pieceBytes = std::clamp<uint64_t>(budget / 8, uint64_t{1} << 20, uint64_t{128} << 20);

  // First reading: the extent and the number of points.
  SurveyPass first;
  bool fromStart = false;
  // One more reading of every point, in survey order.
  auto readAll = [&](ProgressGate& progress, const PointBatch& use, const std::function<void()>& startOver) {
    if (pieces) pieces->read(progress, how.pieceBytes, use);
    else ReadSurveyInPieces(*bytes, path, how, fromStart, progress, use, startOver);
  };
  if (streamed) {
    first = *streamed;
  } else if (pieces) {
    ProgressGate progress(reports, "Reading " + BaseName(path), readingSize, 1 << 20);
    readAll(progress, [&](std::span<PointRecord> points, uint64_t) { first.Add(points, true); }, [] {});
    progress.Finish();
  } else {
    ProgressGate progress(reports, "Reading " + BaseName(path), readingSize, 1 << 20);
    const PiecesRead read = ReadSurveyInPieces(
        *bytes, path, how, false, progress, [&](std::span<PointRecord> points, uint64_t) { first.Add(points, true); },
        [&] { first = {}; });
    fromStart = read.fromStart;
    const std::string note = LinesLeftUnreadNote(ListEndAt(*bytes, read.listEnd), path);
    if (!note.empty()) reports.Notice(note);
    progress.Finish();
  }
  CheckPointCount(static_cast<size_t>(first.count), path);
  const SurveyFigures survey = first.Figures(path);
  const uint64_t n = survey.count;

  double proposed = ProposeCellSize(survey, (options.cellAnswer || options.cellSize) && !options.useProposed);
  double cellSize = ChooseCellSize(proposed, options);
  const FittedGrid grid = FitGrid(survey, cellSize);
  const CellGrid cells{grid.Xmin, grid.Ymax, grid.Dx, grid.Dy, grid.Nr, grid.Nc, grid.CellCount};

  // The far-off points are found while the buckets are ordered and named
  // before the database is put in place. A grid the guard refuses (or a
  // database that cannot be written) is refused before that, and the
  // in-memory build names the far-off points before the refusal, which is
  // often about them: here that takes two more readings, one for the
  // sample the bulk is told from, one for the points.
  auto refusals = [&] {
    CheckGridSize(grid.Nr, grid.Nc, static_cast<int64_t>(n), options.maxNodes);
    CheckCellSizeFits(cellSize);
    // Whatever keeps the database from being written (a missing folder,
    // a read-only file, a link that may not be followed) is named now,
    // before the temporary files are made.
    return CheckOutputPath(databasePath);
  };
  OutputTarget where;
  try {
    where = refusals();
  } catch (const Failure&) {
    FarOffSearch search(n);
    ProgressGate progress(reports, "Reading " + BaseName(path), readingSize, 1 << 20);
    readAll(progress, [&](std::span<PointRecord> points, uint64_t at) {
      for (size_t i = 0; i < points.size(); ++i)
        if (search.InSample(at + i)) search.Sample(at + i, points[i].X, points[i].Y);
    }, [&] { search = FarOffSearch(n); });
    search.Settle();
    std::vector<uint64_t> indexes;
    readAll(progress, [&](std::span<PointRecord> points, uint64_t at) {
      indexes.resize(points.size());
      for (size_t i = 0; i < points.size(); ++i) indexes[i] = at + i;
      search.Look(points, indexes);
    }, [&] { search.ForgetLooks(); });
    NoteFarOffPoints(FarOffOfSearch(search, survey), grid, reports);
    where = refusals();
  }
  const DatabaseHeader header = HeaderOf(survey, grid, cellSize);

  // Second reading: every point with its cell into the bucket of its
  // cells, keeping survey order within the bucket, its index in the survey
  // in Placed (the sort sets it to 1). The bucket file is the build's
  // scratch copy.
  const std::string folder = TemporaryFolderOf(options);
  BucketFile file(folder, ScratchNamePrefix(where.direct ? databasePath : where.target),
                  "the scratch copy of " + databasePath + " in " + folder);
  const uint64_t sortable = SortablePoints(budget);
  std::vector<int32_t> sampleCells;
  sampleCells.reserve(first.places.size());
  for (const auto& [x, y] : first.places) sampleCells.push_back(CellOfPoint(cells, x, y));
  // Buckets a little short of the most that can be ordered, so that the
  // sample's error seldom makes one too large.
  const uint64_t perBucket = sortable * 5 / 6 + 1;
  const std::vector<int32_t> firsts = PlanBuckets(std::move(sampleCells), n, perBucket, 1, grid.CellCount);
  FarOffSearch far(n);
  SurveyPass second;
  std::unique_ptr<CellDistributor> distributor =
      std::make_unique<CellDistributor>(file, firsts, grid.CellCount);
  {
    ProgressGate progress(reports, "Writing the scratch copy", readingSize, 1 << 20);
    readAll(progress, [&](std::span<PointRecord> points, uint64_t at) {
      second.Add(points, false);
      for (size_t i = 0; i < points.size(); ++i)
        if (far.InSample(at + i)) far.Sample(at + i, points[i].X, points[i].Y);
      AssignCells(cells, points);
      for (size_t i = 0; i < points.size(); ++i) points[i].Placed = static_cast<int32_t>(at + i);
      distributor->Add(points);
    }, [&] {
      second = {};
      far = FarOffSearch(n);
      distributor = std::make_unique<CellDistributor>(file, firsts, grid.CellCount);
    });
    progress.Finish();
  }
  if (!second.SameAs(first))
    throw Failure((pieces ? "the survey " : "the coordinate file ") + path +
                  " changed while it was read; build the database again once nothing writes to it");
  far.Settle();
  std::vector<CellBucket> buckets = distributor->Finish();
  distributor.reset();
  uint64_t temporaryBytes = file.Bytes();

  // Each bucket ordered in memory, in cell order, and appended to the
  // database; a bucket too large for the budget is sorted out again into
  // smaller ones first. A single cell is ordered whole whatever its size.
  const uint64_t newSize = (n + 2) * kRecordSize;
  ReplacementFile out(databasePath);
  if (options.workingFile) out.CommitAlone();
  if (options.durable) out.WriteBackAsWritten();
  WriteHeader(out, header);
  Duplicates duplicates;
  int64_t bands = 0, resorted = 0;
  uint64_t written = 0;
  ProgressGate progress(reports, "Writing the database", n, 1 << 16);
  std::function<void(const CellBucket&)> order = [&](const CellBucket& bucket) {
    if (bucket.count == 0) return;
    if (bucket.count > sortable && bucket.firstCell < bucket.lastCell) {
      std::vector<int32_t> sample;
      const uint64_t every = std::max<uint64_t>(1, bucket.count / 65536);
      uint64_t seen = 0;
      file.ForEachPiece(bucket, [&](std::span<const PointRecord> records) {
        for (const PointRecord& r : records)
          if (seen++ % every == 0) sample.push_back(r.Cell);
      });
      CellDistributor again(file, PlanBuckets(std::move(sample), bucket.count, perBucket,
                                              bucket.firstCell, bucket.lastCell),
                            bucket.lastCell);
      file.ForEachPiece(bucket, [&](std::span<const PointRecord> records) { again.Add(records); });
      const std::vector<CellBucket> parts = again.Finish();
      ++resorted;
      temporaryBytes = std::max(temporaryBytes, file.Bytes());
      for (const CellBucket& part : parts) order(part);
      return;
    }
    RecordBlock block = file.Load(bucket);
    far.LookIndexedByPlaced(block.Span());
    SortByCell(block);
    // Points that share a place share a cell, so a bucket holds all of
    // them; the buckets come in database order, as the pairs are kept.
    const Duplicates found = FindDuplicates(block.Span());
    duplicates.points += found.points;
    for (const auto& pair : found.first)
      if (duplicates.first.size() < 3) duplicates.first.push_back(pair);
    WriteEncoded(block.Span(), [&](const unsigned char* encoded, size_t size, size_t done) {
      out.Write(encoded, size);
      progress.Step(written + done);
    });
    written += block.size();
    ++bands;
  };
  for (const CellBucket& bucket : buckets) order(bucket);
  buckets = {};
  NoteFarOffPoints(FarOffOfSearch(far, survey), grid, reports);
  CopyOldTail(out, newSize);
  // A stop is heard up to here; once the database is in place, the build
  // is done.
  progress.Finish();
  const std::string scratchName = file.NameUsed();
  {
    // Giving back the pages of the bucket file (as large as the database)
    // takes a while, which goes on beside the flush of the database.
    std::thread closing;
    try {
      if (ThreadBudget() > 1) closing = std::thread([&file] { file.Close(); });
      else file.Close();
    } catch (const std::system_error&) {
      file.Close();
    }
    struct Joins {
      std::thread& thread;
      ~Joins() {
        if (thread.joinable()) thread.join();
      }
    } joins{closing};
    out.Commit(options.durable);
  }

  // The new database is in place; the one open before is not the file
  // there any more.
  if (request.whenReplaced) request.whenReplaced();
  built.scratchName = scratchName;
  TakeBuiltFigures(built, grid, header, cellSize);
  built.report.loaded = false;
  built.report.bands = bands;
  built.report.resorted = resorted;
  built.report.temporaryBytes = temporaryBytes;
  built.report.duplicates = std::move(duplicates);
}

}  // namespace dtm
