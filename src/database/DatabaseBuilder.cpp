#include "database/DatabaseBuilder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "database/CellOrder.h"
#include "database/EncodedBlocks.h"
#include "database/FarOffPoints.h"
#include "database/FigureLabels.h"
#include "database/GridSizeGuard.h"
#include "database/PointDatabase.h"
#include "database/RecordBlock.h"
#include "database/RecordFile.h"
#include "database/ScratchPath.h"
#include "database/SurveyReader.h"
#include "platform/Platform.h"
#include "platform/Progress.h"
#include "state/Guarded.h"
#include "state/Messages.h"
#include "state/Numbers.h"
#include "state/Parallel.h"
#include "state/ProgramState.h"
#include "state/SafeFile.h"

namespace dtm {

namespace {

struct Survey {
  std::string path;  // the coordinate file, for messages
  RecordBlock body;  // input order
  double Xmin = 0, Xmax = 0, Ymin = 0, Ymax = 0, Zmin = 0, Zmax = 0;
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
double ProposeCellSize(const Survey& s, bool answerGiven) {
  const std::string& path = s.path;
  double width = s.Xmax - s.Xmin, height = s.Ymax - s.Ymin;
  if (s.body.size() == 1) {
    throw Failure("only 1 point was read, and points that lie on one northing or easting cannot make a "
                  "grid; a grid needs points spread both east-west and north-south");
  }
  if (height == 0 || width == 0) {
    throw Failure("all " + Points(s.body.size()) + " lie on one " +
                  std::string(height == 0 ? "northing" : "easting") +
                  "; a grid needs points spread both east-west and north-south");
  }
  // Coordinates near the ends of the doubles may lie farther apart than a
  // double can say.
  if (!std::isfinite(width) || !std::isfinite(height)) {
    bool across = !std::isfinite(width);
    throw Failure("arithmetic overflow: the " + std::string(across ? "eastings" : "northings") +
                  " of the coordinate file " + path + " run from " + BareNumberText(across ? s.Xmin : s.Ymin) +
                  " to " + BareNumberText(across ? s.Xmax : s.Ymax) +
                  ", farther apart than the largest number (1.8E+308)");
  }
  double count = static_cast<double>(s.body.size());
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
                    (std::isfinite(value) ? BareNumberText(value) : std::string("more than 1.8E+308")) +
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

Grid FitGrid(const Survey& s, double size) {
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
    throw Failure("the cell size " + BareNumberText(size) + " gives the survey in " + s.path +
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

// Writes header and body in place of the file at `path`, keeping whatever
// an older, longer file held behind the new body. A durable database is on
// the disk before it takes the old one's place. `written` is called once
// every byte is written, before the file is put in place.
void WriteDatabase(const std::string& path, const DatabaseHeader& header, std::span<const PointRecord> body,
                   bool durable, ProgressGate& progress, const std::function<void()>& written) {
  uint64_t newSize = (static_cast<uint64_t>(body.size()) + 2) * kRecordSize;
  ReplacementFile out(path);
  unsigned char head[2 * kRecordSize];
  EncodeRecord(header.Record1(), head);
  EncodeRecord(header.Record2(), head + kRecordSize);
  out.Write(head, sizeof head);
  WriteEncoded(body, [&](const unsigned char* bytes, size_t size, size_t done) {
    out.Write(bytes, size);
    progress.Step(done);
  });
  progress.Finish();
  if (!out.Direct() && out.Where().exists) {
    // The tail comes from the very file that the new one replaces.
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

// Points far off the rest are named before the grid they blow up is
// written (or refused by the grid size guard).
void NoteFarOffPoints(const Survey& s, const Grid& grid, Platform& platform) {
  const std::optional<FarOff> far = FindFarOffPoints(s.body.Span());
  if (!far) return;
  auto nodes = [](double span, double spacing) {
    return static_cast<int64_t>(std::ceil(span / spacing)) + 1;
  };
  const int64_t rows = nodes(far->Ymax - far->Ymin, grid.Dy), columns = nodes(far->Xmax - far->Xmin, grid.Dx);
  std::string named;
  const size_t shown = std::min<size_t>(far->points.size(), 5);
  for (size_t k = 0; k < shown; ++k) {
    const PointRecord& p = s.body[far->points[k]];
    named += std::string(k == 0 ? "" : "; ") + "point " + std::to_string(p.Id) + " at " + BareNumberText(p.X) + ", " +
             BareNumberText(p.Y);
  }
  if (far->points.size() > shown) named += "; and " + std::to_string(far->points.size() - shown) + " more";
  const size_t count = far->points.size();
  platform.Notice(std::to_string(count) + (count == 1 ? " point lies" : " points lie") +
                  " far off the rest of the survey and make" + (count == 1 ? "s" : "") + " the grid " +
                  std::to_string(grid.Nr) + " x " + std::to_string(grid.Nc) + " nodes instead of about " +
                  std::to_string(rows) + " x " + std::to_string(columns) + ": " + named +
                  "; check " + (count == 1 ? "it" : "them") + " for a typing error (--max-nodes N refuses a "
                  "grid of more than N nodes)");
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
    Survey survey;
    if (options.readPoints) {
      PointList list = options.readPoints(platform);
      CheckPointCount(list.points.size(), state.AsciiPath);
      survey.path = state.AsciiPath;
      survey.body = RecordBlock(std::move(list.points));
      MeasureExtent(survey);
      list.points = {};
      if (options.pointsRead) options.pointsRead(list);
    } else {
      survey.path = state.AsciiPath;
      survey.body = ReadSurveyFile(state.AsciiPath, platform);
      CheckPointCount(survey.body.size(), state.AsciiPath);
      MeasureExtent(survey);
    }
    double proposed = ProposeCellSize(survey, (options.cellAnswer || options.cellSize) && !options.useProposed);
    double cellSize = AskCellSize(proposed, platform, options);
    Grid grid = FitGrid(survey, cellSize);
    NoteFarOffPoints(survey, grid, platform);
    CheckGridSize(grid.Nr, grid.Nc, static_cast<int64_t>(survey.body.size()), options.maxNodes);

    DatabaseHeader header;
    header.PointCount = static_cast<int32_t>(survey.body.size());
    header.Xmin = grid.Xmin;
    header.Ymin = grid.Ymin;
    header.Zmin = survey.Zmin;
    header.Nr = grid.Nr;
    header.Nc = grid.Nc;
    if (cellSize >= 2147483648.0)
      throw Failure("the cell size " + BareNumberText(cellSize) + " is too large (at most 2147483647)");
    header.CellSize = FloorToLong(cellSize);
    header.Xmax = grid.Xmax;
    header.Ymax = grid.Ymax;
    header.Zmax = survey.Zmax;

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
      WriteDatabase(state.DbPath, header, survey.body.Span(), options.durable, progress,
                    [&] { scratchGuard.RemoveSoon(); });
    }

    // Only now, with the new file complete, does the old database go.
    RecordFile file = RecordFile::Open(state.DbPath, RecordFile::Mode::OpenOrCreate);
    state.Database.reset();
    state.Database = std::make_shared<PointDatabase>(std::move(file), header, std::move(survey.body));
    scratchGuard.Remove();
    state.ScratchPath = scratchName;
    state.Xmin = grid.Xmin;
    state.Xmax = grid.Xmax;
    state.Ymin = grid.Ymin;
    state.Ymax = grid.Ymax;
    state.Zmin = survey.Zmin;
    state.Zmax = survey.Zmax;
    state.PointCount = header.PointCount;
    state.Nr = grid.Nr;
    state.Nc = grid.Nc;
    state.Dx = grid.Dx;
    state.Dy = grid.Dy;
    state.NodeCount = grid.NodeCount;
    state.CellCount = grid.CellCount;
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
