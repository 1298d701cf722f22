// "Create DB from ASCII file": the worked build to the byte, the prompt and
// its repetition, the proposal, snapping, the terminator rule, building over
// a longer file, the scratch copy, and the whole output against a literal
// build on random surveys.
#include "database/DatabaseBuilder.h"
#include "interactive/CreateGrid.h"
#include "interactive/BuildDatabase.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DatabaseFixtures.h"
#include "LiteralOrder.h"
#include "database/CellOrder.h"
#include "database/PointDatabase.h"
#include "survey/FieldReader.h"
#include "base/Numbers.h"

namespace dtm::testing {
namespace {

// Record bytes assembled by hand, independent of the engine's encoder.
class RecordBytes {
 public:
  RecordBytes& Record(int32_t id, double x, double y, double z, int32_t cell, int32_t placed) {
    Int(id);
    Real(x);
    Real(y);
    Real(z);
    Int(cell);
    Int(placed);
    return *this;
  }
  const std::string& Text() const { return bytes_; }

 private:
  void Int(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes_ += static_cast<char>((u >> (8 * i)) & 0xff);
  }
  void Real(double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    for (int i = 0; i < 8; ++i) bytes_ += static_cast<char>((u >> (8 * i)) & 0xff);
  }
  std::string bytes_;
};

const std::vector<LiteralPoint> kWorkedSurvey = {{1, 3.2, 1.5, 10}, {2, 97.9, 88, 12}, {3, 50, 40, 11}};

using BuildDatabaseTest = DatabaseTest;

TEST_F(BuildDatabaseTest, WorkedBuildGivesTheDatabaseToTheByte) {
  Outcome outcome = Build(kWorkedSurvey, "10");
  ASSERT_TRUE(outcome.ok) << outcome.message;

  const std::string expected = RecordBytes()
                                   .Record(3, 0, 0, 10, 10, 11)
                                   .Record(10, 100, 90, 12, 10, 11)
                                   .Record(2, 97.9, 88, 12, 10, 1)
                                   .Record(3, 50, 40, 11, 45, 1)
                                   .Record(1, 3.2, 1.5, 10, 81, 1)
                                   .Text();
  EXPECT_EQ(ReadFile(state.DbPath), expected);

  ASSERT_EQ(platform.prompts.size(), 1u);
  EXPECT_EQ(platform.prompts[0].prompt, "Dx = Dy =  47.35 Enter Grid cell size");
  EXPECT_EQ(platform.prompts[0].title, "");
  EXPECT_EQ(platform.prompts[0].left, 100);
  EXPECT_EQ(platform.prompts[0].top, 5000);
  EXPECT_TRUE(platform.messages.empty());

  const std::vector<std::pair<LabelId, std::string>> labels = {
      {LabelId::Form1Label7, " 10"},   {LabelId::Form1Label9_1, " 100"}, {LabelId::Form1Label9_0, " 0"},
      {LabelId::Form1Label9_3, " 90"}, {LabelId::Form1Label9_2, " 0"},
  };
  EXPECT_EQ(platform.labelLog, labels);

  EXPECT_EQ(state.Xmin, 0);
  EXPECT_EQ(state.Xmax, 100);
  EXPECT_EQ(state.Ymin, 0);
  EXPECT_EQ(state.Ymax, 90);
  EXPECT_EQ(state.Zmin, 10);
  EXPECT_EQ(state.Zmax, 12);
  EXPECT_EQ(state.Nr, 10);
  EXPECT_EQ(state.Nc, 11);
  EXPECT_EQ(state.Dx, 10);
  EXPECT_EQ(state.Dy, 10);
  EXPECT_EQ(state.NodeCount, 110);
  EXPECT_EQ(state.CellCount, 90);
  EXPECT_EQ(state.PointCount, 3);
  EXPECT_TRUE(state.Flags.DbLoaded());

  // The open database is the one on disk.
  ASSERT_NE(state.Database, nullptr);
  std::vector<PointRecord> onDisk = RecordsOf(expected);
  std::vector<PointRecord> body(state.Database->Body().begin(), state.Database->Body().end());
  EXPECT_EQ(body, std::vector<PointRecord>(onDisk.begin() + 2, onDisk.end()));
  EXPECT_EQ(state.Database->Index().Find(45).count, 1);
}

TEST_F(BuildDatabaseTest, EmptyAnswersAndCancelledBoxesAskAgain) {
  Outcome outcome = Build(CoordinateText(kWorkedSurvey), {"", "", "", "10"});
  ASSERT_TRUE(outcome.ok) << outcome.message;
  ASSERT_EQ(platform.prompts.size(), 4u);
  for (const PromptSeen& p : platform.prompts) {
    EXPECT_EQ(p.prompt, "Dx = Dy =  47.35 Enter Grid cell size");
    EXPECT_EQ(p.left, 100);
    EXPECT_EQ(p.top, 5000);
  }
  EXPECT_EQ(state.Nc, 11);
}

TEST_F(BuildDatabaseTest, AFractionalCellSizeIsShownWholeAndStoredRoundedDown) {
  struct Case {
    const char* answer;
    int32_t storedId;
    const char* label7;
  };
  const Case cases[] = {{"12.5", 12, " 12.5"}, {"2.5", 2, " 2.5"}, {"3.5", 3, " 3.5"},
                        {"7.75", 7, " 7.75"}, {"0.5", 0, " .5"},  {" 10 ", 10, " 10"}};
  for (const Case& c : cases) {
    ResetPlatform();
    Outcome outcome = Build(kWorkedSurvey, c.answer);
    ASSERT_TRUE(outcome.ok) << c.answer << ": " << outcome.message;
    std::vector<PointRecord> records = RecordsOf(ReadFile(state.DbPath));
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[1].Id, c.storedId) << c.answer;
    EXPECT_EQ(platform.labels[LabelId::Form1Label7], c.label7) << c.answer;
    // The grid keeps the exact size through its edges and node counts.
    EXPECT_DOUBLE_EQ((state.Xmax - state.Xmin) / (state.Nc - 1), std::stod(c.answer)) << c.answer;
  }
}

TEST_F(BuildDatabaseTest, SnapsTheEdgesToMultiplesOfTheCellSize) {
  struct Case {
    const char* what;
    std::vector<LiteralPoint> points;
    const char* cell;
    double xmin, xmax, ymin, ymax;
    int32_t nr, nc;
  };
  const std::vector<Case> cases = {
      {"greatest easting on the grid: no extra column", {{1, 0, 0, 1}, {2, 100, 50, 2}, {3, 40, 20, 3}}, "10",
       0, 100, 0, 50, 6, 11},
      {"greatest easting just above a multiple: one more column",
       {{1, 0, 0, 1}, {2, 100.5, 50, 2}, {3, 40, 20, 3}}, "10", 0, 110, 0, 50, 6, 12},
      {"negative least easting snaps downwards", {{1, -3.5, 2, 1}, {2, 5, 7.2, 2}}, "1", -4, 5, 2, 8, 7, 10},
      {"negative edges that are multiples stay", {{1, -3.5, -0.5, 1}, {2, 2, 3, 2}}, "0.5", -3.5, 2, -0.5, 3, 8,
       12},
      {"an extent smaller than one cell still gives one cell", {{1, 1, 1, 1}, {2, 2, 2, 2}}, "10", 0, 10, 0, 10,
       2, 2},
      {"least easting a hair below a multiple", {{1, 9.999, 20, 1}, {2, 30, 40, 2}}, "10", 0, 30, 20, 40, 3, 4},
  };
  for (const Case& c : cases) {
    ResetPlatform();
    Outcome outcome = Build(c.points, c.cell);
    ASSERT_TRUE(outcome.ok) << c.what << ": " << outcome.message;
    EXPECT_EQ(state.Xmin, c.xmin) << c.what;
    EXPECT_EQ(state.Xmax, c.xmax) << c.what;
    EXPECT_EQ(state.Ymin, c.ymin) << c.what;
    EXPECT_EQ(state.Ymax, c.ymax) << c.what;
    EXPECT_EQ(state.Nr, c.nr) << c.what;
    EXPECT_EQ(state.Nc, c.nc) << c.what;
    std::vector<PointRecord> records = RecordsOf(ReadFile(state.DbPath));
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0], (PointRecord{static_cast<int32_t>(c.points.size()), c.xmin, c.ymin, records[0].Z, c.nr,
                                       c.nc}))
        << c.what;
    EXPECT_EQ(records[1].X, c.xmax) << c.what;
    EXPECT_EQ(records[1].Y, c.ymax) << c.what;
    EXPECT_EQ(platform.labels[LabelId::Form1Label9_0], NumberText(c.xmin)) << c.what;
  }
}

