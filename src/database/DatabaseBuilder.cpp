#include "database/DatabaseBuilder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "database/CellOrder.h"
#include "database/Duplicates.h"
#include "database/EncodedBlocks.h"
#include "database/FarOffPoints.h"
#include "interactive/FigureLabels.h"
#include "survey/FileSource.h"
#include "database/OutOfCore.h"
#include "database/OutOfCoreBuckets.h"
#include "database/OutOfCoreFarOff.h"
#include "database/OutOfCoreReading.h"
#include "database/GridSizeGuard.h"
#include "database/PointDatabase.h"
#include "database/RecordBlock.h"
#include "database/RecordFile.h"
#include "database/ScratchPath.h"
#include "base/OutputSet.h"
#include "survey/SurveyReader.h"
#include "survey/TextSlices.h"
#include "interactive/Platform.h"
#include "base/ProgressGate.h"
#include "base/Guarded.h"
#include "base/Messages.h"
#include "base/Numbers.h"
#include "base/Parallel.h"
#include "base/Paths.h"
#include "interactive/ProgramState.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

// What the grid is fitted to: the number of points and their extent.
struct SurveyFigures {
  std::string path;  // the coordinate file, for messages
  uint64_t count = 0;
  double Xmin = 0, Xmax = 0, Ymin = 0, Ymax = 0, Zmin = 0, Zmax = 0;
};

struct Survey : SurveyFigures {
  RecordBlock body;  // input order
};

std::string Points(size_t count) { return std::to_string(count) + (count == 1 ? " point" : " points"); }

// The extent of the points, widened point by point in file order: a value
// replaces the extent's only when it lies strictly beyond it, so of two
// equal values (0 and -0) the first one stays. Parts of the survey are
// measured side by side and joined in order by the same rule; a part
// starts from nothing (a value that is not a number never widens it), and
// the whole from the first point, as the pass from the first point does.
void MeasureExtent(Survey& s) {
  const size_t n = s.body.size();
  s.count = n;
  if (n == 0) return;
  struct Extent {
    double Xmin = INFINITY, Xmax = -INFINITY, Ymin = INFINITY, Ymax = -INFINITY, Zmin = INFINITY, Zmax = -INFINITY;
  };
  auto widen = [](Extent& e, double x, double y, double z) {
    if (x > e.Xmax) e.Xmax = x;
    if (x < e.Xmin) e.Xmin = x;
    if (y > e.Ymax) e.Ymax = y;
    if (y < e.Ymin) e.Ymin = y;
    if (z > e.Zmax) e.Zmax = z;
    if (z < e.Zmin) e.Zmin = z;
  };
  const int parts = ThreadsFor(n, size_t{1} << 16);
  std::vector<Extent> found(static_cast<size_t>(parts));
  RunParts(parts, [&](int t) {
    // Measured apart from the other parts' (they share cache lines).
    Extent e;
    const size_t end = PartBegin(n, parts, t + 1);
    for (size_t i = PartBegin(n, parts, t); i < end; ++i) widen(e, s.body[i].X, s.body[i].Y, s.body[i].Z);
    found[static_cast<size_t>(t)] = e;
  });
  const PointRecord& first = s.body[0];
  Extent all{first.X, first.X, first.Y, first.Y, first.Z, first.Z};
  for (const Extent& e : found) {
    if (e.Xmax > all.Xmax) all.Xmax = e.Xmax;
    if (e.Xmin < all.Xmin) all.Xmin = e.Xmin;
    if (e.Ymax > all.Ymax) all.Ymax = e.Ymax;
    if (e.Ymin < all.Ymin) all.Ymin = e.Ymin;
    if (e.Zmax > all.Zmax) all.Zmax = e.Zmax;
    if (e.Zmin < all.Zmin) all.Zmin = e.Zmin;
  }
  s.Xmin = all.Xmin;
  s.Xmax = all.Xmax;
  s.Ymin = all.Ymin;
  s.Ymax = all.Ymax;
  s.Zmin = all.Zmin;
  s.Zmax = all.Zmax;
}

