// Builds that must fail: each with a message that says what is wrong and
// where, and with the database file that was there, the open database, its
// figures and the flags exactly as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DatabaseFixtures.h"
#include "interactive/BuildDatabase.h"
#include "database/DatabaseBuilder.h"
#include "base/SafeFile.h"

namespace dtm::testing {
namespace {

// The starting database is built from these three points and the failing builds are mostly fed
// other text, so a build that wrongly went through would show as changed bytes and figures.
const std::vector<LiteralPoint> kGoodSurvey = {{1, 3.2, 1.5, 10}, {2, 97.9, 88, 12}, {3, 50, 40, 11}};
// Three valid points spanning 40 units of easting and 30 of northing, closed by the all-zero
// group. Tests whose fault lies elsewhere use it, so the text itself cannot be the reason for the
// refusal.
const char* kGoodText =
    "1,0,0,5\r\n"
    "2,40,30,6\r\n"
    "3,20,10,7\r\n"
    "0,0,0,0\r\n";

// SetUp builds a database and records it. A test then spoils one thing, builds again and hands the
// outcome to ExpectNothingChanged, which compares against that record.
class BuildFailureTest : public DatabaseTest {
 protected:
  void SetUp() override {
    // A database built and open, as after an earlier build in the session.
    ASSERT_TRUE(Build(kGoodSurvey, "10").ok);
    // The record is taken only after the build above has succeeded, and the platform is reset
    // last, because the later checks expect empty logs and must see just the build under test.
    database = ReadFile(state.DbPath);
    figures = FiguresOf(state);
    files = FileNames(dir);
    ResetPlatform();
  }

  // Every failure leaves all of this alone.
  void ExpectNothingChanged(const Outcome& outcome, const std::string& what) {
    EXPECT_FALSE(outcome.ok) << what;
    EXPECT_FALSE(outcome.message.empty()) << what;
    // The path is spelled out instead of using state.DbPath, because some tests point DbPath
    // elsewhere and the original file must still be intact.
    EXPECT_EQ(ReadFile(dir.File("survey.raf")), database) << what << ": the database file changed";
    EXPECT_EQ(FiguresOf(state), figures) << what;
    // The coordinate file is the tests' own input, so its name is taken out of both sets. Its
    // content is not compared here either.
    std::set<std::string> now = FileNames(dir);
    now.erase("survey.txt");
    std::set<std::string> was = files;
    was.erase("survey.txt");
    EXPECT_EQ(now, was) << what << ": a scratch or temporary file was left behind";
    EXPECT_TRUE(platform.labelLog.empty()) << what << ": labels changed";
  }

  // Each part must occur as an exact, case-sensitive piece of the message. Order does not matter,
  // and a miss is reported without stopping the remaining parts.
  static void ExpectMentions(const Outcome& outcome, const std::vector<std::string>& parts, const std::string& what) {
    for (const std::string& part : parts)
      EXPECT_NE(outcome.message.find(part), std::string::npos)
          << what << ": the message does not mention \"" << part << "\": " << outcome.message;
  }