std::vector<LiteralPoint> Spread(int count, double width, double height) {
  // Two opposite corners fix the extent; the rest lie inside it.
  std::vector<LiteralPoint> points = {{1, 0, 0, 5}, {2, width, height, 6}};
  for (int i = 3; i <= count; ++i)
    points.push_back({i, width * (i % 7) / 7.0, height * (i % 5) / 5.0, 5.0 + i});
  return points;
}

TEST_F(BuildDatabaseTest, ProposesTheLargerSpacingOfAGridWithAboutOneCellPerPoint) {
  struct Case {
    const char* what;
    std::vector<LiteralPoint> points;
    const char* prompt;
  };
  const std::vector<Case> cases = {
      {"the worked survey: Dx0 is larger", kWorkedSurvey, "Dx = Dy =  47.35 Enter Grid cell size"},
      {"turned by a quarter: Dy0 is larger", {{1, 1.5, 3.2, 10}, {2, 88, 97.9, 12}, {3, 40, 50, 11}},
       "Dx = Dy =  47.35 Enter Grid cell size"},
      {"a tie: the common value", {{1, 0, 0, 1}, {2, 10, 0, 2}, {3, 0, 10, 3}, {4, 10, 10, 4}},
       "Dx = Dy =  5 Enter Grid cell size"},
      // 9 points, ratio 2: Nr = round(3 / 2 + 1) = round(2.5) = 2, Nc = 7,
      // so Dy0 = 6 (rounding 2.5 up would give 3).
      {"a first estimate of 2.5 rounds to 2", Spread(9, 12, 6), "Dx = Dy =  6 Enter Grid cell size"},
      // 25 points, ratio 2: Nr = round(3.5) = 4, Nc = 11, Dy0 = 2 > Dx0 = 1.2.
      {"a first estimate of 3.5 rounds to 4", Spread(25, 12, 6), "Dx = Dy =  2 Enter Grid cell size"},
  };
  for (const Case& c : cases) {
    ResetPlatform();
    Outcome outcome = Build(c.points, "1");
    ASSERT_TRUE(outcome.ok) << c.what << ": " << outcome.message;
    ASSERT_EQ(platform.prompts.size(), 1u) << c.what;
    EXPECT_EQ(platform.prompts[0].prompt, c.prompt) << c.what;
  }
}