// The proposed cell size: the spacing of a grid with about as many cells
// as points over the points' extent. With the answer given already,
// nothing needs the proposal, so a survey too long and narrow for one is no
// failure: 0 stands in for it, and the given size decides.
double ProposeCellSize(const SurveyFigures& s, bool answerGiven) {
  const std::string& path = s.path;
  double width = s.Xmax - s.Xmin, height = s.Ymax - s.Ymin;
  if (s.count == 1) {
    throw Failure("only 1 point was read, and points that lie on one northing or easting cannot make a "
                  "grid; a grid needs points spread both east-west and north-south");
  }
  if (height == 0 || width == 0) {
    throw Failure("all " + Points(s.count) + " lie on one " +
                  std::string(height == 0 ? "northing" : "easting") +
                  "; a grid needs points spread both east-west and north-south");
  }
  // Coordinates near the ends of the doubles may lie farther apart than a
  // double can say.
  if (!std::isfinite(width) || !std::isfinite(height)) {
    bool across = !std::isfinite(width);
    throw Failure("arithmetic overflow: the " + std::string(across ? "eastings" : "northings") +
                  " of the coordinate file " + path + " run from " + ShownNumber(across ? s.Xmin : s.Ymin) +
                  " to " + ShownNumber(across ? s.Xmax : s.Ymax) +
                  ", farther apart than the largest number (1.8E+308)");
  }
  double count = static_cast<double>(s.count);
  double ratio = width / height;
  double root = std::sqrt(count);
  // A survey much longer than it is wide needs more first rows or columns
  // than 32 bits can count (or more than a double, when the ratio itself
  // overflows); its proposal would be a grid too large to build anyway.
  auto estimate = [&](double value, const char* what) -> std::optional<int32_t> {
    try {
      return RoundHalfEven32(value);
    } catch (const Failure&) {
      if (answerGiven) return std::nullopt;
      throw Failure("the survey in the coordinate file " + path +
                    " is too long and narrow to propose a cell size: the proposed number of " + what + ", " +
                    (std::isfinite(value) ? ShownNumber(value) : std::string("more than 1.8E+308")) +
                    ", does not fit in 32 bits; give the cell size instead (dtmgrid build --cell SIZE)");
    }
  };
  std::optional<int32_t> rows = estimate(root / ratio + 1, "rows");
  std::optional<int32_t> columns = estimate(root * ratio + 1, "columns");
  if (!rows || !columns) return 0;
  int32_t nr = *rows, nc = *columns;
  // A long, narrow survey (a road corridor) rounds one first estimate to a
  // single row or column; its spacing is then undefined and the other one
  // is the proposal, instead of a division by zero ending the build.
  if (nr <= 1) return width / (nc - 1);
  if (nc <= 1) return height / (nr - 1);
  double dy0 = height / (nr - 1);
  double dx0 = width / (nc - 1);
  return dy0 > dx0 ? dy0 : dx0;
}

double AskCellSize(double proposed, Platform& platform, const BuildOptions& options) {
  if (options.useProposed) return proposed;
  if (options.cellSize) return *options.cellSize;
  std::string answer;
  if (options.cellAnswer) {
    answer = *options.cellAnswer;
  } else {
    std::string prompt = std::string(text::kCellPromptStart) + NumberText(proposed) + text::kCellPromptEnd;
    // An empty answer (or a cancelled box) asks again.
    do {
      answer = platform.InputBox(prompt, "", text::kPromptLeft, text::kPromptTop);
      if (answer.empty() && options.emptyAnswerTakesProposal) return proposed;
    } while (answer.empty());
  }
  std::optional<double> size = AnswerNumber(answer);
  if (!size) throw Failure("the cell size \"" + answer + "\" is not a number (or too large to be one)");
  if (!std::isfinite(*size) || *size <= 0)
    throw Failure("the cell size must be a positive number, not " + answer);
  return *size;
}

// The first edge k * size + low (k = 1, 2, ...) that reaches `high`,
// found without stepping cell by cell; k must stay within 32 bits.
double SnapHighEdge(double low, double high, double size) {
  double estimate = std::ceil((high - low) / size);
  if (!(estimate < 2147483647.0 + 2))
    throw Failure("grid too large: more than 2147483647 cells across");
  int64_t k = std::max<int64_t>(1, static_cast<int64_t>(estimate));
  auto edge = [&](int64_t n) { return static_cast<double>(n) * size + low; };
  while (k > 1 && edge(k - 1) >= high) --k;
  while (edge(k) < high) ++k;
  if (k > INT32_MAX) throw Failure("grid too large: more than 2147483647 cells across");
  return edge(k);
}

