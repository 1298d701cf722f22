// "Open existing DB": not chosen, empty, loaded, damaged; and what becomes
// of a database that is already open when another is opened or built.
#include "database/DatabaseOpening.h"
#include "interactive/OpenDatabase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "DatabaseFixtures.h"
#include "database/DatabaseBuilder.h"

namespace dtm::testing {
namespace {

// Encodes the records one behind the other as they stand on disk. The tests use this both to write
// a database and to check afterwards that its file was not touched.
std::string Bytes(const std::vector<PointRecord>& records) {
  std::string bytes(records.size() * kRecordSize, '\0');
  for (size_t i = 0; i < records.size(); ++i)
    EncodeRecord(records[i], reinterpret_cast<unsigned char*>(bytes.data() + i * kRecordSize));
  return bytes;
}

// A sound database of three points on a 10 x 11 grid, cell size 10.
std::vector<PointRecord> GoodRecords() {
  // The first two records are the header: point count, lowest X, Y and Z, rows and columns, then
  // cell size, highest X, Y and Z, rows and columns again. The points follow by rising cell. Point
  // 2 at 97.9, 88 is in column 10 and row 1, cell 10; point 3 is in column 5 and row 5, cell 5 +
  // 10 * 4 = 45; point 1 is in column 1 and row 9, cell 81.
  return {{3, 0, 0, 10, 10, 11},       {10, 100, 90, 12, 10, 11}, {2, 97.9, 88, 12, 10, 1},
          {3, 50, 40, 11, 45, 1},      {1, 3.2, 1.5, 10, 81, 1}};
}

// The same three points in input order. Built with cell size 10 they give the extent and grid of
// GoodRecords.
const std::vector<LiteralPoint> kWorkedSurvey = {{1, 3.2, 1.5, 10}, {2, 97.9, 88, 12}, {3, 50, 40, 11}};

// The expected text of the five labels that an opening refreshes. Numbers that are not negative
// begin with a space where a negative one has its minus, as in " 5" and "-10".
std::map<LabelId, std::string> AllLabels(const std::string& cell, const std::string& xmin, const std::string& xmax,
                                         const std::string& ymin, const std::string& ymax) {
  return {{LabelId::Form1Label7, cell},
          {LabelId::Form1Label9_0, xmin},
          {LabelId::Form1Label9_1, xmax},
          {LabelId::Form1Label9_2, ymin},
          {LabelId::Form1Label9_3, ymax}};
}

using OpenDatabaseTest = DatabaseTest;

TEST_F(OpenDatabaseTest, WithoutAChosenFileAsksForTheFilesAndOpensNothing) {
  ProgramState fresh;
  fresh.LoadDefaults();
  // A path alone does not count as a choice: the kDbChosen flag is not raised here, so the path
  // must be ignored and no file may appear there.
  fresh.DbPath = dir.File("never-chosen.raf");
  Outcome outcome = OpenDatabase(fresh, platform);
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.shown);
  EXPECT_EQ(platform.messages, (std::vector<std::string>{" First enter files of: (a) coordinates, (b) Data base"}));
  EXPECT_EQ(platform.labels, AllLabels(" 0", " 0", " 0", " 0", " 0"));
  EXPECT_FALSE(std::filesystem::exists(fresh.DbPath));
  EXPECT_FALSE(fresh.Flags.DbLoaded());
  EXPECT_EQ(fresh.Database, nullptr);
}

// Opening creates the missing file with 0 bytes and then reports it as empty. That is still a
// failed opening, so the loaded flag stays down and the figures are unchanged.
TEST_F(OpenDatabaseTest, AMissingFileIsCreatedEmptyAndReportedEmpty) {
  const std::string path = dir.File("new.raf");
  const Figures before = FiguresOf(state);
  Outcome outcome = Open(path);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(platform.messages, (std::vector<std::string>{" Data base is empty"}));
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_FALSE(state.Flags.DbLoaded());
  EXPECT_EQ(FiguresOf(state), before);
  EXPECT_EQ(platform.labels, AllLabels(" 0", " 0", " 0", " 0", " 0"));
}

TEST_F(OpenDatabaseTest, NoPointsInTheHeaderIsAnEmptyDatabase) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<PointRecord> zero = GoodRecords(), negative = GoodRecords();
  // The point count is the Id field of the first header record. The rest of both files is sound,
  // so the count alone makes them empty.
  zero[0].Id = 0;
  negative[0].Id = -3;
  const Case cases[] = {
      {"an empty file", ""},
      {"less than one record", std::string(35, '\x7f')},
      {"point count 0", Bytes(zero)},
      {"negative point count", Bytes(negative)},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left, as the message list is compared whole and has to hold
    // this case's message only.
    ResetPlatform();
    const std::string path = dir.File("empty.raf");
    WriteFile(path, c.bytes);
    const Figures before = FiguresOf(state);
    Outcome outcome = Open(path);
    EXPECT_FALSE(outcome.ok) << c.what;
    EXPECT_EQ(platform.messages, (std::vector<std::string>{" Data base is empty"})) << c.what;
    // An empty database must be reported without being written to, even when the file has other
    // bytes in it.
    EXPECT_EQ(ReadFile(path), c.bytes) << c.what;
    EXPECT_EQ(FiguresOf(state), before) << c.what;
    EXPECT_EQ(platform.labels.size(), 5u) << c.what;
  }
}