TEST_F(BuildDatabaseTest, TheFirstGroupIsAlwaysAPointAndNothingBehindTheTerminatorIsRead) {
  Outcome outcome = Build(
      "0,1,2,3\r\n"
      "5,4,6,7\r\n"
      "-8,2,3,1\r\n"
      "0,99,99,99\r\n"
      "6,100,100,100\r\n"
      "7,-100,-100,-100\r\n"
      "and then some text that is no number at all\r\n"
      "0,0,0,0\r\n",
      {"1"});
  ASSERT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(state.PointCount, 3);
  EXPECT_EQ(state.Zmin, 1);
  EXPECT_EQ(state.Zmax, 7);
  EXPECT_EQ(state.Xmin, 1);
  EXPECT_EQ(state.Xmax, 4);
  EXPECT_EQ(state.Ymin, 2);
  EXPECT_EQ(state.Ymax, 6);
  // Behind the terminator nothing is parsed, only counted for the note.
  ASSERT_EQ(platform.notices.size(), 1u);
  EXPECT_NE(platform.notices[0].find("ends its list at line 4 with a point numbered 0; the 4 lines after it were "
                                     "not read"),
            std::string::npos)
      << platform.notices[0];
  std::vector<PointRecord> records = RecordsOf(ReadFile(state.DbPath));
  ASSERT_EQ(records.size(), 5u);
  std::multiset<int32_t> ids;
  for (size_t i = 2; i < records.size(); ++i) ids.insert(records[i].Id);
  EXPECT_EQ(ids, (std::multiset<int32_t>{-8, 0, 5}));
}

