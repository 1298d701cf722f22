// Builds in bands, with a memory budget so small that the survey is sorted
// out into dozens of buckets, against the build in memory of the same
// survey: the database to the byte, the figures, the prompt, every note
// (far-off points, lines left unread), the duplicates and every failure
// are the same; a failed or stopped build leaves the old database and no
// temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "DatabaseFixtures.h"
#include "interactive/BuildDatabase.h"
#include "database/DatabaseBuilder.h"
#include "database/Duplicates.h"
#include "database/GridSizeGuard.h"
#include "database/OutOfCore.h"
#include "database/PointDatabase.h"
#include "base/SafeFile.h"
#include "support/PipeWriter.h"
#include "support/SurveyText.h"

namespace dtm::testing {
namespace {

namespace fs = std::filesystem;

// A budget that holds some thirty points a bucket.
constexpr uint64_t kTinyBudget = 3000;

std::string Text(const std::vector<SurveyPoint>& points) { return CoordinateText(points); }

// Points over nx x ny cells of `cell` from (x0, y0): anywhere, on nodes,
// on grid lines (so on the edges between buckets of cell rows and
// columns), and some at the place of an earlier point.
std::vector<SurveyPoint> Scattered(unsigned seed, int count, double x0, double y0, double cell, int nx, int ny) {
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  std::vector<SurveyPoint> points;
  points.push_back({1, x0, y0, 100});
  points.push_back({2, x0 + nx * cell, y0 + ny * cell, 120});
  for (int i = 0; i < count; ++i) {
    const int32_t id = static_cast<int32_t>(points.size()) + 1;
    double x = uniform(x0, x0 + nx * cell), y = uniform(y0, y0 + ny * cell);
    switch (pick(0, 9)) {
      case 0:
        x = x0 + pick(0, nx) * cell;
        y = y0 + pick(0, ny) * cell;
        break;
      case 1:
        y = y0 + pick(0, ny) * cell;
        break;
      case 2:
        x = x0 + pick(0, nx) * cell;
        break;
      case 3: {
        const SurveyPoint& twin = points[static_cast<size_t>(pick(0, static_cast<int>(points.size()) - 1))];
        x = twin.X;
        y = twin.Y;
        break;
      }
      default:
        break;
    }
    points.push_back({id, x, y, pick(-2000, 40000) / 100.0});
  }
  return points;
}

// Two clusters in opposite corners: most cell rows and columns between
// them hold no point at all.
std::vector<SurveyPoint> TwoCorners() {
  std::vector<SurveyPoint> points = Scattered(5, 150, 0, 0, 1, 6, 5);
  std::vector<SurveyPoint> far = Scattered(6, 150, 80, 60, 1, 7, 6);
  for (SurveyPoint& p : far) {
    p.Id += 1000;
    points.push_back(p);
  }
  return points;
}

// The same few places at the start and at the end of the file, and in
// between.
std::vector<SurveyPoint> DuplicatesAcross() {
  std::vector<SurveyPoint> points = Scattered(11, 500, 1000, 2000, 2, 25, 20);
  const std::vector<SurveyPoint> head(points.begin(), points.begin() + 6);
  int32_t id = 5000;
  for (const SurveyPoint& p : head) points.push_back({id++, p.X, p.Y, p.Z + 1});
  points.insert(points.begin() + 250, {id++, head[3].X, head[3].Y, 7});
  return points;
}

// A bulk of points and two far off it, as a typing slip makes them.
std::vector<SurveyPoint> WithFarOff() {
  // Enough points that the bulk (all but the outer 0.1 % each way) leaves
  // the two out.
  std::vector<SurveyPoint> points = Scattered(21, 1500, 500, 800, 1, 40, 30);
  points.insert(points.begin() + 123, {9001, 500 + 40 * 40, 830, 111});
  points.push_back({9002, 520, 800 - 30 * 25, 112});
  return points;
}

// Every other point spread over the grid, the others crowded into three
// cells: the even points are all that the layout of the buckets sees once
// the survey is large enough for its sample to thin out, so the bucket of
// the three cells gets half the survey and is sorted out again.
std::vector<SurveyPoint> Misleading() {
  std::vector<SurveyPoint> points;
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> anywhere(0, 60), in(0.01, 2.99);
  for (int32_t id = 1; id <= 140000; ++id) {
    if (id % 2 == 1) {
      points.push_back({id, anywhere(rng), anywhere(rng), 10.0 + id % 13});
    } else {
      points.push_back({id, 30 + in(rng), 30.5, 20.0 + id % 11});
    }
  }
  return points;
}

// Hundreds of points in one cell, and a few cells that hold more than a
// bucket between them: a cell is ordered whole.
std::vector<SurveyPoint> Crowded() {
  std::vector<SurveyPoint> points = Scattered(31, 200, 0, 0, 1, 20, 20);
  int32_t id = 3000;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> in(0.01, 0.99);
  for (int i = 0; i < 300; ++i) points.push_back({id++, 7 + in(rng), 12 + in(rng), 50.0 + i % 7});
  for (int i = 0; i < 200; ++i) points.push_back({id++, 3 + i % 4 + in(rng), 4 + in(rng), 60});
  std::shuffle(points.begin() + 2, points.end(), rng);
  return points;
}

std::string WithoutFinalLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Two groups on every line: the pieces cannot be read side by side, the
// file is read from its start.
std::string TwoGroupsALine(const std::vector<SurveyPoint>& points) {
  std::string text;
  char group[200];
  for (size_t i = 0; i < points.size(); ++i) {
    const SurveyPoint& p = points[i];
    std::snprintf(group, sizeof group, "%d,%.17g,%.17g,%.17g", p.Id, p.X, p.Y, p.Z);
    text += group;
    text += i % 2 == 0 ? "," : "\n";
  }
  return text + "0,0,0,0\n";
}

struct Built {
  Outcome outcome;
  std::string database;
  ProgramState state;
  ScriptedPlatform platform;
  BuildReport report;
  Duplicates duplicates;  // of the loaded body, or the report's
};

struct Case {
  std::string what;
  std::string text;
  std::vector<std::string> answers;  // empty: the proposed size
  int64_t maxNodes = kNoNodeLimit;
  bool oneBucket = false;  // all in one cell
  int notes = 0;           // notes the build gives
  bool resorts = false;    // a bucket is certainly too large and is sorted out again
  uint64_t budget = kTinyBudget;
  uint64_t pieceBytes = 97;
};

class OutOfCoreBuild : public ::testing::Test {
 protected:
  OutOfCoreBuild() { fs::create_directories(tmp()); }
  ~OutOfCoreBuild() override { SetWriteFaultAfterBytes(-1); }