TEST_F(OpenDatabaseTest, LoadsTheHeaderFiguresAndLeavesTheSpacingsAlone) {
  const std::string path = dir.File("good.raf");
  WriteFile(path, Bytes(GoodRecords()));
  // Marker values that no computation from this header would give. Opening must leave both
  // spacings as they were, and the checks below look for the same numbers.
  state.Dx = 123.5;
  state.Dy = -7;
  Outcome outcome = Open(path);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  EXPECT_TRUE(platform.messages.empty());
  EXPECT_EQ(state.PointCount, 3);
  EXPECT_EQ(state.Xmin, 0);
  EXPECT_EQ(state.Ymin, 0);
  EXPECT_EQ(state.Zmin, 10);
  EXPECT_EQ(state.Xmax, 100);
  EXPECT_EQ(state.Ymax, 90);
  EXPECT_EQ(state.Zmax, 12);
  EXPECT_EQ(state.Nr, 10);
  EXPECT_EQ(state.Nc, 11);
  // Nodes are 10 * 11 = 110 and cells 9 * 10 = 90, both worked out from the rows and columns in
  // the header.
  EXPECT_EQ(state.NodeCount, 110);
  EXPECT_EQ(state.CellCount, 90);
  EXPECT_EQ(state.Dx, 123.5);
  EXPECT_EQ(state.Dy, -7);
  EXPECT_TRUE(state.Flags.DbLoaded());
  EXPECT_EQ(platform.labels, AllLabels(" 10", " 0", " 100", " 0", " 90"));
  ASSERT_NE(state.Database, nullptr);
  EXPECT_EQ(state.Database->Body().size(), 3u);
  // The index finds the one point of cell 10 and gives a count of 0 for cell 11, which has no
  // point.
  EXPECT_EQ(state.Database->Index().Find(10).count, 1);
  EXPECT_EQ(state.Database->Index().Find(11).count, 0);
  EXPECT_EQ(ReadFile(path), Bytes(GoodRecords())) << "opening writes nothing";
}

// The header has room for a whole cell size only, so 12.5 is stored as 12 and shown so after
// reopening. The grid does not suffer, because the edges and the numbers of rows and columns are
// stored themselves and not derived from the cell size.
TEST_F(OpenDatabaseTest, ShowsTheStoredWholeCellSizeOfAFractionalBuild) {
  ASSERT_TRUE(Build(kWorkedSurvey, "12.5").ok);
  EXPECT_EQ(platform.labels[LabelId::Form1Label7], " 12.5");
  const Figures built = FiguresOf(state);

  // As after starting the program again.
  ProgramState later;
  // The second state shares nothing with the first except the path, so whatever it shows must have
  // come from the file.
  later.LoadDefaults();
  ScriptedPlatform shown;
  later.DbPath = state.DbPath;
  later.Flags.Raise(ReadyFlags::kDbChosen);
  Outcome outcome = OpenDatabase(later, shown);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(shown.labels, AllLabels(" 12", " 0", " 100", " 0", " 100"));
  EXPECT_EQ(later.Nr, built.Nr);
  EXPECT_EQ(later.Nc, built.Nc);
  EXPECT_EQ(later.Xmin, built.Xmin);
  EXPECT_EQ(later.Xmax, built.Xmax);
  EXPECT_EQ(later.Ymin, built.Ymin);
  EXPECT_EQ(later.Ymax, built.Ymax);
  EXPECT_EQ(later.NodeCount, built.NodeCount);
  EXPECT_EQ(later.CellCount, built.CellCount);
  std::vector<PointRecord> a(state.Database->Body().begin(), state.Database->Body().end());
  std::vector<PointRecord> b(later.Database->Body().begin(), later.Database->Body().end());
  EXPECT_EQ(a, b);
}

