// The outputs of a grid run as sinks: what a sink receives against the DTM
// text and the literal run, the node view's path against the parallel one,
// banded runs, and what a failing sink or a stopped run does to the other
// outputs' files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "GridFixtures.h"
#include "interactive/CreateGrid.h"
#include "LiteralGrid.h"
#include "RandomSurvey.h"
#include "formats/DtmFile.h"
#include "grid/GridNode.h"
#include "grid/GridRun.h"

namespace dtm::testing {
namespace {

// Keeps everything it is given and checks the order of the calls as it
// goes; `broken` names the first breach of the contract it saw.
class CollectingSink : public GridSink {
 public:
  // Sets the state the later checks are measured against. Both ends of the range are inclusive,
  // and `next` starts at the first node, so the first stretch must begin exactly there.
  void Begin(const GridShape& grid, int64_t firstNode, int64_t lastNode) override {
    Check(!begun, "Begin twice");
    begun = true;
    shape = grid;
    first = firstNode;
    last = lastNode;
    next = firstNode;
  }
  // Stretches must join without gap or overlap: `next` moves on by the length of the stretch, so
  // after nodes 1 to 300 the following call has to start at 301. Because they are appended in that
  // order, values[i] and emptyBlock[i] belong to node first + i, which the tests rely on when they
  // index by node.
  void Values(int64_t firstNode, std::span<const double> v, std::span<const uint8_t> empty) override {
    Check(begun && !prepared, "Values outside Begin .. Prepare");
    Check(firstNode == next, "a stretch that does not follow the one before");
    Check(v.size() == empty.size(), "values and flags of different lengths");
    ++stretches;
    values.insert(values.end(), v.begin(), v.end());
    emptyBlock.insert(emptyBlock.end(), empty.begin(), empty.end());
    next = firstNode + static_cast<int64_t>(v.size());
  }
  void Prepare() override {
    // `next` is one past the last node received and `last` is inclusive, so a complete run of
    // 60000 nodes from node 1 arrives here with 60001.
    Check(next == last + 1, "Prepare before every node was delivered");
    prepared = true;
  }
  void Commit() override {
    Check(prepared, "Commit without Prepare");
    committed = true;
  }
  // Checks nothing, since an abandon may come at any stage, even without a Begin when a request is
  // refused.
  void Abandon() noexcept override { abandoned = true; }

  // Keeps the first breach and ignores later ones, which may just follow from it. The thread is
  // tested before `ok`, so a call from a wrong thread is reported as such even when its order was
  // right too.
  void Check(bool ok, const char* what) {
    if (!broken.empty()) return;
    if (std::this_thread::get_id() != caller) broken = "a call from another thread";
    else if (!ok) broken = what;
  }

  // Taken when the sink is constructed, so a sink has to be created on the thread that starts the
  // run; worker threads may compute values but must not deliver them.
  std::thread::id caller = std::this_thread::get_id();
  GridShape shape;
  // `next` is the node number the coming stretch must start with; `stretches` counts the calls of
  // Values, not the nodes.
  int64_t first = 0, last = 0, next = 0, stretches = 0;
  std::vector<double> values;
  std::vector<uint8_t> emptyBlock;
  bool begun = false, prepared = false, committed = false, abandoned = false;
  std::string broken;
};

// The stages at which a run can break off, in the order a run reaches them. Up to Prepare no
// output has been committed; at Commit an output earlier in the list may already be in place.
enum class FailAt { Begin, FirstValues, Middle, Prepare, Commit };

// A sink whose disk gives out at a chosen moment.
class FailingSink : public CollectingSink {
 public:
  explicit FailingSink(FailAt at) : at_(at) {}
  // Like the other overrides, throws before handing on to the base class, so the recorded flags
  // cover just the calls that succeeded: after a failed Commit `committed` is still false, and
  // `broken` stays empty unless the run itself broke the order.
  void Begin(const GridShape& grid, int64_t firstNode, int64_t lastNode) override {
    if (at_ == FailAt::Begin) throw Failure("the raster cannot be created");
    CollectingSink::Begin(grid, firstNode, lastNode);
  }
  void Values(int64_t firstNode, std::span<const double> v, std::span<const uint8_t> empty) override {
    if (at_ == FailAt::FirstValues) throw Failure("the raster cannot be written");
    // Fails on the stretch that reaches the middle node, however the run cuts its stretches. For
    // nodes 1 to 60000 the bound is 60001 / 2 = 30000: a stretch ending at node 29999 gives 30000
    // and passes, one ending at 30000 gives 30001 and throws.
    if (at_ == FailAt::Middle && next + static_cast<int64_t>(v.size()) > (first + last) / 2)
      throw Failure("the raster cannot be written");
    CollectingSink::Values(firstNode, v, empty);
  }
  void Prepare() override {
    if (at_ == FailAt::Prepare) throw Failure("the raster cannot be flushed");
    CollectingSink::Prepare();
  }
  void Commit() override {
    if (at_ == FailAt::Commit) throw Failure("the raster cannot be renamed");
    CollectingSink::Commit();
  }