TEST_F(BuildDatabaseTest, BuildingOverALongerFileKeepsItsTailAndLength) {
  std::vector<LiteralPoint> fifty;
  for (int i = 1; i <= 50; ++i) fifty.push_back({i, (i * 37) % 100 + 0.5, (i * 53) % 80 + 0.25, 100.0 + i});
  ASSERT_TRUE(Build(fifty, "10").ok);
  const std::string old = ReadFile(state.DbPath);
  ASSERT_EQ(old.size(), 52u * kRecordSize);
  const std::string literalPath = dir.File("literal.raf");
  WriteFile(literalPath, old);

  std::vector<LiteralPoint> ten(fifty.begin(), fifty.begin() + 10);
  for (LiteralPoint& p : ten) p.Z += 1000;
  ResetPlatform();
  Outcome outcome = Build(ten, "10");
  ASSERT_TRUE(outcome.ok) << outcome.message;

  const std::string now = ReadFile(state.DbPath);
  ASSERT_EQ(now.size(), old.size()) << "the file is never truncated";
  EXPECT_EQ(RecordsOf(now)[0].Id, 10);
  EXPECT_EQ(now.substr(12 * kRecordSize), old.substr(12 * kRecordSize)) << "records 13 to 52 keep their bytes";
  LiteralBuild(ten, 10, literalPath, dir.File("literal.scr"));
  EXPECT_EQ(now, ReadFile(literalPath));
  EXPECT_EQ(state.PointCount, 10);
  EXPECT_EQ(state.Database->Body().size(), 10u);
}

// Scoped DTMGRID_NAMED_TEMP_FILES: temporary files get names, as on a file
// system that cannot keep them nameless.
class NamedTempFiles {
 public:
  explicit NamedTempFiles(bool named) {
    if (named) ::setenv("DTMGRID_NAMED_TEMP_FILES", "1", 1);
  }
  ~NamedTempFiles() { ::unsetenv("DTMGRID_NAMED_TEMP_FILES"); }
};

TEST_F(BuildDatabaseTest, TheScratchCopyLeavesNoFileAndNoNameInAnyFolder) {
  // Nameless where the file system allows it, else named for a moment
  // after the whole database file name, in the database's own folder even
  // when folder names hold dots.
  std::filesystem::create_directory(dir.File("site.v2"));
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary files" : "nameless temporary files");
    NamedTempFiles mode(named);
    ResetPlatform();
    state.DbPath = dir.File("site.v2/points.old.raf");
    ASSERT_TRUE(Build(kWorkedSurvey, "10").ok);
    if (named) {
      EXPECT_EQ(state.ScratchPath.rfind(dir.File("site.v2/points.old.raf.scr-"), 0), 0u) << state.ScratchPath;
    } else {
      EXPECT_EQ(state.ScratchPath, "") << "the scratch copy was given a name";
    }
    EXPECT_FALSE(std::filesystem::exists(state.ScratchPath));
    EXPECT_EQ(FileNames(dir), (std::set<std::string>{"survey.txt", "site.v2"}));
    std::vector<std::string> inner;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("site.v2")))
      inner.push_back(entry.path().filename().string());
    EXPECT_EQ(inner, std::vector<std::string>{"points.old.raf"});
  }
}