  // The expected state. A test that deliberately alters the files must update these members before
  // its build, or its own preparation would be reported as a change.
  std::string database;
  Figures figures{};
  std::set<std::string> files;
};

TEST_F(BuildFailureTest, AMissingCoordinateFileIsNamed) {
  state.AsciiPath = dir.File("no-such-survey.txt");
  Outcome outcome = BuildDatabase(state, platform);
  ExpectNothingChanged(outcome, "missing coordinate file");
  ExpectMentions(outcome, {dir.File("no-such-survey.txt")}, "missing coordinate file");
  EXPECT_TRUE(platform.prompts.empty()) << "the prompt came before the input was read";
}

TEST_F(BuildFailureTest, BadCoordinateFilesAreNamedWithTheirLine) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> mentions;
  };
  const std::string file = dir.File("survey.txt");
  std::string twelve;
  // Twelve valid points, from 1,3,1,5 to 12,36,144,5, with extent in both directions. They would
  // make a buildable survey by themselves, so only the bad thirteenth line can cause the refusal.
  for (int i = 1; i <= 12; ++i) twelve += std::to_string(i) + "," + std::to_string(3 * i) + "," + std::to_string(i * i) + ",5\r\n";
  // The numeric cases sit just past a limit. 3000000000 exceeds 2147483647, and -2147483649 is one
  // below the lowest 32-bit value. Eastings of -1.7e308 and 1.7e308 are each finite, but their
  // difference, 3.4e308, is not. The 8660254038.84439 equals sqrt(3) * 5e9 / 1 + 1, for 3 points
  // over 5e9 by 1 units. An extent of 1e300 over 1e-300 gives a ratio of 1e600, hence "more than
  // 1.8E+308".
  const std::vector<Case> cases = {
      {"no terminator", "1,0,0,5\r\n2,40,30,6\r\n3,20,10,7\r\n", {file, "terminating", "3 points"}},
      {"ends inside the terminator", "1,0,0,5\r\n2,40,30,6\r\n0,0", {file, "terminating", "2 points"}},
      {"only the terminator", "0,0,0,0\r\n", {file, "terminating"}},
      {"empty file", "", {file, "terminating"}},
      {"point number beyond 32 bits", "1,0,0,5\r\n3000000000,40,30,6\r\n0,0,0,0\r\n", {"survey.txt", "line 2"}},
      {"negative point number beyond 32 bits", "1,0,0,5\r\n2,40,30,6\r\n-2147483649,1,1,1\r\n0,0,0,0\r\n",
       {"survey.txt", "line 3"}},
      {"an extent beyond a double", "1,-1.7e308,0,5\r\n2,1.7e308,30,6\r\n0,0,0,0\r\n",
       {"overflow", file, "eastings", "-1.7E+308 to 1.7E+308"}},
      {"a northing extent beyond a double", "1,0,-1.7e308,5\r\n2,30,1.7e308,6\r\n0,0,0,0\r\n",
       {"overflow", file, "northings"}},
      // Read as 0, the point number ended the list: 12 points built quietly.
      {"a point number that is not a number", twelve + "l3,40,30,6\r\n14,20,10,7\r\n0,0,0,0\r\n",
       {file + " line 13: the point number \"l3\" is not a number"}},
      {"an easting that is not a number", "1,0,0,5\r\n2,nan,30,6\r\n3,20,10,7\r\n0,0,0,0\r\n",
       {file + " line 2: the easting \"nan\" is not a number"}},
      {"a northing that is not finite", "1,0,0,5\r\n2,40,inf,6\r\n3,20,10,7\r\n0,0,0,0\r\n",
       {file + " line 2: the northing \"inf\" is not a number"}},
      {"an elevation beyond a double", "1,0,0,5\r\n2,40,30,6\r\n3,20,10,1e400\r\n0,0,0,0\r\n",
       {file + " line 3: the elevation \"1e400\" is too large a number"}},
      {"a field of the terminating group", "1,0,0,5\r\n2,40,30,6\r\n0,0,0,end\r\n",
       {file + " line 3: the elevation \"end\" is not a number"}},
      // The estimate of 8660254038.84439 columns does not fit in 32 bits.
      {"a survey too long and narrow for a proposal", "1,0,0,0\r\n2,5e9,1,1\r\n3,1,1,1\r\n0,0,0,0\r\n",
       {file, "too long and narrow", "the proposed number of columns, 8660254038.84439,", "--cell"}},
      {"a survey too tall and narrow for a proposal", "1,0,0,0\r\n2,1,5e9,1\r\n3,1,1,1\r\n0,0,0,0\r\n",
       {file, "the proposed number of rows, 8660254038.84439,"}},
      {"an aspect ratio beyond a double", "1,0,0,0\r\n2,1e300,1e-300,1\r\n3,1,0,1\r\n0,0,0,0\r\n",
       {file, "the proposed number of columns, more than 1.8E+308,"}},
      {"all points on one northing", "1,0,5,5\r\n2,40,5,6\r\n3,20,5,7\r\n0,0,0,0\r\n", {"northing"}},
      {"all points on one easting", "1,7,0,5\r\n2,7,30,6\r\n3,7,10,7\r\n0,0,0,0\r\n", {"easting"}},
      {"a single point", "1,7,3,5\r\n0,0,0,0\r\n", {"one northing"}},
  };
  for (const Case& c : cases) {
    ResetPlatform();
    // An answer is supplied although none should be needed: a build that asks too early then shows
    // up in the prompts check below.
    Outcome outcome = Build(c.text, {"10"});
    ExpectNothingChanged(outcome, c.what);
    ExpectMentions(outcome, c.mentions, c.what);
    EXPECT_TRUE(platform.prompts.empty()) << c.what << ": asked for a cell size of a survey that cannot be built";
  }
}