// A file that must be refused, with pieces of text that all have to occur in the message. The
// wording around them is left free.
struct DamagedCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> mentions;
};

std::vector<DamagedCase> DamagedFiles() {
  static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  static constexpr double inf = std::numeric_limits<double>::infinity();
  // Applies one change to a fresh copy of the good records, so the damage of one case does not
  // reach the next.
  auto with = [](auto change) {
    std::vector<PointRecord> r = GoodRecords();
    change(r);
    return Bytes(r);
  };
  const std::string good = Bytes(GoodRecords());
  // Four records are the two headers and two points, and cutting one byte off the fifth also
  // leaves two whole points. A grid of 46341 by 46341 has 2147488281 nodes, just over the 32-bit
  // limit of 2147483647, while 46340 by 46340 would still fit. Records in messages count from 1
  // with the headers included, so r[3] is record 4.
  return {
      {"a body shorter than the header says", good.substr(0, 4 * kRecordSize), {"damaged", "3 points", "only 2"}},
      {"a body cut inside a record", good.substr(0, 5 * kRecordSize - 1), {"damaged", "only 2"}},
      {"the second header record missing", good.substr(0, kRecordSize + 20), {"damaged"}},
      {"a point count near the 32-bit limit", with([](auto& r) { r[0].Id = 2147483647; }), {"damaged", "2147483647"}},
      {"text instead of records",
       "The quick brown fox jumps over the lazy dog; this file was never a database at all.\n", {"damaged"}},
      {"one row", with([](auto& r) { r[0].Cell = 1; }), {"damaged", "1 rows"}},
      {"one column", with([](auto& r) { r[0].Placed = 1; }), {"damaged", "1 columns"}},
      {"no rows and negative columns", with([](auto& r) { r[0].Cell = 0; r[0].Placed = -4; }), {"damaged"}},
      {"a west edge that is not a number", with([](auto& r) { r[0].X = nan; }), {"damaged", "finite"}},
      {"an infinite north edge", with([](auto& r) { r[1].Y = inf; }), {"damaged", "finite"}},
      {"a lowest elevation that is not a number", with([](auto& r) { r[0].Z = nan; }), {"damaged", "finite"}},
      {"east edge west of the west edge", with([](auto& r) { r[1].X = -5; }), {"damaged", "order"}},
      {"north edge on the south edge", with([](auto& r) { r[1].Y = 0; }), {"damaged", "order"}},
      {"more nodes than 32 bits hold",
       with([](auto& r) { r[0].Cell = r[0].Placed = 46341; }), {"damaged", "46341 rows", "nodes"}},
      {"a point coordinate that is not a number", with([](auto& r) { r[3].Y = nan; }), {"damaged", "record 4"}},
      {"an infinite point elevation", with([](auto& r) { r[4].Z = -inf; }), {"damaged", "record 5"}},
  };
}

TEST_F(OpenDatabaseTest, ADamagedFileIsNamedWithItsProblemAndNothingChanges) {
  for (const DamagedCase& c : DamagedFiles()) {
    ResetPlatform();
    const std::string path = dir.File("damaged.raf");
    WriteFile(path, c.bytes);
    // Taken again in each pass, so a case that did change the state is reported under its own name
    // and does not make the later ones fail.
    const Figures before = FiguresOf(state);
    Outcome outcome = Open(path);
    EXPECT_FALSE(outcome.ok) << c.what;
    for (const std::string& part : c.mentions)
      EXPECT_NE(outcome.message.find(part), std::string::npos)
          << c.what << ": the message does not mention \"" << part << "\": " << outcome.message;
    EXPECT_EQ(FiguresOf(state), before) << c.what;
    EXPECT_EQ(ReadFile(path), c.bytes) << c.what;
    EXPECT_EQ(platform.labels.size(), 5u) << c.what << ": the labels are refreshed in every outcome";
  }
}

