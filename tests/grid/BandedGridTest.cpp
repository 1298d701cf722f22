// Grid runs in bands over a database read from its file against the single
// run over the database in memory: the DTM text to the byte and the run's
// figures, on random surveys, with bands of one node row and more, search
// blocks of 2, 4 and 6 cells, bands without a point; the sinks hear one
// run; a body out of cell order is refused and every output kept.
#include "grid/BandedGrid.h"
#include "interactive/BuildDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "GridFixtures.h"
#include "RandomSurvey.h"
#include "database/DatabaseBuilder.h"
#include "database/OutOfCore.h"
#include "formats/DtmFile.h"
#include "interactive/CreateGrid.h"
#include "grid/GridRun.h"
#include "base/Failure.h"

namespace dtm::testing {
namespace {

// The DTM text and figures of the single run over the database in memory.
struct Single {
  // The whole file's bytes as read back from disk, so that the comparison covers the header, the
  // layout and every digit, not only the values.
  std::string dtm;
  GridFigures figures;
};

// Runs RunGrid over the database in memory on three threads and keeps what it wrote as the
// reference. The banded runs of the same shape, block and exponent must reproduce it.
Single SingleRun(const ProgramState& state, const std::string& path, int32_t block, double exponent) {
  Single s;
  {
    // The inner block destroys the writer before ReadFile opens the same path, so the text is
    // taken only once the writer is done with the file.
    DtmWriter writer(path);
    GridSink* sinks[] = {&writer};
    s.figures = RunGrid({*state.Database, GridShapeOf(state), IdwMethod(exponent, block), 3}, sinks);
  }
  s.dtm = ReadFile(path);
  return s;
}

// Takes the points from the file at DbPath and only the header from the database in memory. The
// callers set the bands in one of two ways: rowsPerBand with a budget of 0, or a budget with
// rowsPerBand 0. With `run` given, the run's own counts (bands, records read) come back through
// it.
Single BandedRunOf(const ProgramState& state, const std::string& path, int32_t block, double exponent,
                   int32_t rowsPerBand, uint64_t budget, int threads, BandedRun* run = nullptr) {
  Single s;
  const RecordFile file = RecordFile::Open(state.DbPath, RecordFile::Mode::ReadOnly);
  {
    DtmWriter writer(path);
    GridSink* sinks[] = {&writer};
    BandedGridRequest request{file, state.Database->Header(), GridShapeOf(state), IdwMethod(exponent, block), threads, budget,
                              rowsPerBand};
    s.figures = RunBandedGrid(request, sinks, {}, run);
  }
  s.dtm = ReadFile(path);
  return s;
}

// Every comparison is exact, the lowest and highest elevations included, since banding must not
// change even the last bit. The texts are compared inside EXPECT_TRUE so that a difference prints
// one short message and not two whole files.
void ExpectSame(const Single& banded, const Single& single) {
  EXPECT_TRUE(banded.dtm == single.dtm) << "the DTM texts differ";
  EXPECT_EQ(banded.figures.nodes, single.figures.nodes);
  EXPECT_EQ(banded.figures.lowest, single.figures.lowest);
  EXPECT_EQ(banded.figures.highest, single.figures.highest);
  EXPECT_EQ(banded.figures.emptyBlocks, single.figures.emptyBlocks);
  EXPECT_EQ(banded.figures.pointsOnNode, single.figures.pointsOnNode);
  EXPECT_EQ(banded.figures.block, single.figures.block);
}

// Each survey and block gets one reference run, and four ways of cutting the rows into bands are
// held against it. The seed is fixed, so a failure comes back with the survey number that the
// trace prints.
TEST(BandedGrid, RandomSurveysGiveTheSingleRunsDtmWhateverTheBands) {
  SurveyMaker maker(20260101);
  for (int survey = 0; survey < 40; ++survey) {
    RandomBuild build(maker);
    const ProgramState& state = build.state;
    for (int32_t block : {2, 4, 6}) {
      // Surveys 0, 3, 6 and so on take the fractional exponent and, by 1 + survey % 3 below, one
      // thread; the others take exponent 2 on two or three threads.
      const double exponent = survey % 3 == 0 ? 1.5 : 2;
      const Single single = SingleRun(state, build.dir.File("single.dtm"), block, exponent);
      for (int32_t rows : {1, 2, 3, 7}) {
        SCOPED_TRACE("survey " + std::to_string(survey) + ", block " + std::to_string(block) + ", " +
                     std::to_string(rows) + " rows a band");
        BandedRun run;
        ExpectSame(BandedRunOf(state, build.dir.File("banded.dtm"), block, exponent, rows, 0, 1 + survey % 3, &run),
                   single);
        // The row count divided by the rows a band, rounded up, as the last band may be short: 10
        // node rows in bands of 3 give (10 + 2) / 3 = 4 bands, the last of one row.
        EXPECT_EQ(run.bands, (state.Nr + rows - 1) / rows);
      }
    }
  }
}

// Here rowsPerBand is 0 and the budget alone decides where the bands end. The budgets run from one
// record, which forces the smallest bands, to far more than the survey holds, which leaves a
// single band.
TEST(BandedGrid, TheBudgetCutsTheBandsAndNoBandHoldsMoreThanItAllows) {
  TempDir dir;
  ProgramState state;
  ScriptedPlatform platform;
  SurveyMaker maker(7);
  std::vector<SurveyPoint> points;
  for (int i = 0; i < 20; ++i) {
    std::vector<SurveyPoint> more = maker.Points(0, 0, 1, 30, 40);
    points.insert(points.end(), more.begin(), more.end());
  }
  BuildInto(state, platform, dir, points, "1");
  const Single single = SingleRun(state, dir.File("single.dtm"), 4, 2);
  for (uint64_t records : {uint64_t{1}, uint64_t{50}, uint64_t{400}, uint64_t{100000}}) {
    SCOPED_TRACE(std::to_string(records) + " records a band");
    BandedRun run;
    // The plain product can come out below what BandRecords needs to allow `records`, so the loop
    // raises it a byte at a time until the budget admits that many.
    uint64_t budget = records * kGridBytesPerPoint;
    while (BandRecords(budget) < records) ++budget;
    ExpectSame(BandedRunOf(state, dir.File("banded.dtm"), 4, 2, 0, budget, 2, &run), single);
    // A band is one node row at least, whatever that holds; beyond that the
    // budget holds.
    if (records >= 400) {
      EXPECT_LE(run.largestBand, records);
    }
    // At this budget the whole survey fits at once, so the run must not cut it at all.
    if (records == 100000) {
      EXPECT_EQ(run.bands, 1);
    }
    // One record is too little for nearly any row, so every band falls back to its minimum of one
    // node row and there are as many bands as node rows.
    if (records == 1) {
      EXPECT_EQ(run.bands, state.Nr);
    }
    // At least, not exactly: the search blocks of neighbouring bands reach into the same cell
    // rows, whose records are then read once for each band. Fewer than PointCount would mean that
    // some records were never read.
    EXPECT_GE(run.recordsRead, static_cast<uint64_t>(state.PointCount));
  }
}

// A band whose blocks hold no point still has to deliver its nodes, and with the same values as
// the single run, or the rows after it would be displaced in the DTM. Two surveys provoke this:
// two far corners, and a lattice with a hole.
TEST(BandedGrid, BandsWithoutAPointGiveTheSingleRunsDtm) {
  TempDir dir;
  ProgramState state;
  ScriptedPlatform platform;
  // Points in the north-west and the south-east corners only; the hole of
  // the lattice survey in the middle.
  std::vector<SurveyPoint> points;
  int32_t id = 1;
  for (int y = 0; y <= 3; ++y)
    for (int x = 0; x <= 3; ++x) {
      // One cluster covers x 0 to 3 and y 57 to 60, the other x 37 to 40 and y 0 to 3, 16 points
      // each. Between y 3 and y 57 there is nothing.
      points.push_back({id++, 1.0 * x, 60.0 - y, 100.0 + x + y});
      points.push_back({id++, 40.0 - x, 1.0 * y, 90.0 - x * y});
    }
  BuildInto(state, platform, dir, points, "1");
  for (int32_t block : {2, 4, 6}) {
    const Single single = SingleRun(state, dir.File("single.dtm"), block, 2);
    // Guards the test itself: if no block were empty, the comparisons below would pass without
    // touching the case they are meant for.
    EXPECT_GT(single.figures.emptyBlocks, 0);
    // With one row a band, the bands in the middle of the grid find no record at all; with five,
    // some bands mix empty and filled rows.
    for (int32_t rows : {1, 5}) ExpectSame(BandedRunOf(state, dir.File("banded.dtm"), block, 2, rows, 0, 2), single);
  }
  ProgramState holed;
  TempDir other;
  WriteFile(other.File("survey.txt"), HoledLatticeSurvey());
  holed.LoadDefaults();
  holed.AsciiPath = other.File("survey.txt");
  holed.DbPath = other.File("survey.raf");
  // This survey comes as a text file, so the state is set up by hand: both paths, the flags that
  // say they are chosen, and the scripted answer. The result is asserted because the runs below
  // dereference the state's database.
  holed.Flags.Raise(ReadyFlags::kAsciiChosen);
  holed.Flags.Raise(ReadyFlags::kDbChosen);
  platform.answers = {"1"};
  ASSERT_TRUE(BuildDatabase(holed, platform).ok);
  const Single single = SingleRun(holed, other.File("single.dtm"), 4, 2);
  ExpectSame(BandedRunOf(holed, other.File("banded.dtm"), 4, 2, 1, 0, 3), single);
}

// Records the calls a run makes to its sink.
class CallLog : public GridSink {
 public:
  // Starts `next` at the run's own first node, so that a run over some rows in the middle of the
  // grid is checked from there and not from node 1.
  void Begin(const GridShape& grid, int64_t firstNode, int64_t lastNode) override {
    calls.push_back("begin " + std::to_string(firstNode) + " " + std::to_string(lastNode));
    nodeCount = grid.NodeCount;
    next = firstNode;
  }
  // Only a break in the sequence is logged. After values for nodes 1 to 5 `next` is 6; a call that
  // starts at 6 leaves no entry, one that starts at 7 logs "out of order at 7". The log therefore
  // does not depend on how the values are split into calls, and runs with different bands can be
  // compared.
  void Values(int64_t firstNode, std::span<const double> values, std::span<const uint8_t>) override {
    if (firstNode != next) calls.push_back("out of order at " + std::to_string(firstNode));
    next = firstNode + static_cast<int64_t>(values.size());
    all.insert(all.end(), values.begin(), values.end());
  }
  // Logs the last node received, so "prepare n" also shows that every value up to node n had come
  // before the run asked the sink to prepare.
  void Prepare() override { calls.push_back("prepare " + std::to_string(next - 1)); }
  void Commit() override { calls.push_back("commit"); }
  void Abandon() noexcept override { calls.push_back("abandon"); }
  std::vector<std::string> calls;
  // Values in the order received. With no "out of order" entry in `calls`, the value of node k
  // stands at k minus the run's first node.
  std::vector<double> all;
  int64_t next = 1, nodeCount = 0;
};

// With one node row a band the run goes through many bands, and yet a sink must see one begin over
// the whole grid, one prepare and one commit. A begin or commit for each band would show up as
// extra entries.
TEST(BandedGrid, TheSinksHearOneRun) {
  SurveyMaker maker(99);
  RandomBuild build(maker);
  const ProgramState& state = build.state;
  const RecordFile file = RecordFile::Open(state.DbPath, RecordFile::Mode::ReadOnly);
  CallLog banded, single;
  GridSink* bandedSinks[] = {&banded};
  GridSink* singleSinks[] = {&single};
  RunGrid({*state.Database, GridShapeOf(state), IdwMethod(2), 2}, singleSinks);
  RunBandedGrid({file, state.Database->Header(), GridShapeOf(state), IdwMethod(2), 2, 0, 1}, bandedSinks);
  const std::string n = std::to_string(state.NodeCount);
  // The expected calls are written out as well as compared with the single run's, so a fault
  // shared by both runs would still be seen.
  EXPECT_EQ(banded.calls, (std::vector<std::string>{"begin 1 " + n, "prepare " + n, "commit"}));
  EXPECT_EQ(banded.calls, single.calls);
  EXPECT_EQ(banded.all, single.all);
}

// First a run that is let through, with its reports collected, then one that is stopped midway
// with two sinks attached, one of them a writer over an existing file.
TEST(BandedGrid, ProgressCoversTheWholeGridAndAStopAbandonsEveryOutput) {
  SurveyMaker maker(5);
  RandomBuild build(maker);
  const ProgramState& state = build.state;
  const RecordFile file = RecordFile::Open(state.DbPath, RecordFile::Mode::ReadOnly);
  const BandedGridRequest request{file, state.Database->Header(), GridShapeOf(state), IdwMethod(2), 1, 0, 1};
  {
    CallLog log;
    GridSink* sinks[] = {&log};
    std::vector<std::pair<uint64_t, uint64_t>> heard;
    GridProgress progress;
    progress.progress = [&](uint64_t done, uint64_t total) {
      heard.emplace_back(done, total);
      return true;
    };
    RunBandedGrid(request, sinks, progress);
    ASSERT_FALSE(heard.empty());
    // Equal neighbours are allowed, but the count must not start again at each band.
    for (size_t i = 1; i < heard.size(); ++i) EXPECT_GE(heard[i].first, heard[i - 1].first);
    // The reports count nodes of the whole grid, and the last one says that all of them are done.
    EXPECT_EQ(heard.back(), std::make_pair(static_cast<uint64_t>(state.NodeCount), static_cast<uint64_t>(state.NodeCount)));
  }
  // The old file must be there before the writer is made on the same path; its surviving text
  // proves that the writer leaves the target alone until the commit.
  WriteFile(build.dir.File("old.dtm"), "the old DTM");
  DtmWriter writer(build.dir.File("old.dtm"));
  CallLog log;
  GridSink* sinks[] = {&log, &writer};
  GridProgress stop;
  int calls = 0;
  // Returns true twice and false at the third call, so the stop falls after the run has begun. A
  // run with fewer than three reports would finish and fail the expectation below.
  stop.progress = [&](uint64_t, uint64_t) { return ++calls < 3; };
  EXPECT_THROW(RunBandedGrid(request, sinks, stop), Cancelled);
  EXPECT_EQ(log.calls.back(), "abandon");
  // Read while the writer still exists, so it is the abandoned run, not the writer's destruction,
  // that must leave the old text in place.
  EXPECT_EQ(ReadFile(build.dir.File("old.dtm")), "the old DTM");
}

// Bands find their records by relying on the body's cell order, so a body that breaks it would
// give wrong values without any sign. Each kind of damage must end in a Failure, whatever the
// bands, with the log's last entry "abandon" and the old file unchanged.
TEST(BandedGrid, ABodyOutOfCellOrderIsRefusedAndTheOutputsKept) {
  TempDir dir;
  SurveyMaker maker(3);
  std::vector<SurveyPoint> points = maker.Points(0, 0, 1, 8, 9);
  // Tops the survey up to at least 40 points, so that the body has enough records, in several
  // cells, for each kind of damage.
  while (points.size() < 40) {
    std::vector<SurveyPoint> more = maker.Points(0, 0, 1, 8, 9);
    points.insert(points.end(), more.begin(), more.end());
  }
  // 10 by 9 nodes make 9 * 8 = 72 cells, so the cell 1000 used below lies well outside the grid.
  const DatabaseHeader header = GridHeader(0, 8, 0, 9, 10, 9);
  WriteGridDatabase(dir.File("ordered.raf"), header, points);
  ProgramState state;
  ScriptedPlatform platform;
  OpenInto(state, platform, dir.File("ordered.raf"));
  // An undamaged copy, taken from the opened database and so in the file's order. Each damage
  // starts from a fresh copy of it.
  std::vector<PointRecord> body(state.Database->Body().begin(), state.Database->Body().end());
  struct Damage {
    const char* what;
    std::function<void(std::vector<PointRecord>&)> apply;
  };
  const std::vector<Damage> damages = {
      {"the first and last records swapped", [](auto& b) { std::swap(b.front(), b.back()); }},
      {"two neighbours swapped", [](auto& b) {
         // Looks for the first two neighbours in different cells: swapping two records of one cell
         // would leave the body in order and there would be nothing to refuse.
         for (size_t i = 1; i < b.size(); ++i)
           if (b[i].Cell != b[i - 1].Cell) {
             std::swap(b[i], b[i - 1]);
             return;
           }
       }},
      {"the body reversed", [](auto& b) { std::reverse(b.begin(), b.end()); }},
      {"a cell outside the grid", [](auto& b) { b[b.size() / 2].Cell = 1000; }},
      {"a cell of 0", [](auto& b) { b.front().Cell = 0; }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<PointRecord> damaged = body;
    d.apply(damaged);
    DatabaseHeader h = state.Database->Header();
    WriteRawDatabase(dir.File("damaged.raf"), h, damaged);
    const RecordFile file = RecordFile::Open(dir.File("damaged.raf"), RecordFile::Mode::ReadOnly);
    WriteFile(dir.File("old.dtm"), "the old DTM");
    // One row, a few rows, and more rows than the grid's 10, which makes a single band; the order
    // has to be checked within a band as well as between bands.
    for (int32_t rows : {1, 3, 100}) {
      DtmWriter writer(dir.File("old.dtm"));
      CallLog log;
      GridSink* sinks[] = {&log, &writer};
      try {
        RunBandedGrid({file, h, GridShapeOf(state), IdwMethod(2), 1, 0, rows}, sinks);
        ADD_FAILURE() << "no failure with " << rows << " rows a band";
      } catch (const Failure& f) {
        // The wording is checked so that a Failure for some other reason, such as a file that
        // cannot be opened, does not pass for this one.
        EXPECT_NE(std::string(f.what()).find("is not in cell order"), std::string::npos) << f.what();
      }
      EXPECT_EQ(log.calls.back(), "abandon");
      EXPECT_EQ(ReadFile(dir.File("old.dtm")), "the old DTM");
    }
  }
}

// A band of a cluster run: rows A..B only, reading only the records of the
// cell rows their blocks reach, each record checked; the values are those
// the single run gives those rows.
TEST(BandedGrid, SomeRowsReadOnlyTheirCellRowsAndGiveTheSingleRunsValues) {
  SurveyMaker maker(4711);
  for (int survey = 0; survey < 6; ++survey) {
    RandomBuild build(maker);
    const ProgramState& state = build.state;
    const RecordFile file = RecordFile::Open(state.DbPath, RecordFile::Mode::ReadOnly);
    const std::span<const PointRecord> body = state.Database->Body();
    for (int32_t block : {2, 4, 6}) {
      CallLog whole;
      GridSink* wholeSinks[] = {&whole};
      RunGrid({*state.Database, GridShapeOf(state), IdwMethod(2, block), 1}, wholeSinks);
      const int32_t nr = state.Nr, nc = state.Nc;
      struct Rows {
        int32_t first, last;
      };
      // With 10 node rows these are 1 to 1, 1 to 5, 6 to 10, 10 to 10 and 2 to 9: both edges, both
      // halves and the inside.
      for (const Rows rows : {Rows{1, 1}, Rows{1, nr / 2}, Rows{nr / 2 + 1, nr}, Rows{nr, nr}, Rows{2, nr - 1}}) {
        // Small grids make some of these ranges empty: with 2 node rows the last would be 2 to 1.
        if (rows.first > rows.last || rows.first < 1) continue;
        SCOPED_TRACE("survey " + std::to_string(survey) + ", block " + std::to_string(block) + ", rows " +
                     std::to_string(rows.first) + " to " + std::to_string(rows.last));
        const int32_t half = block / 2;
        // The block of node row r reaches from cell row r - half to r + half - 1, cut to the
        // grid's nr - 1 cell rows. With 10 node rows and a block of 4, rows 6 to 10 need cell rows
        // 4 to 9, as 10 + 2 - 1 = 11 is cut to 9.
        const int32_t lo = std::max(1, rows.first - half), hi = std::min(nr - 1, rows.last + half - 1);
        BandedGridRequest request{file, state.Database->Header(), GridShapeOf(state), IdwMethod(2, block), 2, 0, 0,
                                  rows.first, rows.last, true};
        CallLog banded;
        GridSink* sinks[] = {&banded};
        BandedRun run;
        RunBandedGrid(request, sinks, {}, &run);
        // The records of cell rows lo..hi, and nothing else, were read.
        uint64_t inRows = 0;
        double lowest = INFINITY, highest = -INFINITY;
        for (const PointRecord& r : body) {
          // Cells are numbered from 1 row by row, nc - 1 to a row. With 5 node columns, cell 4
          // gives 3 / 4 + 1 = row 1 and cell 5 gives row 2.
          const int32_t cellRow = (r.Cell - 1) / (nc - 1) + 1;
          if (cellRow < lo || cellRow > hi) continue;
          ++inRows;
          lowest = std::min(lowest, r.Z);
          highest = std::max(highest, r.Z);
        }
        EXPECT_EQ(run.recordsRead, inRows);
        EXPECT_EQ(run.firstCellRow, lo);
        EXPECT_EQ(run.lastCellRow, hi);
        // If no record lies in the rows, both sides must still be the starting infinities.
        EXPECT_EQ(run.lowest, lowest);
        EXPECT_EQ(run.highest, highest);
        // Those records are one stretch of the file, which the bisection
        // of BandRecordRange finds too.
        uint64_t before = 0;
        // The body is in cell order, so the records of the rows above `lo` all come first and
        // their count is where the stretch begins, even when the stretch is empty.
        for (const PointRecord& r : body) before += (r.Cell - 1) / (nc - 1) + 1 < lo;
        EXPECT_EQ(run.records, (RecordRange{before, inRows}));
        EXPECT_EQ(BandRecordRange(file, state.Database->Header(), rows.first, rows.last, block), run.records);
        // The sinks hear the rows' nodes, with the single run's values.
        const int64_t first = (int64_t{rows.first} - 1) * nc + 1, last = int64_t{rows.last} * nc;
        // Asserted, because the comparison below walks the single run's values for as long as the
        // band's last and could run past their end.
        ASSERT_EQ(banded.all.size(), static_cast<size_t>(last - first + 1));
        EXPECT_TRUE(std::equal(banded.all.begin(), banded.all.end(), whole.all.begin() + (first - 1)));
        EXPECT_EQ(banded.calls, (std::vector<std::string>{"begin " + std::to_string(first) + " " + std::to_string(last),
                                                         "prepare " + std::to_string(last), "commit"}));
      }
    }
  }
}

// The damaged records keep their cell numbers, so the order check has nothing to find; only the
// check of each record, switched on by the last field of the request, can refuse them.
TEST(BandedGrid, ABandCheckingItsRecordsRefusesOneTheOpeningWouldRefuse) {
  SurveyMaker maker(12);
  RandomBuild build(maker);
  const ProgramState& state = build.state;
  std::vector<PointRecord> body(state.Database->Body().begin(), state.Database->Body().end());
  const DatabaseHeader h = state.Database->Header();
  struct Damage {
    const char* what;
    std::function<void(PointRecord&)> apply;
  };
  // The first damage moves a point by two cell widths, (Xmax - Xmin) / (Nc - 1) each, which takes
  // it out of its cell wherever in the cell it lay.
  const std::vector<Damage> damages = {
      {"an easting of another cell", [&](PointRecord& r) { r.X += 2 * (h.Xmax - h.Xmin) / (h.Nc - 1); }},
      {"no finite elevation", [](PointRecord& r) { r.Z = NAN; }},
      {"an infinite northing", [](PointRecord& r) { r.Y = INFINITY; }},
  };
  const size_t victim = body.size() / 2;
  const int32_t victimRow = (body[victim].Cell - 1) / (h.Nc - 1) + 1;
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<PointRecord> damaged = body;
    d.apply(damaged[victim]);
    WriteRawDatabase(build.dir.File("damaged.raf"), h, damaged);
    const RecordFile file = RecordFile::Open(build.dir.File("damaged.raf"), RecordFile::Mode::ReadOnly);
    CallLog log;
    GridSink* sinks[] = {&log};
    // The node rows about the victim's cell row, cut to the grid; their blocks reach that row, so
    // the band is bound to read the damaged record.
    const int32_t first = std::max(1, victimRow - 1), last = std::min(state.Nr, victimRow + 1);
    try {
      RunBandedGrid({file, h, GridShapeOf(state), IdwMethod(2), 1, 0, 0, first, last, true}, sinks);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& f) {
      // The record is named by its place in the file, where the body's index 0 is record 3: index
      // 20 must be reported as 23, although the band began reading further down.
      EXPECT_NE(std::string(f.what()).find("is damaged: record " + std::to_string(victim + 3)), std::string::npos)
          << f.what();
    }
    EXPECT_EQ(log.calls.back(), "abandon");
  }
}

}  // namespace
}  // namespace dtm::testing