struct Grid {
  double Xmin, Xmax, Ymin, Ymax;
  int32_t Nr, Nc, NodeCount, CellCount;
  double Dx, Dy;
};

Grid FitGrid(const SurveyFigures& s, double size) {
  Grid g{};
  try {
    g.Xmin = Finite(FloorDouble(CheckedDiv(s.Xmin, size, "the west edge")) * size, "the west edge");
    g.Xmax = Finite(SnapHighEdge(g.Xmin, s.Xmax, size), "the east edge");
    g.Ymin = Finite(FloorDouble(CheckedDiv(s.Ymin, size, "the south edge")) * size, "the south edge");
    g.Ymax = Finite(SnapHighEdge(g.Ymin, s.Ymax, size), "the north edge");
    g.Nr = RoundHalfEven32(CheckedDiv(g.Ymax - g.Ymin, size, "the number of rows") + 1);
    g.Nc = RoundHalfEven32(CheckedDiv(g.Xmax - g.Xmin, size, "the number of columns") + 1);
    g.NodeCount = CheckedMul32(g.Nc, g.Nr, "the number of nodes");
    g.CellCount = CheckedMul32(g.Nc - 1, g.Nr - 1, "the number of cells");
    g.Dx = CheckedDiv(g.Xmax - g.Xmin, g.Nc - 1, "the column spacing");
    g.Dy = CheckedDiv(g.Ymax - g.Ymin, g.Nr - 1, "the row spacing");
  } catch (const Failure& f) {
    throw Failure("the cell size " + ShownNumber(size) + " gives the survey in " + s.path +
                  " a grid too large for this program (at most 2147483647 nodes): " + f.what() +
                  "; choose a larger cell size");
  }
  return g;
}

void WriteScratch(RecordFile& scratch, std::span<const PointRecord> body, ProgressGate& progress) {
  // Records 1 and 2 of the scratch file are never used; its points start at
  // record 3 as in the database.
  uint64_t at = 2 * kRecordSize;
  WriteEncoded(body, [&](const unsigned char* bytes, size_t size, size_t done) {
    scratch.WriteBytes(at, bytes, size);
    at += size;
    progress.Step(done);
  });
}

// The cell size goes into header record 2 as a 32-bit whole number.
void CheckCellSizeFits(double cellSize) {
  if (cellSize >= 2147483648.0)
    throw Failure("the cell size " + ShownNumber(cellSize) + " is too large (at most 2147483647)");
}

// The figures of a database just built, as the state shows them, whether
// it was built in memory or in bands.
void SetBuiltFigures(ProgramState& state, const Grid& grid, const SurveyFigures& survey, int32_t pointCount) {
  state.Xmin = grid.Xmin;
  state.Xmax = grid.Xmax;
  state.Ymin = grid.Ymin;
  state.Ymax = grid.Ymax;
  state.Zmin = survey.Zmin;
  state.Zmax = survey.Zmax;
  state.PointCount = pointCount;
  state.Nr = grid.Nr;
  state.Nc = grid.Nc;
  state.Dx = grid.Dx;
  state.Dy = grid.Dy;
  state.NodeCount = grid.NodeCount;
  state.CellCount = grid.CellCount;
}

DatabaseHeader HeaderOf(const SurveyFigures& s, const Grid& grid, double cellSize) {
  DatabaseHeader header;
  header.PointCount = static_cast<int32_t>(s.count);
  header.Xmin = grid.Xmin;
  header.Ymin = grid.Ymin;
  header.Zmin = s.Zmin;
  header.Nr = grid.Nr;
  header.Nc = grid.Nc;
  CheckCellSizeFits(cellSize);
  header.CellSize = FloorToLong(cellSize);
  header.Xmax = grid.Xmax;
  header.Ymax = grid.Ymax;
  header.Zmax = s.Zmax;
  return header;
}

// The database's two header records, the first bytes of the file.
void WriteHeader(ReplacementFile& out, const DatabaseHeader& header) {
  unsigned char head[2 * kRecordSize];
  EncodeRecord(header.Record1(), head);
  EncodeRecord(header.Record2(), head + kRecordSize);
  out.Write(head, sizeof head);
}