TEST_F(BuildDatabaseTest, FilesWithScratchLikeNamesNeitherStopTheBuildNorChange) {
  // The old fixed scratch name, a database called like it, and names that
  // only resemble a left-over scratch copy are somebody's files: the build
  // goes ahead and leaves every one of them alone.
  ASSERT_TRUE(Build(kWorkedSurvey, "10").ok);
  const std::vector<std::string> theirs = {"survey.scr", "survey.raf.scr-notes", "survey.raf.scr-ab12", "points.scr"};
  for (const std::string& name : theirs) WriteFile(dir.File(name), "notes that belong to somebody\n");
  for (bool named : {false, true}) {
    NamedTempFiles mode(named);
    for (const char* db : {"survey.raf", "points.scr"}) {
      SCOPED_TRACE(std::string(db) + (named ? ", named temporary files" : ", nameless temporary files"));
      ResetPlatform();
      state.DbPath = dir.File(db);
      Outcome outcome = Build({{1, 0, 0, 1}, {2, 50, 50, 2}, {3, 20, 30, 3}}, "5");
      ASSERT_TRUE(outcome.ok) << outcome.message;
      EXPECT_EQ(RecordsOf(ReadFile(state.DbPath))[0].Id, 3);
      for (const std::string& name : theirs) {
        if (name == "points.scr") continue;  // built as a database in its turn
        EXPECT_EQ(ReadFile(dir.File(name)), "notes that belong to somebody\n") << name;
      }
      std::set<std::string> expected(theirs.begin(), theirs.end());
      expected.insert({"survey.txt", "survey.raf"});
      EXPECT_EQ(FileNames(dir), expected);
    }
  }
}

// Random surveys, written to a coordinate file and built; the database must
// be the literal build's byte for byte.
TEST_F(BuildDatabaseTest, GivesTheBytesOfTheLiteralBuildOnRandomSurveys) {
  const char* cellSizes[] = {"0.5", "1", "2.5", "3", "7.25", "10", "0.3", "25", "0.1"};
  std::mt19937 rng(77001);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  for (int round = 0; round < 200; ++round) {
    const char* cellText = cellSizes[pick(0, 8)];
    const double cell = std::stod(cellText);
    // The survey spans 1 to 12 cells each way, from a corner that may be
    // negative and may or may not lie on a multiple of the cell size.
    const double x0 = pick(-40, 40) * cell + (pick(0, 1) ? 0 : uniform(0, cell));
    const double y0 = pick(-40, 40) * cell + (pick(0, 1) ? 0 : uniform(0, cell));
    const double width = pick(1, 12) * cell - (pick(0, 2) ? 0 : uniform(0, cell / 2));
    const double height = pick(1, 12) * cell - (pick(0, 2) ? 0 : uniform(0, cell / 2));
    std::vector<LiteralPoint> points = {{pick(-3, 9), x0, y0, uniform(-5, 5)},
                                        {pick(1, 9), x0 + width, y0 + height, uniform(-5, 5)}};
    const int count = pick(0, 58);
    for (int i = 0; i < count; ++i) {
      LiteralPoint p{pick(-3, 60), uniform(x0, x0 + width), uniform(y0, y0 + height), uniform(-5, 500)};
      switch (pick(0, 4)) {
        case 0:  // on a multiple of the cell size: a grid line
          p.X = std::ceil(x0 / cell) * cell;
          break;
        case 1:
          p.Y = std::floor((y0 + height) / cell) * cell;
          break;
        case 2:  // the place of an earlier point, a repeated survey
          p.X = points[static_cast<size_t>(pick(0, static_cast<int>(points.size()) - 1))].X;
          p.Y = points[static_cast<size_t>(pick(0, static_cast<int>(points.size()) - 1))].Y;
          break;
        default:
          break;
      }
      if (p.Id == 0) p.Id = 1;  // a 0 would end the list
      points.push_back(p);
    }
    // Shuffle so that the corners are not always first.
    std::shuffle(points.begin() + 1, points.end(), rng);

    ResetPlatform();
    Outcome outcome = Build(points, cellText);
    ASSERT_TRUE(outcome.ok) << "round " << round << ": " << outcome.message;
    const std::string literalPath = dir.File("literal.raf");
    std::filesystem::remove(literalPath);
    LiteralGrid g = LiteralBuild(points, cell, literalPath, dir.File("literal.scr"));
    ASSERT_EQ(ReadFile(state.DbPath), ReadFile(literalPath))
        << "round " << round << ": " << points.size() << " points, cell " << cellText << ", " << g.Nr << " x "
        << g.Nc << " nodes";
    EXPECT_EQ(state.Dx, g.Dx) << "round " << round;
    EXPECT_EQ(state.Dy, g.Dy) << "round " << round;
    EXPECT_EQ(state.CellCount, g.CellCount) << "round " << round;
    // Each build replaces the previous one entirely; start from a fresh file
    // so that a shorter build is compared without an old tail.
    std::filesystem::remove(state.DbPath);
  }
}