TEST_F(BuildFailureTest, CellSizesThatCannotBuildAGridAreRefused) {
  struct Case {
    const char* answer;
    std::vector<std::string> mentions;
  };
  // Text after the number, as in "10 m", must not be dropped and the rest taken as 10. 1e400
  // overflows a double and 1e-400 underflows to zero. A cell of 0.0001 means about 400000 by
  // 300000 cells, or 1.2e11, far beyond 2147483647.
  const std::vector<Case> cases = {
      {"abc", {"cell size", "abc"}},
      {"10 m", {"cell size", "10 m"}},
      {"1,5", {"cell size"}},
      {"0", {"cell size", "positive"}},
      {"-0", {"cell size"}},
      {"-5", {"cell size", "positive"}},
      {"1e400", {"cell size"}},
      {"inf", {"cell size"}},
      {"nan", {"cell size"}},
      {"1e-400", {"cell size"}},
      // 40 x 30 survey units: cells this small give more nodes than 32 bits.
      {"0.0001", {"too large", "larger cell size", dir.File("survey.txt")}},
      {"1e-9", {"too large", dir.File("survey.txt")}},
      {"3e9", {"too large"}},
  };
  for (const Case& c : cases) {
    ResetPlatform();
    Outcome outcome = Build(kGoodText, {c.answer});
    ExpectNothingChanged(outcome, c.answer);
    ExpectMentions(outcome, c.mentions, c.answer);
  }
}

TEST_F(BuildFailureTest, ADatabaseInAMissingFolderIsRefusedAndNoFolderIsMade) {
  state.DbPath = dir.File("nowhere/survey.raf");
  Outcome outcome = Build(kGoodText, {"10"});
  ExpectNothingChanged(outcome, "missing folder");
  ExpectMentions(outcome, {dir.File("nowhere"), "does not exist"}, "missing folder");
  EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere")));
}

TEST_F(BuildFailureTest, ADatabasePathThatIsAFolderOrTheSurveyItselfIsRefused) {
  std::filesystem::create_directory(dir.File("folder.raf"));
  // Listed again, so that the folder just created does not count as a leftover.
  files = FileNames(dir);
  state.DbPath = dir.File("folder.raf");
  Outcome outcome = Build(kGoodText, {"10"});
  ExpectNothingChanged(outcome, "a folder");
  ExpectMentions(outcome, {dir.File("folder.raf")}, "a folder");
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder.raf")));

  ResetPlatform();
  state.DbPath = state.AsciiPath;
  outcome = Build(kGoodText, {"10"});
  ExpectNothingChanged(outcome, "the survey itself");
  // Needed separately, since ExpectNothingChanged leaves survey.txt out of its comparison.
  EXPECT_EQ(ReadFile(state.AsciiPath), kGoodText) << "the survey was overwritten";
}

TEST_F(BuildFailureTest, AFolderThatCannotBeWrittenLeavesItsDatabase) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
  const std::string locked = dir.File("locked");
  std::filesystem::create_directory(locked);
  const std::string lockedDb = locked + "/survey.raf";
  // The copy has to be in place before the folder loses its write bits. The file itself stays
  // writable; what 0555 on the folder prevents is creating, renaming or removing entries in it.
  WriteFile(lockedDb, database);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  files = FileNames(dir);

  state.DbPath = lockedDb;
  Outcome outcome = Build(kGoodText, {"10"});
  ExpectNothingChanged(outcome, "unwritable folder");
  ExpectMentions(outcome, {locked}, "unwritable folder");
  EXPECT_EQ(ReadFile(lockedDb), database);
  // Exactly one entry, the database, may remain. ExpectNothingChanged looks at the survey.raf
  // outside this folder, so the copy and its surroundings are checked here.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(locked), std::filesystem::directory_iterator()), 1);
}