// Carries over whatever an older, longer file at the path held behind the
// new body of `newSize` bytes: the tail comes from the very file that the
// new one replaces.
void CopyOldTail(ReplacementFile& out, uint64_t newSize) {
  if (out.Direct() || !out.Where().exists) return;
  const std::string& target = out.Where().target;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > newSize) {
    RecordFile old = RecordFile::Open(target, RecordFile::Mode::ReadOnly);
    std::vector<char> chunk(1 << 20);
    for (uint64_t at = newSize; at < static_cast<uint64_t>(st.st_size);) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), st.st_size - at));
      old.ReadBytes(at, chunk.data(), n);
      out.Write(chunk.data(), n);
      at += n;
    }
  }
}

// Writes header and body in place of the file at `path`, keeping whatever
// an older, longer file held behind the new body. A durable database is on
// the disk before it takes the old one's place. `written` is called once
// every byte is written, before the file is put in place.
void WriteDatabase(const std::string& path, const DatabaseHeader& header, std::span<const PointRecord> body,
                   const BuildOptions& options, ProgressGate& progress, const std::function<void()>& written) {
  const bool durable = options.durable;
  uint64_t newSize = (static_cast<uint64_t>(body.size()) + 2) * kRecordSize;
  ReplacementFile out(path);
  if (options.workingFile) out.CommitAlone();
  if (durable) out.WriteBackAsWritten();
  WriteHeader(out, header);
  WriteEncoded(body, [&](const unsigned char* bytes, size_t size, size_t done) {
    out.Write(bytes, size);
    progress.Step(done);
  });
  CopyOldTail(out, newSize);
  written();
  out.Commit(durable);
}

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

// What the note about far-off points names: how many there are, the first
// few of them in survey order, and the extent of the others.
struct FarOffNote {
  size_t count = 0;
  std::vector<PointRecord> named;
  double Xmin = 0, Xmax = 0, Ymin = 0, Ymax = 0;
};
constexpr size_t kFarOffNamed = 5;

// Points far off the rest are named before the grid they blow up is
// written (or refused by the grid size guard).
void NoteFarOffPoints(const std::optional<FarOffNote>& far, const Grid& grid, Platform& platform) {
  if (!far) return;
  auto nodes = [](double span, double spacing) {
    return static_cast<int64_t>(std::ceil(span / spacing)) + 1;
  };
  const int64_t rows = nodes(far->Ymax - far->Ymin, grid.Dy), columns = nodes(far->Xmax - far->Xmin, grid.Dx);
  std::string named;
  for (size_t k = 0; k < far->named.size(); ++k) {
    const PointRecord& p = far->named[k];
    named += std::string(k == 0 ? "" : "; ") + "point " + std::to_string(p.Id) + " at " + ShownNumber(p.X) + ", " +
             ShownNumber(p.Y);
  }
  if (far->count > far->named.size()) named += "; and " + std::to_string(far->count - far->named.size()) + " more";
  const size_t count = far->count;
  platform.Notice(std::to_string(count) + (count == 1 ? " point lies" : " points lie") +
                  " far off the rest of the survey and make" + (count == 1 ? "s" : "") + " the grid " +
                  GridSizeText(grid.Nr, grid.Nc) + " instead of about " + GridSizeText(rows, columns) + ": " + named +
                  "; check " + (count == 1 ? "it" : "them") + " for a typing error (--max-nodes N refuses a "
                  "grid of more than N nodes)");
}

std::optional<FarOffNote> FarOffOfBody(std::span<const PointRecord> body) {
  const std::optional<FarOff> far = FindFarOffPoints(body);
  if (!far) return std::nullopt;
  FarOffNote note{far->points.size(), {}, far->Xmin, far->Xmax, far->Ymin, far->Ymax};
  for (size_t k = 0; k < std::min(far->points.size(), kFarOffNamed); ++k) note.named.push_back(body[far->points[k]]);
  return note;
}

std::optional<FarOffNote> FarOffOfSearch(const FarOffSearch& search, const SurveyFigures& s) {
  const std::optional<FarOffFound> far = search.Finish({s.Xmin, s.Xmax, s.Ymin, s.Ymax});
  if (!far) return std::nullopt;
  FarOffNote note{far->points.size(), {}, far->Xmin, far->Xmax, far->Ymin, far->Ymax};
  for (size_t k = 0; k < std::min(far->points.size(), kFarOffNamed); ++k) note.named.push_back(far->points[k].point);
  return note;
}

// ---------------------------------------------------------------- in bands