  std::string tmp() const { return dir.File("tmp"); }
  std::string survey() const { return dir.File("survey.txt"); }
  std::string db() const { return dir.File("site.raf"); }

  // Builds `c` from `input` into site.raf, which holds `old` before.
  std::unique_ptr<Built> Build(const Case& c, uint64_t budget, const std::string& old, uint64_t pieceBytes = 97,
                               const std::string& input = {}, const std::function<void()>& before = {}) {
    auto b = std::make_unique<Built>();
    WriteFile(db(), old);
    if (before) before();
    b->state.LoadDefaults();
    b->state.AsciiPath = input.empty() ? survey() : input;
    b->state.DbPath = db();
    b->state.Flags.Raise(ReadyFlags::kAsciiChosen);
    b->state.Flags.Raise(ReadyFlags::kDbChosen);
    b->platform.answers.assign(c.answers.begin(), c.answers.end());
    BuildOptions options;
    options.useProposed = c.answers.empty();
    options.maxNodes = c.maxNodes;
    options.memoryBudget = budget;
    options.temporaryFolder = tmp();
    options.pieces.pieceBytes = pieceBytes;
    options.pieces.slicing.threads = 3;
    options.pieces.slicing.window = 64;
    options.pieces.batchPoints = 13;
    options.report = &b->report;
    b->outcome = BuildDatabase(b->state, b->platform, options);
    b->database = ReadFile(db());
    if (b->state.Database) b->duplicates = FindDuplicates(b->state.Database->Body());
    else b->duplicates = b->report.duplicates;
    return b;
  }