// Builds from `text` sent through a pipe by a thread of its own, the way
// "cat survey.txt | dtmgrid build /dev/stdin ..." hands it over.
Outcome BuildThroughAPipe(ProgramState& state, ScriptedPlatform& platform, const std::string& text,
                          const std::string& answer) {
  int ends[2];
  if (::pipe(ends) != 0) return Outcome::Fail("no pipe");
  std::thread writer([&] {
    // A build that stops reading leaves the writer a broken pipe, not a signal.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    for (size_t at = 0; at < text.size();) {
      ssize_t put = ::write(ends[1], text.data() + at, std::min<size_t>(text.size() - at, 1000));
      if (put <= 0) break;
      at += static_cast<size_t>(put);
    }
    ::close(ends[1]);
  });
  const std::string file = state.AsciiPath;
  state.AsciiPath = "/dev/fd/" + std::to_string(ends[0]);
  platform.answers = {answer};
  Outcome outcome = BuildDatabase(state, platform);
  ::close(ends[0]);
  writer.join();
  state.AsciiPath = file;
  return outcome;
}

TEST_F(BuildDatabaseTest, ASurveyThroughAPipeGivesTheDatabaseOfTheSameFile) {
  std::mt19937 rng(4242);
  std::uniform_real_distribution<double> coordinate(0, 400);
  // Over 4 MiB, so that the file is read in slices side by side.
  std::string text = "\xEF\xBB\xBF";
  for (int i = 1; i <= 120000; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, i % 7 ? "%d,%.3f,%.3f,%.2f\r\n" : "%d %.3f\t%.3f , %.2f,\n", i,
                  480000 + coordinate(rng), 4210000 + coordinate(rng), 150 + coordinate(rng) / 100);
    text += line;
    if (i % 500 == 0) text += "  \r\n";
  }
  const std::vector<std::string> texts = {
      text + "0,0,0,0\r\n",
      // Behind the terminator: text that is no survey, and more than a pipe holds.
      text + "0,0,0,0\r\nnot read: " + std::string(200000, 'x') + "\r\n",
      "1,3.2,1.5,10\r2,97.9,88,12\r3,50,40,11\r0,0,0,0\r",
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    ResetPlatform();
    ASSERT_TRUE(Build(texts[i], {"10"}).ok) << "text " << i;
    const std::string fromFile = ReadFile(state.DbPath);
    const int32_t points = state.PointCount;
    std::filesystem::remove(state.DbPath);
    ResetPlatform();
    Outcome outcome = BuildThroughAPipe(state, platform, texts[i], "10");
    ASSERT_TRUE(outcome.ok) << "text " << i << ": " << outcome.message;
    EXPECT_EQ(state.PointCount, points) << "text " << i;
    EXPECT_EQ(ReadFile(state.DbPath), fromFile) << "text " << i;
    ASSERT_EQ(platform.prompts.size(), 1u);
    std::filesystem::remove(state.DbPath);
  }
}