// The extent and count of points that come a batch at a time, in survey
// order, widened by MeasureExtent's rule (from the first point, a value
// replaces the extent's only when it lies strictly beyond it), and a sample
// of their places spread evenly over the survey for the layout of the
// buckets: every `step`-th point, the step doubled whenever the sample
// grows past its room.
struct SurveyPass {
  uint64_t count = 0;
  double Xmin = 0, Xmax = 0, Ymin = 0, Ymax = 0, Zmin = 0, Zmax = 0;
  std::vector<std::pair<double, double>> places;
  uint64_t step = 1;
  static constexpr size_t kPlaces = size_t{1} << 16;

  void Add(std::span<const PointRecord> points, bool withPlaces) {
    for (const PointRecord& p : points) {
      if (count == 0) {
        Xmin = Xmax = p.X;
        Ymin = Ymax = p.Y;
        Zmin = Zmax = p.Z;
      }
      if (p.X > Xmax) Xmax = p.X;
      if (p.X < Xmin) Xmin = p.X;
      if (p.Y > Ymax) Ymax = p.Y;
      if (p.Y < Ymin) Ymin = p.Y;
      if (p.Z > Zmax) Zmax = p.Z;
      if (p.Z < Zmin) Zmin = p.Z;
      if (withPlaces && count % step == 0) {
        places.emplace_back(p.X, p.Y);
        if (places.size() >= 2 * kPlaces) {
          size_t kept = 0;
          for (size_t k = 0; k < places.size(); k += 2) places[kept++] = places[k];
          places.resize(kept);
          step *= 2;
        }
      }
      ++count;
    }
  }
  SurveyFigures Figures(const std::string& path) const {
    return {path, count, Xmin, Xmax, Ymin, Ymax, Zmin, Zmax};
  }
  bool SameAs(const SurveyPass& o) const {
    return count == o.count && Xmin == o.Xmin && Xmax == o.Xmax && Ymin == o.Ymin && Ymax == o.Ymax &&
           Zmin == o.Zmin && Zmax == o.Zmax;
  }
};

// The points a bucket may hold to be ordered in memory within `budget`
// bytes, beside the buffers of the reading and the writing.
uint64_t SortablePoints(uint64_t budget) {
  const uint64_t buffers = std::min<uint64_t>(budget / 4, uint64_t{48} << 20);
  return std::max<uint64_t>(1, (budget - buffers) / kSortBytesPerPoint);
}

std::string TemporaryFolderOf(const BuildOptions& options) {
  return options.temporaryFolder.empty() ? TemporaryFolder() : options.temporaryFolder;
}