// Repeats the damaged files, now with a database already open. The new file has to be checked
// completely before the old one is given up: figures, flag and labels must still be those of the
// open database after each failure.
TEST_F(OpenDatabaseTest, AFailedOpeningLeavesTheOpenDatabaseWithItsFiguresAndLabels) {
  ASSERT_TRUE(Build(kWorkedSurvey, "10").ok);
  const Figures open = FiguresOf(state);
  const std::string builtPath = state.DbPath;
  const std::string built = ReadFile(builtPath);

  struct Case {
    const char* what;
    std::string path;
    std::string bytes;  // written first unless the path is in a missing folder
  };
  std::vector<Case> cases = {
      {"an empty file", dir.File("empty.raf"), ""},
      {"a missing folder", dir.File("nowhere/x.raf"), ""},
  };
  for (const DamagedCase& d : DamagedFiles()) cases.push_back({d.what, dir.File("damaged.raf"), d.bytes});
  for (const Case& c : cases) {
    ResetPlatform();
    // The case of the missing folder has no place to write to, so its file is left out and the
    // opening itself meets the missing folder.
    if (std::filesystem::exists(std::filesystem::path(c.path).parent_path())) WriteFile(c.path, c.bytes);
    Outcome outcome = Open(c.path);
    EXPECT_FALSE(outcome.ok) << c.what;
    EXPECT_EQ(FiguresOf(state), open) << c.what;
    EXPECT_TRUE(state.Flags.DbLoaded()) << c.what;
    EXPECT_EQ(platform.labels, AllLabels(" 10", " 0", " 100", " 0", " 90")) << c.what;
  }
  // Checked after all the failures together: the same database is still open, with its three
  // points, and its file has not changed.
  EXPECT_EQ(state.Database->Path(), builtPath);
  EXPECT_EQ(state.Database->Body().size(), 3u);
  EXPECT_EQ(ReadFile(builtPath), built);
}

// Opens a second database over a built one and then builds a third over that. The state must
// follow each time, and the files replaced on the way must keep their bytes.
TEST_F(OpenDatabaseTest, ASuccessfulOpeningOrBuildReplacesTheOpenDatabase) {
  ASSERT_TRUE(Build(kWorkedSurvey, "10").ok);
  const std::string first = state.DbPath;
  const std::string firstBytes = ReadFile(first);

  // Another database, of four points with cell size 5.
  std::vector<PointRecord> other = {{4, -10, -20, 1, 3, 4},    {5, 5, -10, 4, 3, 4},    {7, -9, -11, 1, 1, 1},
                                    {8, -1, -12, 2, 2, 1},     {9, 4, -16, 3, 6, 1},    {6, 2, -19, 4, 6, 1}};
  const std::string second = dir.File("other.raf");
  WriteFile(second, Bytes(other));
  ResetPlatform();
  // Three rows and four columns give 12 nodes and 2 * 3 = 6 cells, and the negative edges show the
  // labels without their leading space.
  Outcome outcome = Open(second);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(state.Database->Path(), second);
  EXPECT_EQ(state.PointCount, 4);
  EXPECT_EQ(state.Nr, 3);
  EXPECT_EQ(state.Nc, 4);
  EXPECT_EQ(state.NodeCount, 12);
  EXPECT_EQ(state.CellCount, 6);
  EXPECT_EQ(state.Xmin, -10);
  EXPECT_EQ(state.Ymax, -10);
  EXPECT_EQ(platform.labels, AllLabels(" 5", "-10", " 5", "-20", "-10"));
  EXPECT_EQ(ReadFile(first), firstBytes) << "the database that was open is left on disk as it was";

  // And a build replaces the opened one.
  ResetPlatform();
  // A new path, so that the build does not overwrite the second database, whose bytes are compared
  // at the end.
  state.DbPath = dir.File("third.raf");
  outcome = Build(kWorkedSurvey, "25");
  ASSERT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(state.Database->Path(), dir.File("third.raf"));
  EXPECT_EQ(state.PointCount, 3);
  EXPECT_EQ(state.Xmax, 100);
  // With cell size 25 the X range from 0 to 100 has 4 steps and so 5 columns.
  EXPECT_EQ(state.Nc, 5);
  EXPECT_EQ(ReadFile(second), Bytes(other));
}

// The counterpart for building: when a build fails, the database opened before it stays open, with
// its figures, its path and its file unchanged.
TEST_F(OpenDatabaseTest, AFailedBuildLeavesTheOpenedDatabase) {
  const std::string path = dir.File("good.raf");
  WriteFile(path, Bytes(GoodRecords()));
  ASSERT_TRUE(Open(path).ok);
  const Figures open = FiguresOf(state);
  ResetPlatform();
  Outcome outcome = Build("1,0,0,0\r\n2,5,5,5\r\n", {"1"});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(FiguresOf(state), open);
  EXPECT_EQ(state.Database->Path(), path);
  EXPECT_EQ(ReadFile(path), Bytes(GoodRecords()));
}

}  // namespace
}  // namespace dtm::testing