  // The build in bands and the build in memory of `c`, compared.
  void Compare(const Case& c) {
    SCOPED_TRACE(c.what);
    WriteFile(survey(), c.text);
    const std::string old = OldDatabase();
    const auto inMemory = Build(c, 0, old);
    const auto inBands = Build(c, c.budget, old, c.pieceBytes);
    EXPECT_EQ(inBands->outcome.ok, inMemory->outcome.ok);
    EXPECT_EQ(inBands->outcome.message, inMemory->outcome.message);
    EXPECT_TRUE(inBands->database == inMemory->database) << "the databases differ";
    EXPECT_EQ(inBands->platform.notices, inMemory->platform.notices);
    EXPECT_EQ(inMemory->platform.notices.size(), static_cast<size_t>(c.notes));
    EXPECT_EQ(inBands->platform.messages, inMemory->platform.messages);
    ASSERT_EQ(inBands->platform.prompts.size(), inMemory->platform.prompts.size());
    for (size_t i = 0; i < inMemory->platform.prompts.size(); ++i)
      EXPECT_EQ(inBands->platform.prompts[i].prompt, inMemory->platform.prompts[i].prompt);
    EXPECT_EQ(inBands->platform.labels, inMemory->platform.labels);
    const ProgramState &a = inBands->state, &b = inMemory->state;
    EXPECT_EQ(a.PointCount, b.PointCount);
    EXPECT_EQ(a.Xmin, b.Xmin);
    EXPECT_EQ(a.Xmax, b.Xmax);
    EXPECT_EQ(a.Ymin, b.Ymin);
    EXPECT_EQ(a.Ymax, b.Ymax);
    EXPECT_EQ(a.Zmin, b.Zmin);
    EXPECT_EQ(a.Zmax, b.Zmax);
    EXPECT_EQ(a.Nr, b.Nr);
    EXPECT_EQ(a.Nc, b.Nc);
    EXPECT_EQ(a.Dx, b.Dx);
    EXPECT_EQ(a.Dy, b.Dy);
    EXPECT_EQ(a.NodeCount, b.NodeCount);
    EXPECT_EQ(a.CellCount, b.CellCount);
    if (!inMemory->outcome.ok) return;
    // The build in memory keeps its database open; the one in bands does
    // not, and says how many buckets it ordered.
    EXPECT_TRUE(inMemory->report.loaded);
    EXPECT_FALSE(inBands->report.loaded);
    EXPECT_FALSE(a.Database);
    EXPECT_GT(inBands->report.bands, c.oneBucket ? 0 : 1);
    if (c.resorts) {
      EXPECT_GT(inBands->report.resorted, 0);
    }
    EXPECT_GT(inBands->report.temporaryBytes, 0u);
    EXPECT_EQ(inBands->duplicates.points, inMemory->duplicates.points);
    EXPECT_EQ(inBands->duplicates.first, inMemory->duplicates.first);
    EXPECT_TRUE(fs::is_empty(tmp())) << "a temporary file was left";
  }

  // An older, longer database at the path: the build keeps its tail.
  static std::string OldDatabase() { return std::string(36 * 4000, '\x5a'); }