// A survey too large for the memory budget, built in bands: `bytes` is the
// coordinate file (or the copy of a pipe's), `streamed` the figures of its
// first reading when that is done already (a pipe's, while it was copied).
// The database is the in-memory build's, byte for byte.
void BuildInBands(ProgramState& state, Platform& platform, const BuildOptions& options, const SurveyBytes* bytes,
                  const std::optional<SurveyPass>& streamed) {
  const std::string& path = state.AsciiPath;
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
    ProgressGate progress(platform, "Reading " + BaseName(path), readingSize, 1 << 20);
    readAll(progress, [&](std::span<PointRecord> points, uint64_t) { first.Add(points, true); }, [] {});
    progress.Finish();
  } else {
    ProgressGate progress(platform, "Reading " + BaseName(path), readingSize, 1 << 20);
    const PiecesRead read = ReadSurveyInPieces(
        *bytes, path, how, false, progress, [&](std::span<PointRecord> points, uint64_t) { first.Add(points, true); },
        [&] { first = {}; });
    fromStart = read.fromStart;
    const std::string note = LinesLeftUnreadNote(ListEndAt(*bytes, read.listEnd), path);
    if (!note.empty()) platform.Notice(note);
    progress.Finish();
  }
  CheckPointCount(static_cast<size_t>(first.count), path);
  const SurveyFigures survey = first.Figures(path);
  const uint64_t n = survey.count;

  double proposed = ProposeCellSize(survey, (options.cellAnswer || options.cellSize) && !options.useProposed);
  double cellSize = AskCellSize(proposed, platform, options);
  Grid grid = FitGrid(survey, cellSize);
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
    return CheckOutputPath(state.DbPath);
  };
  OutputTarget where;
  try {
    where = refusals();
  } catch (const Failure&) {
    FarOffSearch search(n);
    ProgressGate progress(platform, "Reading " + BaseName(path), readingSize, 1 << 20);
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
    NoteFarOffPoints(FarOffOfSearch(search, survey), grid, platform);
    where = refusals();
  }
  const DatabaseHeader header = HeaderOf(survey, grid, cellSize);

  // Second reading: every point with its cell into the bucket of its
  // cells, keeping survey order within the bucket, its index in the survey
  // in Placed (the sort sets it to 1). The bucket file is the build's
  // scratch copy.
  const std::string folder = TemporaryFolderOf(options);
  BucketFile file(folder, ScratchNamePrefix(where.direct ? state.DbPath : where.target),
                  "the scratch copy of " + state.DbPath + " in " + folder);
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
    ProgressGate progress(platform, "Writing the scratch copy", readingSize, 1 << 20);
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
  ReplacementFile out(state.DbPath);
  if (options.workingFile) out.CommitAlone();
  if (options.durable) out.WriteBackAsWritten();
  WriteHeader(out, header);
  Duplicates duplicates;
  int64_t bands = 0, resorted = 0;
  uint64_t written = 0;
  ProgressGate progress(platform, "Writing the database", n, 1 << 16);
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
    WriteEncoded(block.Span(), [&](const unsigned char* bytes, size_t size, size_t done) {
      out.Write(bytes, size);
      progress.Step(written + done);
    });
    written += block.size();
    ++bands;
  };
  for (const CellBucket& bucket : buckets) order(bucket);
  buckets = {};
  NoteFarOffPoints(FarOffOfSearch(far, survey), grid, platform);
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
      closing = std::thread([&file] { file.Close(); });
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
  state.Database.reset();
  state.ScratchPath = scratchName;
  SetBuiltFigures(state, grid, survey, header.PointCount);
  RefreshFigureLabels(state, platform, NumberText(cellSize));
  if (options.report) {
    options.report->loaded = false;
    options.report->bands = bands;
    options.report->resorted = resorted;
    options.report->temporaryBytes = temporaryBytes;
    options.report->duplicates = std::move(duplicates);
  }
}

// Whether the regular file `bytes` holds more points than an in-memory
// build of `budget` bytes can hold. Its lines tell (one of them is the
// terminating group's), unless even a point in every 4 bytes would fit (no
// group is shorter than "1,,,"), or the lines of its first MiB say that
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

}  // namespace

Outcome BuildDatabase(ProgramState& state, Platform& platform) {
  return BuildDatabase(state, platform, BuildOptions{});
}