// A survey large enough for every step to run in parts on all cores: read
// in slices, measured, sorted, encoded and indexed side by side, and read
// back so when the database is opened. Its body must be the points of the
// reading from the start in the stable order by cell, whether the survey
// comes from the file or through a pipe and whether the database is
// flushed to the disk or not; and of two equal extremes the first one is
// the extent's, whichever part it lies in: 0 and -0 are equal, but the
// header keeps the sign of the one that came first.
TEST_F(BuildDatabaseTest, ALargeSurveyBuildsInPartsTheDatabaseOfReadingItFromTheStart) {
  std::mt19937 rng(919);
  std::uniform_int_distribution<int> hundredths(1, 100000);
  const int count = 400000;
  for (const auto& [first, second] : {std::pair{7, 350001}, std::pair{350001, 7}}) {
    SCOPED_TRACE("-0 on line " + std::to_string(first) + ", 0 on line " + std::to_string(second));
    std::string text;
    for (int i = 1; i <= count; ++i) {
      char line[96];
      if (i == first || i == second) {
        std::snprintf(line, sizeof line, "%d,%s,%.2f,%s\r\n", i, i == first ? "-0" : "0", hundredths(rng) / 100.0,
                      i == first ? "-0.00" : "0");
      } else {
        std::snprintf(line, sizeof line, i % 5 ? "%d,%.2f,%.2f,%.2f\r\n" : "%d %.2f %.2f %.2f\n", i,
                      hundredths(rng) / 100.0, hundredths(rng) / 100.0, hundredths(rng) / 100.0);
      }
      text += line;
    }
    text += "0,0,0,0\r\n";
    WriteFile(state.AsciiPath, text);

    BuildOptions options;
    options.cellAnswer = "2.5";
    ResetPlatform();
    ASSERT_TRUE(BuildDatabase(state, platform, options).ok);
    const std::string bytes = ReadFile(state.DbPath);
    const std::vector<PointRecord> records = RecordsOf(bytes);
    ASSERT_EQ(records.size(), static_cast<size_t>(count) + 2);
    EXPECT_EQ(std::signbit(records[0].X), first < second) << "Xmin";
    EXPECT_EQ(std::signbit(records[0].Z), first < second) << "Zmin";

    // The points read from the start, in the stable order by the cell of
    // each, every one placed.
    std::vector<PointRecord> expected;
    {
      FieldReader reader(text, "survey.txt");
      PointGroup g;
      while (reader.ReadGroup(g) && g.Id != 0) expected.push_back({g.Id, g.X, g.Y, g.Z, 0, 1});
    }
    const CellGrid grid = CellGridOf(state);
    for (PointRecord& r : expected) r.Cell = CellOfPoint(grid, r.X, r.Y);
    std::stable_sort(expected.begin(), expected.end(),
                     [](const PointRecord& a, const PointRecord& b) { return a.Cell < b.Cell; });
    ASSERT_TRUE(std::equal(records.begin() + 2, records.end(), expected.begin(), expected.end()));

    options.durable = false;
    ResetPlatform();
    ASSERT_TRUE(BuildDatabase(state, platform, options).ok);
    EXPECT_TRUE(ReadFile(state.DbPath) == bytes) << "the database not flushed to the disk";
    ResetPlatform();
    ASSERT_TRUE(BuildThroughAPipe(state, platform, text, "2.5").ok);
    EXPECT_TRUE(ReadFile(state.DbPath) == bytes) << "the survey through a pipe";

    ResetPlatform();
    ASSERT_TRUE(Open(state.DbPath).ok);
    const std::span<const PointRecord> body = state.Database->Body();
    EXPECT_TRUE(std::equal(body.begin(), body.end(), expected.begin(), expected.end())) << "the opened database";
  }
}

TEST_F(BuildDatabaseTest, ASurveyTooLongAndNarrowForAProposalBuildsWithAGivenCellSize) {
  WriteFile(state.AsciiPath, "1,0,0,0\n2,5e9,1,1\n3,1,1,1\n0,0,0,0\n");
  BuildOptions options;
  options.cellAnswer = "1e7";
  Outcome outcome = BuildDatabase(state, platform, options);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(state.Nc, 501);
  EXPECT_EQ(state.Nr, 2);
  EXPECT_TRUE(platform.prompts.empty());
}

}  // namespace
}  // namespace dtm::testing