 private:
  FailAt at_;
};

// Needs an open database, as the pointer is dereferenced. The row range keeps its defaults, which
// cover the whole grid; tests that want bands or a bad range change the request afterwards.
GridRequest RequestOf(const ProgramState& state, double exponent, int threads) {
  return GridRequest{*state.Database, GridShapeOf(state), IdwMethod(exponent), threads};
}

// A set of bare names, so a comparison does not depend on the directory's order and a temporary
// file left behind shows up as an extra name.
std::set<std::string> SinkFilesIn(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    names.insert(entry.path().filename().string());
  return names;
}

// A grid of 200 x 300 nodes, a few chunks of the parallel run, with points
// anywhere, on nodes, and an empty stretch in the middle.
void MakeLargerGrid(const TempDir& dir, ProgramState& state, ScriptedPlatform& platform) {
  // The extents are nc - 1 and nr - 1, so nodes lie 1 apart and whole-number coordinates fall
  // exactly on nodes.
  const int32_t nr = 200, nc = 300;
  // The seed fixes the generator's sequence, but the standard leaves the distributions' algorithms
  // open, so the points may differ between standard libraries. The tests therefore compare runs
  // with each other and not with fixed figures.
  std::mt19937 rng(8080);
  std::uniform_real_distribution<double> x(0, nc - 1), y(0, nr - 1), z(-20, 300);
  std::vector<SurveyPoint> points;
  for (int i = 0; i < 30000; ++i) {
    SurveyPoint p{i + 1, x(rng), y(rng), z(rng)};
    // Every fourth point is moved onto a node, with columns 0 to 299 and rows 0 to 199, to give
    // nodes at distance 0.
    if (i % 4 == 0) p = {i + 1, static_cast<double>(rng() % nc), static_cast<double>(rng() % nr), z(rng)};
    if (p.Y > 80 && p.Y < 120 && p.X > 2) continue;  // blocks without points
    points.push_back(p);
  }
  // The number lies above the 30000 used in the loop, so it cannot repeat one of theirs; Y = 100
  // is in the middle of the cleared strip.
  points.push_back({90001, 0, 100, 5});  // so no row is empty from edge to edge
  WriteGridDatabase(dir.File("grid.raf"), GridHeader(0, nc - 1, 0, nr - 1, nr, nc), points);
  OpenInto(state, platform, dir.File("grid.raf"));
}

// Checks in two rounds per survey. RunGrid first feeds a DTM writer and a collecting sink
// together, and both are compared with the literal calculation; CreateGrid then repeats the grid,
// and its text, values, flags and counts must equal those of the first round.
TEST(GridSinks, ASinkGetsTheDtmTextsValuesInNodeOrderWithTheLiteralEmptyBlocks) {
  SurveyMaker maker(2024);
  const std::vector<int16_t> exponents = {-1, 0, 1, 2, 3};
  for (int survey = 0; survey < 60; ++survey) {
    SCOPED_TRACE("survey " + std::to_string(survey));
    RandomBuild built(maker);
    auto& [dir, state, platform] = built;
    const int16_t exponent = exponents[static_cast<size_t>(maker.Pick(0, 4))];
    const int threads = maker.Pick(1, 4);
    // Read from the database file itself, so the expected results do not depend on what the
    // program loaded into `state`.
    LiteralDatabase literal = ReadLiteralDatabase(state.DbPath);

    const std::string dtmPath = dir.File("grid.txt");
    DtmWriter dtm(dtmPath);
    CollectingSink sink;
    // Both outputs hang on one run, so the text and the doubles come from the same calculation and
    // can be compared node by node.
    GridSink* sinks[] = {&dtm, &sink};
    const GridFigures figures = RunGrid(RequestOf(state, exponent, threads), sinks);
    const std::string text = ReadFile(dtmPath);
    ASSERT_EQ(text, LiteralDtmText(literal, exponent));
    ASSERT_EQ(sink.broken, "");
    ASSERT_TRUE(sink.committed && !sink.abandoned);
    EXPECT_EQ(sink.first, 1);
    EXPECT_EQ(sink.last, state.NodeCount);
    EXPECT_EQ(sink.shape.Zmin, state.Zmin);

    const std::vector<std::string> texts = DtmValues(text);
    ASSERT_EQ(sink.values.size(), texts.size());
    int64_t empty = 0, onNode = 0;
    for (int64_t node = 1; node <= state.NodeCount; ++node) {
      const size_t i = static_cast<size_t>(node - 1);
      const GridNode at = NodeAt(node, state.Nc);
      // The text holds rounded figures, 15.67 for 15.666..., so the double is put through the same
      // formatting before comparing.
      ASSERT_EQ(ElevationText(sink.values[i]), texts[i]) << "node " << node;
      const std::vector<Neighbour> ranked = LiteralRankedNeighbours(literal, at.Row, at.Column);
      ASSERT_EQ(sink.emptyBlock[i] != 0, ranked.empty()) << "node " << node;
      if (ranked.empty()) {
        // An empty block takes Zmin unchanged, so this comparison is exact and not by text.
        EXPECT_EQ(sink.values[i], state.Zmin) << "node " << node;
      }
      empty += ranked.empty();
      // The test for an empty list must come first, since front() of an empty vector is undefined.
      // Looking at the front alone relies on the nearest neighbour being ranked first.
      onNode += !ranked.empty() && ranked.front().Distance == 0;
    }
    EXPECT_EQ(figures.nodes, state.NodeCount);
    EXPECT_EQ(figures.emptyBlocks, empty);
    EXPECT_EQ(figures.pointsOnNode, onNode);
    // Taken over all values, so the Zmin given to empty blocks counts towards the extremes as
    // well.
    EXPECT_EQ(figures.lowest, *std::min_element(sink.values.begin(), sink.values.end()));
    EXPECT_EQ(figures.highest, *std::max_element(sink.values.begin(), sink.values.end()));

    // "Create Grid" with the same sink beside its DTM text, with the node
    // view for some nodes or none: the same values and flags, bit for bit.
    CollectingSink viewed;
    GridSink* more[] = {&viewed};
    ScriptedPlatform window;
    window.withPanel = maker.Pick(0, 1) == 1;
    window.maxExhausted = 1 << 30;
    // An empty answer shows one node and goes on; "-1" ends the view and leaves the remaining
    // nodes to the run without it. The random count moves that changeover to any place in the
    // grid.
    for (int i = maker.Pick(0, state.NodeCount); i > 0; --i) window.answers.push_back("");
    window.answers.push_back("-1");
    GridFigures windowFigures;
    GridOptions options;
    options.threads = threads;
    options.figures = &windowFigures;
    options.moreSinks = more;
    state.WeightExponent = exponent;
    // A file of its own, so that the comparison below cannot succeed by reading the text RunGrid
    // wrote.
    state.DtmPath = dir.File("window.txt");
    Outcome outcome = CreateGrid(state, window, options);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(ReadFile(state.DtmPath), text);
    EXPECT_EQ(viewed.broken, "");
    EXPECT_EQ(viewed.values, sink.values);
    EXPECT_EQ(viewed.emptyBlock, sink.emptyBlock);
    EXPECT_EQ(windowFigures.emptyBlocks, figures.emptyBlocks);
    EXPECT_EQ(windowFigures.pointsOnNode, figures.pointsOnNode);
  }
}

TEST(GridSinks, TheNodeViewAndTheParallelRunDeliverTheSameValues) {
  TempDir dir;
  ProgramState state;
  ScriptedPlatform platform;
  MakeLargerGrid(dir, state, platform);
  state.WeightExponent = 2;

  CollectingSink parallel;
  GridSink* sinks[] = {&parallel};
  const GridFigures figures = RunGrid(RequestOf(state, 2, 3), sinks);
  ASSERT_EQ(parallel.broken, "");
  ASSERT_EQ(parallel.values.size(), static_cast<size_t>(state.NodeCount));
  // Makes sure the grid has all three kinds of node: with an empty block, with a point on it, and
  // with neither. Without this the comparisons below could pass while leaving a kind untested.
  EXPECT_GT(figures.emptyBlocks, 0);
  EXPECT_GT(figures.pointsOnNode, 0);
  EXPECT_LT(figures.emptyBlocks + figures.pointsOnNode, state.NodeCount);

  struct Case {
    const char* name;
    bool panel;
    // With 300 columns, 450 nodes are one full row and half of the second, so the view hands over
    // in the middle of a row.
    int shownNodes;  // nodes answered before -1
    int threads;
  };
  const std::vector<Case> cases = {
      {"no node view, one thread", false, 0, 1},
      {"no node view, four threads", false, 0, 4},
      {"the node view for the first node only", true, 0, 2},
      {"the node view for a row and a half", true, 450, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollectingSink sink;
    GridSink* more[] = {&sink};
    ScriptedPlatform window;
    window.withPanel = c.panel;
    for (int i = 0; i < c.shownNodes; ++i) window.answers.push_back("");
    window.answers.push_back("-1");
    GridOptions options;
    options.threads = c.threads;
    options.moreSinks = more;
    state.DtmPath = dir.File("grid.txt");
    Outcome outcome = CreateGrid(state, window, options);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(sink.broken, "");
    EXPECT_TRUE(sink.values == parallel.values);
    EXPECT_TRUE(sink.emptyBlock == parallel.emptyBlock);
    // The nodes shown one at a time arrive one at a time.
    if (c.panel) {
      // Strictly more, because nodes remain after the shown ones: 450 shown nodes make 450
      // stretches, and the other 59550 need at least one further call.
      EXPECT_GT(sink.stretches, c.shownNodes);
    }
  }
}

// Joining the bands' texts gives the whole text only if the heading line comes from the band that
// starts at row 1 and from no other. Rows of 300 nodes fill 30 lines of ten values, so each band
// also ends where the whole text has a line break.
TEST(GridSinks, BandsOfRowsGiveTheWholeRunsValuesAndTogetherItsDtmText) {
  TempDir dir;
  ProgramState state;
  ScriptedPlatform platform;
  MakeLargerGrid(dir, state, platform);
  DtmWriter whole(dir.File("whole.txt"));
  CollectingSink all;
  GridSink* wholeSinks[] = {&whole, &all};
  RunGrid(RequestOf(state, 2, 2), wholeSinks);

  struct Band {
    int32_t firstRow, lastRow;
  };
  // The bands must cover rows 1 to 200 once and in order, since their outputs are simply appended:
  // 1 + 56 + 1 + 142 rows.
  const std::vector<Band> bands = {{1, 1}, {2, 57}, {58, 58}, {59, 0}};  // 0: to the last row
  std::string joined;
  std::vector<double> values;
  for (const Band& band : bands) {
    SCOPED_TRACE("rows from " + std::to_string(band.firstRow));
    const std::string path = dir.File("band" + std::to_string(band.firstRow) + ".txt");
    DtmWriter dtm(path);
    CollectingSink sink;
    GridSink* sinks[] = {&dtm, &sink};
    GridRequest request = RequestOf(state, 2, 3);
    request.firstRow = band.firstRow;
    request.lastRow = band.lastRow;
    const GridFigures figures = RunGrid(request, sinks);
    const int32_t lastRow = band.lastRow ? band.lastRow : state.Nr;
    EXPECT_EQ(sink.broken, "");
    // For rows 2 to 57 of 300 columns: first node 301, last node 17100, 16800 nodes in all.
    EXPECT_EQ(sink.first, FirstNodeOfRow(band.firstRow, state.Nc));
    EXPECT_EQ(sink.last, int64_t{lastRow} * state.Nc);
    EXPECT_EQ(figures.nodes, int64_t{lastRow - band.firstRow + 1} * state.Nc);
    joined += ReadFile(path);
    values.insert(values.end(), sink.values.begin(), sink.values.end());
  }
  EXPECT_TRUE(joined == ReadFile(dir.File("whole.txt")));
  EXPECT_TRUE(values == all.values);
}

TEST(GridSinks, AFailingOutputOrAStopLeavesTheOldDtmFileAndNoTemporaryFile) {
  const std::string old = "the DTM file of an earlier run\r\n";
  struct Case {
    const char* name;
    FailAt at;
    // Sinks are committed in list order, so this decides whether the DTM text is already in place
    // when a Commit fails.
    bool failingFirst;  // the failing sink before the DTM text (RunGrid)
    bool window;        // through CreateGrid, nodes shown at first, the DTM text committed last
    bool dtmReplaced;   // only when the DTM text was committed before the failure
  };
  const std::vector<Case> cases = {
      {"at Begin", FailAt::Begin, false, false, false},
      {"at its first values", FailAt::FirstValues, false, false, false},
      {"at its first values, nodes shown", FailAt::FirstValues, false, true, false},
      {"in the middle", FailAt::Middle, false, false, false},
      {"in the middle, before the DTM text", FailAt::Middle, true, false, false},
      {"in the middle, nodes shown", FailAt::Middle, false, true, false},
      {"when flushing", FailAt::Prepare, false, false, false},
      {"when committing, before the DTM text", FailAt::Commit, true, false, false},
      {"when committing, nodes shown", FailAt::Commit, false, true, false},
      // A rename cannot be taken back: the DTM text committed first stays.
      {"when committing, after the DTM text", FailAt::Commit, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ProgramState state;
    ScriptedPlatform platform;
    MakeLargerGrid(dir, state, platform);
    const std::string dtmPath = dir.File("grid.txt");
    WriteFile(dtmPath, old);
    FailingSink failing(c.at);
    CollectingSink bystander;
    std::string message;
    if (c.window) {
      // CreateGrid brings its own DTM output, so only the additional sinks are passed here.
      GridSink* more[] = {&bystander, &failing};
      ScriptedPlatform window;
      window.withPanel = true;
      window.answers = {"", "", "-1"};
      GridOptions options;
      options.moreSinks = more;
      state.DtmPath = dtmPath;
      Outcome outcome = CreateGrid(state, window, options);
      EXPECT_FALSE(outcome.ok);
      message = outcome.message;
      EXPECT_NE(message.find("unchanged"), std::string::npos) << message;
    } else {
      DtmWriter dtm(dtmPath);
      std::vector<GridSink*> sinks = {&dtm, &bystander};
      // Gives failing, dtm, bystander or dtm, bystander, failing. In the first order a failed
      // Commit comes before the DTM text's own, in the second after it.
      sinks.insert(c.failingFirst ? sinks.begin() : sinks.end(), &failing);
      try {
        RunGrid(RequestOf(state, 2, 3), sinks);
        ADD_FAILURE() << "the run went through";
      } catch (const Failure& f) {
        message = f.what();
      }
    }
    EXPECT_NE(message.find("the raster cannot be"), std::string::npos) << message;
    // Compares two truth values, so it works both ways: the old text must survive in most cases,
    // and must really be gone where the DTM text was committed before the failure.
    EXPECT_EQ(ReadFile(dtmPath) == old, !c.dtmReplaced);
    EXPECT_EQ(SinkFilesIn(dir), (std::set<std::string>{"grid.raf", "grid.txt"}));
    EXPECT_TRUE(failing.abandoned);
    EXPECT_FALSE(failing.committed);
    EXPECT_EQ(failing.broken, "");
    // The others are abandoned too, unless committed before the failure.
    EXPECT_NE(bystander.abandoned, bystander.committed);
    EXPECT_EQ(bystander.broken, "");
    // No output may be committed until all are prepared. In the flushing case the bystander has
    // already been prepared when the failing sink throws, and still has to be abandoned.
    if (c.at != FailAt::Commit) {
      EXPECT_TRUE(bystander.abandoned);
    }
  }
  {
    SCOPED_TRACE("stopped through the progress callback");
    TempDir dir;
    ProgramState state;
    ScriptedPlatform platform;
    MakeLargerGrid(dir, state, platform);
    const std::string dtmPath = dir.File("grid.txt");
    WriteFile(dtmPath, old);
    DtmWriter dtm(dtmPath);
    CollectingSink bystander;
    GridSink* sinks[] = {&dtm, &bystander};
    std::vector<uint64_t> reports;
    GridProgress progress;
    // Returning false asks for the stop. The size is tested after the push, so reports one and two
    // return true and the third returns false. The vector has no lock, so this relies on the
    // reports coming one at a time although two threads compute.
    progress.progress = [&](uint64_t done, uint64_t total) {
      EXPECT_EQ(total, static_cast<uint64_t>(state.NodeCount));
      reports.push_back(done);
      return reports.size() < 3;
    };
    EXPECT_THROW(RunGrid(RequestOf(state, 2, 2), sinks, progress), Cancelled);
    // Exactly three: no further report may follow the refusal.
    EXPECT_EQ(reports.size(), 3u);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(ReadFile(dtmPath), old);
    EXPECT_EQ(SinkFilesIn(dir), (std::set<std::string>{"grid.raf", "grid.txt"}));
    EXPECT_TRUE(bystander.abandoned);
  }
}

TEST(RunGrid, RefusesARequestThatDoesNotFitItsGridAndAbandonsItsOutputs) {
  TempDir dir;
  ProgramState state;
  ScriptedPlatform platform;
  WriteGridDatabase(dir.File("grid.raf"), GridHeader(0, 30, 0, 20, 3, 4), {{1, 3, 4, 10.5}, {2, 17, 12, 30.25}});
  OpenInto(state, platform, dir.File("grid.raf"));
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each change is
    // applied to a newly made request, so the cases do not add up.
    void (*change)(GridRequest&);
    const char* mentioned;
  };
  // The messages name the range after the default last row is filled in, hence "rows 0 to 3" on a
  // grid of 3 rows. The single-row case also sets the node count to 1 x 4, so that the count
  // agrees and the number of rows is what gets refused.
  const std::vector<Case> cases = {
      {"row 0", [](GridRequest& r) { r.firstRow = 0; }, "rows 0 to 3"},
      {"a last row beyond the grid", [](GridRequest& r) { r.lastRow = 4; }, "rows 1 to 4"},
      {"rows the wrong way round", [](GridRequest& r) { r.firstRow = 3, r.lastRow = 2; }, "rows 3 to 2"},
      {"a node count that is not rows times columns", [](GridRequest& r) { r.grid.NodeCount = 13; }, "13"},
      {"a single row", [](GridRequest& r) { r.grid.Nr = 1, r.grid.NodeCount = 4; }, "at least 2 rows"},
      {"no width", [](GridRequest& r) { r.grid.Dx = 0; }, "no width"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.File("grid.txt"), "old\r\n");
    DtmWriter dtm(dir.File("grid.txt"));
    CollectingSink sink;
    GridSink* sinks[] = {&dtm, &sink};
    GridRequest request = RequestOf(state, 2, 1);
    c.change(request);
    try {
      RunGrid(request, sinks);
      ADD_FAILURE() << "the request was taken";
    } catch (const Failure& f) {
      EXPECT_NE(std::string(f.what()).find(c.mentioned), std::string::npos) << f.what();
    }
    // The request is checked before any output is begun, yet the outputs are still abandoned, so a
    // sink must cope with Abandon as its first call.
    EXPECT_FALSE(sink.begun);
    EXPECT_TRUE(sink.abandoned);
    EXPECT_EQ(ReadFile(dir.File("grid.txt")), "old\r\n");
    EXPECT_EQ(SinkFilesIn(dir), (std::set<std::string>{"grid.raf", "grid.txt"}));
  }
}

TEST(RunGrid, NamesTheNodeWithoutAValueByItsNumberRowAndColumn) {
  // Two elevations near the largest double in the south-east cell of a
  // 6 x 6 grid: their sum overflows at the first node that gathers both.
  TempDir dir;
  std::vector<SurveyPoint> points = {{1, 0, 0, 10}, {2, 50, 50, 20}, {90, 45, 5, 1.7e308}, {91, 46, 4, 1.7e308}};
  WriteGridDatabase(dir.File("grid.raf"), GridHeader(0, 50, 0, 50, 6, 6), points);
  ProgramState state;
  ScriptedPlatform platform;
  OpenInto(state, platform, dir.File("grid.raf"));
  // The nodes in rows and columns 4 to 6 all gather both large points, so several nodes fail; the
  // first in node order must be the one reported, whatever the number of threads.
  for (int threads : {1, 3}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    CollectingSink sink;
    GridSink* sinks[] = {&sink};
    try {
      // Exponent 0 gives every point the weight 1, so the sum is 3.4e308, above the largest double
      // of about 1.8e308.
      RunGrid(RequestOf(state, 0, threads), sinks);
      ADD_FAILURE() << "the run went through";
    } catch (const NodeFailure& f) {
      // Node (4, 4) is the first whose block reaches the south-east cell.
      EXPECT_EQ(f.Node(), 22);
      // Six columns: (4 - 1) * 6 + 4 = 22.
      EXPECT_EQ(f.Place(), (GridNode{4, 4}));
      EXPECT_EQ(std::string(f.what()), "node 22 (row 4, column 4): " + f.Why());
    }
    EXPECT_TRUE(sink.abandoned);
  }
}

TEST(GridNode, NodeNumbersGoRowByRowFromTheNorthWestCorner) {
  struct Case {
    // 64 bits wide, since the last case has a node number one above the largest int32_t while its
    // row and column still fit.
    int64_t node;
    int32_t nc;
    GridNode place;
  };
  const std::vector<Case> cases = {
      {1, 7, {1, 1}},          {7, 7, {1, 7}},
      {8, 7, {2, 1}},          {14, 7, {2, 7}},
      {15, 7, {3, 1}},         {4, 2, {2, 2}},
      // Past 2^31 nodes, long before the row does.
      {2147483648, 100000, {21475, 83648}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NodeAt(c.node, c.nc), c.place) << "node " << c.node << " of " << c.nc << " columns";
    // The way back from row and column to the number. For the last case row 21475 starts at 21474
    // * 100000 + 1 = 2147400001, and adding 83648 - 1 gives 2147483648 again.
    EXPECT_EQ(FirstNodeOfRow(c.place.Row, c.nc) + c.place.Column - 1, c.node);
  }
}

}  // namespace
}  // namespace dtm::testing