Outcome BuildDatabase(ProgramState& state, Platform& platform, const BuildOptions& options) {
  try {
    if (state.DbPath.empty()) throw Failure("no database file was chosen");
    if (state.AsciiPath.empty()) throw Failure("no coordinate file was chosen");
    // Building over the coordinate file itself would replace the survey
    // with its own database.
    if (SameFile(state.AsciiPath, state.DbPath))
      throw Failure("the database file " + state.DbPath +
                    " is the coordinate file itself; choose another database file");
    if (options.report) *options.report = BuildReport{};
    Survey survey;
    survey.path = state.AsciiPath;
    if (options.readPoints && options.memoryBudget > 0 && options.readPieces.read &&
        options.readPieces.points > options.memoryBudget / kBuildBytesPerPoint) {
      BuildInBands(state, platform, options, nullptr, std::nullopt);
      return Outcome::Success();
    } else if (options.readPoints) {
      PointList list = options.readPoints(platform);
      CheckPointCount(list.points.size(), state.AsciiPath);
      survey.body = RecordBlock(std::move(list.points));
      MeasureExtent(survey);
      list.points = {};
      if (options.pointsRead) options.pointsRead(list);
    } else if (options.memoryBudget == 0) {
      survey.body = ReadSurveyFile(state.AsciiPath, platform);
      CheckPointCount(survey.body.size(), state.AsciiPath);
      MeasureExtent(survey);
    } else {
      struct stat st;
      const bool stream = ::stat(state.AsciiPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
      if (!stream) {
        std::optional<FileSurveyBytes> bytes(std::in_place, state.AsciiPath);
        if (NeedsBands(*bytes, options.memoryBudget)) {
          BuildInBands(state, platform, options, &*bytes, std::nullopt);
          return Outcome::Success();
        }
        bytes.reset();
        survey.body = ReadSurveyFile(state.AsciiPath, platform);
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
                                          "the copy of the survey " + state.AsciiPath + " in " + folder);
        } catch (const Failure& f) {
          noCopy = f.what();
        }
        FileSource source(state.AsciiPath);
        ProgressGate progress(platform, "Reading " + BaseName(state.AsciiPath), 0, 1 << 20);
        source.SetProgress(progress);
        CopyingSource copying(source, copy);
        TextSource& text = copy.IsOpen() ? static_cast<TextSource&>(copying) : source;
        const uint64_t most = options.memoryBudget / kBuildBytesPerPoint;
        std::vector<PointRecord> held;
        bool holding = true;
        SurveyPass first;
        ReadSurveyStream(text, state.AsciiPath, size_t{1} << 16, progress,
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
          BuildInBands(state, platform, options, &bytes, first);
          if (options.report) options.report->temporaryBytes += copying.Copied();
          return Outcome::Success();
        }
        copy.Close();
        survey.body = RecordBlock(std::move(held));
      }
      CheckPointCount(survey.body.size(), state.AsciiPath);
      MeasureExtent(survey);
    }
    double proposed = ProposeCellSize(survey, (options.cellAnswer || options.cellSize) && !options.useProposed);
    double cellSize = AskCellSize(proposed, platform, options);
    Grid grid = FitGrid(survey, cellSize);
    NoteFarOffPoints(FarOffOfBody(survey.body.Span()), grid, platform);
    CheckGridSize(grid.Nr, grid.Nc, static_cast<int64_t>(survey.body.size()), options.maxNodes);

    const DatabaseHeader header = HeaderOf(survey, grid, cellSize);

    CellGrid cells{grid.Xmin, grid.Ymax, grid.Dx, grid.Dy, grid.Nr, grid.Nc, grid.CellCount};
    AssignCells(cells, survey.body.Span());

    // Whatever keeps the database from being written (a missing folder, a
    // read-only file, a link that may not be followed) is named now, before
    // the scratch copy in the same folder would fail with its own message.
    const OutputTarget where = CheckOutputPath(state.DbPath);
    ScratchGuard scratchGuard;
    std::string scratchName;
    {
      ProgressGate progress(platform, "Writing the scratch copy", survey.body.size(), 1 << 16);
      // Beside the database and without a name: a killed build leaves
      // nothing in the way of the next one, two builds in one folder never
      // meet, and no file of anybody else's is touched. A database sent to
      // a pipe or a device has no folder of its own; the copy goes to the
      // temporary folder then.
      const std::string scratchFolder = where.direct ? TemporaryFolder() : where.folder;
      const std::string scratchPrefix = ScratchNamePrefix(where.direct ? state.DbPath : where.target);
      RecordFile scratch = RecordFile::OpenNameless(scratchFolder, scratchPrefix, "the scratch copy of " + state.DbPath,
                                                    &scratchName);
      WriteScratch(scratch, survey.body.Span(), progress);
      // It stays until the database is written, as the disk must hold both.
      scratchGuard.Keep(std::move(scratch));
    }
    {
      ProgressGate progress(platform, "Ordering by cell", survey.body.size());
      // The cells were assigned for the scratch copy already.
      SortByCell(survey.body);
      progress.Finish();
    }
    {
      ProgressGate progress(platform, "Writing the database", survey.body.size(), 1 << 16);
      WriteDatabase(state.DbPath, header, survey.body.Span(), options, progress,
                    [&] { scratchGuard.RemoveSoon(); });
    }

    // Only now, with the new file complete, does the old database go. A
    // database that waits for the command's other outputs is read where
    // it waits.
    RecordFile file = RecordFile::Open(ReadableOutput(state.DbPath), RecordFile::Mode::OpenOrCreate);
    state.Database.reset();
    state.Database = std::make_shared<PointDatabase>(std::move(file), header, std::move(survey.body));
    scratchGuard.Remove();
    state.ScratchPath = scratchName;
    SetBuiltFigures(state, grid, survey, header.PointCount);
    state.Flags.Raise(ReadyFlags::kDbLoaded);

    RefreshFigureLabels(state, platform, NumberText(cellSize));
    return Outcome::Success();
  } catch (const Cancelled& c) {
    return Outcome::Stopped(c);
  } catch (const Failure& f) {
    return Outcome::Fail(f.what());
  } catch (const std::bad_alloc&) {
    return Outcome::Fail("not enough memory to build the database");
  }
}

}  // namespace dtm