  TempDir dir;
};

TEST_F(OutOfCoreBuild, SurveysGiveTheInMemoryDatabaseToTheByte) {
  const std::vector<SurveyPoint> scattered = Scattered(1, 900, 480000, 4210000, 2.5, 30, 24);
  const std::vector<Case> cases = {
      {"scattered, the proposed size", Text(scattered), {}},
      {"scattered, a cell size of 2.5", Text(scattered), {"2.5"}},
      {"scattered, a fine grid", Text(Scattered(2, 700, -40, -30, 1, 50, 40)), {"0.5"}},
      {"points on the lines between the bands", Text(Scattered(3, 800, 0, 0, 1, 12, 40)), {"1"}},
      {"bands without a point", Text(TwoCorners()), {"1"}},
      {"duplicates across the whole file", Text(DuplicatesAcross()), {"2"}},
      {"far-off points", Text(WithFarOff()), {"1"}, kNoNodeLimit, false, 1},
      {"crowded cells", Text(Crowded()), {"1"}},
      {"a layout the sample misleads", Text(Misleading()), {"1"}, kNoNodeLimit, false, 0, true, 300000, 1 << 20},
      {"no line end after the terminator", WithoutFinalLineEnd(Text(scattered)), {"2.5"}},
      {"lines after the terminator", Text(scattered) + "17,1,2,3\r\nmore text\r\n", {"2.5"}, kNoNodeLimit, false, 1},
      {"a byte-order mark", "\xEF\xBB\xBF" + Text(scattered), {"2.5"}},
      {"two groups a line", TwoGroupsALine(Scattered(4, 500, 10, 10, 1, 20, 20)), {"1"}},
      {"a single cell", Text(Scattered(7, 300, 0, 0, 1, 1, 1)), {"5"}, kNoNodeLimit, true},
  };
  for (const Case& c : cases) Compare(c);
}

TEST_F(OutOfCoreBuild, PiecesOfAnySizeGiveTheSameDatabase) {
  const std::string text = Text(Scattered(8, 400, 100, 100, 1, 15, 15));
  for (uint64_t piece : {1, 40, 333, 100000}) {
    Case c{"pieces of " + std::to_string(piece), text, {"1"}};
    c.pieceBytes = piece;
    Compare(c);
  }
}

TEST_F(OutOfCoreBuild, FailuresAreThoseOfTheBuildInMemory) {
  const std::string good = Text(Scattered(9, 300, 0, 0, 1, 10, 10));
  std::string bad = good;
  bad.replace(bad.find("\r\n", 4000) + 2, 0, "77,1,2,x\r\n");
  const std::vector<Case> cases = {
      {"no terminator", good.substr(0, good.rfind("0,0,0,0")), {"1"}},
      {"a field that is not a number", bad, {"1"}},
      {"a cell size that is not a number", good, {"abc"}},
      {"all points on one northing", "1,0,5,1\n2,3,5,1\n3,7,5,2\n0,0,0,0\n", {"1"}},
      // The far-off points are named before the grid size guard refuses
      // the grid they blow up.
      {"a grid the guard refuses", Text(WithFarOff()), {"0.2"}, kUsualNodeLimit, false, 1},
  };
  for (const Case& c : cases) Compare(c);
}

TEST_F(OutOfCoreBuild, ADatabaseThatCannotBeWrittenIsRefusedAfterTheNotes) {
  const std::string text = Text(WithFarOff());
  WriteFile(survey(), text);
  const std::string old = OldDatabase();
  // A file whose owner took its write bit away stops root too.
  auto readOnlyBuild = [&](uint64_t budget) {
    ::chmod(db().c_str(), 0644);
    auto b = Build({"read-only", text, {"1"}, kNoNodeLimit}, budget, old, 97, {}, [&] { ::chmod(db().c_str(), 0444); });
    ::chmod(db().c_str(), 0644);
    return b;
  };
  const auto inMemory = readOnlyBuild(0), inBands = readOnlyBuild(kTinyBudget);
  EXPECT_FALSE(inMemory->outcome.ok);
  EXPECT_EQ(inBands->outcome.message, inMemory->outcome.message);
  ASSERT_EQ(inMemory->platform.notices.size(), 1u);
  EXPECT_EQ(inBands->platform.notices, inMemory->platform.notices);
  EXPECT_EQ(inBands->database, old);
  EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(OutOfCoreBuild, AFullDiskAnywhereIsAClearFailureAndTheOldDatabaseStays) {
  const Case c{"full disk", Text(Scattered(12, 600, 0, 0, 1, 20, 20)), {"1"}};
  WriteFile(survey(), c.text);
  const std::string old = OldDatabase();
  // The whole build writes the buckets (some 22 kB), then the database
  // (the points, then the old file's tail): a fault at every stage.
  for (int64_t after : {0, 1000, 10000, 20000, 30000, 40000, 100000}) {
    SCOPED_TRACE("the disk full after " + std::to_string(after) + " bytes");
    SetWriteFaultAfterBytes(after);
    const auto b = Build(c, kTinyBudget, old);
    SetWriteFaultAfterBytes(-1);
    ASSERT_FALSE(b->outcome.ok);
    EXPECT_NE(b->outcome.message.find("No space left on device"), std::string::npos) << b->outcome.message;
    EXPECT_EQ(b->database, old);
    EXPECT_TRUE(fs::is_empty(tmp()));
    EXPECT_EQ(FileNames(dir), (std::set<std::string>{"site.raf", "survey.txt", "tmp"}));
  }
}

TEST_F(OutOfCoreBuild, AStoppedBuildLeavesTheOldDatabaseAndNoTemporaryFile) {
  const Case c{"stopped", Text(Scattered(13, 3000, 0, 0, 1, 40, 40)), {"1"}};
  WriteFile(survey(), c.text);
  const std::string old = OldDatabase();
  int stops = 0;
  for (int after = 0;; ++after) {
    auto b = std::make_unique<Built>();
    WriteFile(db(), old);
    b->state.LoadDefaults();
    b->state.AsciiPath = survey();
    b->state.DbPath = db();
    b->state.Flags.Raise(ReadyFlags::kAsciiChosen);
    b->state.Flags.Raise(ReadyFlags::kDbChosen);
    b->platform.answers = {"1"};
    b->platform.cancelAfter = after;
    BuildOptions options;
    options.memoryBudget = kTinyBudget;
    options.temporaryFolder = tmp();
    options.pieces.pieceBytes = 4000;
    b->outcome = BuildDatabase(b->state, b->platform, options);
    EXPECT_TRUE(fs::is_empty(tmp()));
    if (b->outcome.ok) break;
    EXPECT_TRUE(b->outcome.cancelled) << b->outcome.message;
    EXPECT_EQ(ReadFile(db()), old);
    ++stops;
  }
  // Each phase of the build heard the stop at least once.
  EXPECT_GE(stops, 4);
}

TEST_F(OutOfCoreBuild, ASurveyFromAPipeIsCopiedOnlyWhenItIsTooLargeToHold) {
  const std::string text = Text(Scattered(14, 700, 0, 0, 1, 25, 25));
  WriteFile(survey(), text);
  const Case c{"pipe", text, {"1"}};
  const auto fromFile = Build(c, 0, OldDatabase());
  for (uint64_t budget : {kTinyBudget, uint64_t{1} << 30}) {
    SCOPED_TRACE("a budget of " + std::to_string(budget));
    const std::string fifo = dir.File("survey.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::unique_ptr<Built> b;
    {
      PipeWriter writer(text, fifo);
      b = Build(c, budget, OldDatabase(), 97, fifo);
    }
    fs::remove(fifo);
    ASSERT_TRUE(b->outcome.ok) << b->outcome.message;
    EXPECT_TRUE(b->database == fromFile->database);
    EXPECT_EQ(b->report.loaded, budget != kTinyBudget);
    EXPECT_EQ(b->duplicates.points, fromFile->duplicates.points);
    EXPECT_EQ(b->duplicates.first, fromFile->duplicates.first);
    // The copy counts as temporary disk, beside the buckets.
    if (!b->report.loaded) {
      EXPECT_GE(b->report.temporaryBytes, text.size());
    }
    EXPECT_TRUE(fs::is_empty(tmp()));
  }
}

TEST_F(OutOfCoreBuild, ALargeEnoughBudgetBuildsInMemory) {
  const std::string text = Text(Scattered(15, 400, 0, 0, 1, 10, 10));
  WriteFile(survey(), text);
  // 402 points need 402 x 80 bytes in memory; the file's lines tell, read
  // from a sample when they are far from the budget, counted when near it.
  struct Case {
    uint64_t points;
    bool inMemory;
  };
  for (const Case& c : {Case{1000, true}, Case{500, true}, Case{300, false}, Case{100, false}}) {
    const auto b = Build({"budget", text, {"1"}}, c.points * kBuildBytesPerPoint, OldDatabase());
    ASSERT_TRUE(b->outcome.ok) << b->outcome.message;
    EXPECT_EQ(b->report.loaded, c.inMemory) << c.points;
  }
}

}  // namespace
}  // namespace dtm::testing