TEST_F(BuildFailureTest, ADatabaseItsOwnerMadeReadOnlyIsNotReplacedEvenByRoot) {
  // Without a single write bit the file was made read-only on purpose; root
  // could write it, but must not undo that either.
  for (unsigned mode : {0444u, 0400u, 0555u, 0000u}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    ASSERT_EQ(::chmod(state.DbPath.c_str(), mode), 0);
    ResetPlatform();
    // The mode is put back before the checks, because with mode 0000 an ordinary user could not
    // read the file to compare it.
    Outcome outcome = Build(kGoodText, {"10"});
    ::chmod(state.DbPath.c_str(), 0644);
    ExpectNothingChanged(outcome, "read-only database");
    ExpectMentions(outcome, {state.DbPath, "read-only"}, "read-only database");
  }
  // One write bit is enough, and the replacement keeps the old mode.
  ASSERT_EQ(::chmod(state.DbPath.c_str(), 0640), 0);
  ResetPlatform();
  ASSERT_TRUE(Build(kGoodText, {"10"}).ok);
  struct stat info {};
  ASSERT_EQ(::stat(state.DbPath.c_str(), &info), 0);
  // The mask drops the file type and keeps the permission bits. 0640 differs from the common
  // default of 0644, so a replacement created with default permissions would be noticed.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(BuildFailureTest, AnUnreadableCoordinateFileIsNamed) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
  WriteFile(state.AsciiPath, kGoodText);
  // The file exists but cannot be opened, unlike the missing file tested above.
  ASSERT_EQ(::chmod(state.AsciiPath.c_str(), 0), 0);
  Outcome outcome = BuildDatabase(state, platform);
  ExpectNothingChanged(outcome, "unreadable coordinate file");
  ExpectMentions(outcome, {state.AsciiPath}, "unreadable coordinate file");
}

TEST_F(BuildFailureTest, AWriteThatFailsPartWayLeavesTheOldDatabaseAndNoFileBehind) {
  // 1000 points: the scratch copy is 36000 bytes, the database 72 + 36000,
  // written in that order. Built over a longer file, the old tail follows.
  std::vector<LiteralPoint> points;
  // Eastings run from 0 to 99.9 and northings from 0 to 99.6, both in tenths. Point 1, for
  // instance, lies at 91.9, 4.4 with elevation 1.
  for (int i = 1; i <= 1000; ++i) points.push_back({i, (i * 7919) % 1000 / 10.0, (i * 104729) % 997 / 10.0, 1.0 * i});
  // The three-point database is 72 + 3 * 36 = 180 bytes, so this one has 72180. The new header and
  // body cover 36072 of them, leaving an old tail of 36108 bytes to be carried over.
  const std::string longer = database + std::string(2000 * kRecordSize, 'o');
  WriteFile(dir.File("survey.raf"), longer);
  // The lengthened file is now the one that must survive.
  database = longer;
  const std::string text = CoordinateText(points);
  struct Case {
    const char* what;
    int64_t faultAfter;
  };
  // Offsets count all bytes the build writes, scratch copy first. The body ends after 72072 bytes,
  // so 72071 lets everything through but its last byte, and 72172 fails 100 bytes into the tail.
  const Case cases[] = {
      {"the first write", 0},
      {"inside the scratch copy", 100},
      {"the database header", 36000 + 10},
      {"the database body", 36000 + 72 + 100},
      {"the last byte of the body", 36000 + 72 + 36000 - 1},
      {"the old tail", 36000 + 72 + 36000 + 100},
  };
  for (const Case& c : cases) {
    ResetPlatform();
    WriteFile(state.AsciiPath, text);
    platform.answers = {"5"};
    // Set only after the coordinate file is written, so the byte count applies to the build alone,
    // and switched off with -1 before the checks.
    SetWriteFaultAfterBytes(c.faultAfter);
    Outcome outcome = BuildDatabase(state, platform);
    SetWriteFaultAfterBytes(-1);
    ExpectNothingChanged(outcome, c.what);
    ExpectMentions(outcome, {"cannot write"}, c.what);
  }
  // The same build without the fault goes through, so the cases above
  // failed because of the fault alone.
  ResetPlatform();
  platform.answers = {"5"};
  Outcome outcome = BuildDatabase(state, platform);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(state.PointCount, 1000);
  // The new database is shorter than the old one, yet the file keeps its 72180 bytes because the
  // old tail is preserved.
  EXPECT_EQ(ReadFile(dir.File("survey.raf")).size(), longer.size());
}

}  // namespace
}  // namespace dtm::testing
