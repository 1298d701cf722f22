// Faults from outside: folders that may not be written, paths that are
// folders, files that may not be read, a disk that fills up, and a write
// that fails anywhere in the file layer. Whatever happens, the command line
// says what went wrong and exits with 1, and the database and DTM file that
// were there before are still there, byte for byte, with no scratch or
// temporary file beside them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Isolation.h"
#include "interactive/BuildDatabase.h"
#include "interactive/OpenDatabase.h"
#include "SurveyText.h"
#include "cli/CliRunner.h"
#include "database/DatabaseBuilder.h"
#include "database/DatabaseOpening.h"
#include "database/PointDatabase.h"
#include "interactive/CreateGrid.h"
#include "interactive/ProgramState.h"
#include "base/SafeFile.h"
#include "support/ScriptedPlatform.h"
#include "support/TempDir.h"
#include "support/ReliabilityPreamble.h"
#include "support/ScopedEnv.h"

namespace dtm::reliability {
namespace {

// Resets the injected write fault however the test ends.
struct WriteFault {
  explicit WriteFault(int64_t bytes) { SetWriteFaultAfterBytes(bytes); }
  ~WriteFault() { SetWriteFaultAfterBytes(-1); }
};

std::string FaultCommandText(const std::vector<std::string>& args) {
  std::string text = "dtmgrid";
  for (const std::string& a : args) text += " " + a;
  return text;
}

// What every failed command must show: exit code 1 and a message that
// names the problem.
std::string FailedClearly(const CliResult& call, const std::string& mention) {
  Expectations expect;
  expect(call.code == 1, "exit code " + std::to_string(call.code) + ", not 1; stderr: " + call.err);
  expect(call.err.rfind("dtmgrid: ", 0) == 0, "the message does not start with \"dtmgrid: \": " + call.err);
  expect(call.err.find(mention) != std::string::npos, "the message does not say \"" + mention + "\": " + call.err);
  expect(call.out.empty(), "a failed command printed a summary: " + call.out);
  return expect.Text();
}

// A folder with an earlier survey, its database and its DTM file, as a user
// has them before a command fails: site.raf (60 points, cell size 10) and
// site.dtm, plus a second, larger survey new.txt to build over them.
class FaultFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir.File("old.txt"), CoordinateText(RollingSurvey(60, 100, 80, 1)));
    WriteFile(dir.File("new.txt"), CoordinateText(RollingSurvey(1500, 300, 200, 2)));
    ASSERT_EQ(Dtmgrid({"build", dir.File("old.txt"), dir.File("site.raf"), "--cell", "10"}).code, 0);
    ASSERT_EQ(Dtmgrid({"grid", dir.File("site.raf"), dir.File("site.dtm")}).code, 0);
  }
  TempDir dir;
};

// ------------------------------------------------------------ permissions

TEST_F(FaultFolder, ADtmFileInAReadOnlyFolderIsNotReplaced) {
  if (!UnprivilegedChildPossible()) GTEST_SKIP() << "no unprivileged user to run as, so permissions do not bite";
  fs::create_directory(dir.File("ro"));
  fs::copy_file(dir.File("site.dtm"), dir.File("ro/site.dtm"));
  // The DTM file itself may be written; only its folder may not, so the
  // replacement has nowhere to go.
  for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) GiveToUnprivileged(entry.path().string());
  GiveToUnprivileged(dir.Path().string());
  ASSERT_EQ(::chmod(dir.File("ro").c_str(), 0555), 0);
  auto before = Snapshot(dir.Path().string());

  ChildResult result = RunUnprivileged([&] {
    Expectations expect;
    // The folder must be reachable and the permission must bite, or the
    // cases would fail for another reason or not at all.
    if (::access(dir.File("site.raf").c_str(), R_OK) != 0 || ::access(dir.File("ro").c_str(), W_OK) == 0)
      return std::string("SKIP");
    ::setenv("TMPDIR", dir.File("tmp").c_str(), 1);
    fs::create_directory(dir.File("tmp"));
    struct Case {
      std::vector<std::string> args;
    };
    std::vector<Case> cases{
        {{"grid", dir.File("site.raf"), dir.File("ro/site.dtm")}},
        {{"grid", dir.File("site.raf"), dir.File("ro/new.dtm")}},
        {{"dtm", dir.File("new.txt"), dir.File("ro/site.dtm"), "--cell", "10"}},
    };
    for (const Case& c : cases) {
      CliResult call = Dtmgrid(c.args);
      std::string problem = FailedClearly(call, "Permission denied");
      expect(problem.empty(), FaultCommandText(c.args) + ": " + problem);
    }
    expect(fs::is_empty(dir.File("tmp")), "the temporary database of dtm was left behind");
    fs::remove(dir.File("tmp"));
    return expect.Text();
  });
  if (result.problems == "SKIP")
    GTEST_SKIP() << "the test folder is out of the unprivileged user's reach, or it may write a read-only folder";
  if (!result.skipped.empty()) GTEST_SKIP() << result.skipped;
  EXPECT_EQ(result.problems, "");
  EXPECT_EQ(Differences(before, Snapshot(dir.Path().string())), "");
}

TEST_F(FaultFolder, AnUnreadableCoordinateFileOrDatabaseChangesNothing) {
  if (!UnprivilegedChildPossible()) GTEST_SKIP() << "no unprivileged user to run as, so permissions do not bite";
  for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) GiveToUnprivileged(entry.path().string());
  GiveToUnprivileged(dir.Path().string());
  fs::copy_file(dir.File("site.raf"), dir.File("locked.raf"));
  GiveToUnprivileged(dir.File("locked.raf"));
  ASSERT_EQ(::chmod(dir.File("new.txt").c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir.File("locked.raf").c_str(), 0), 0);
  auto before = Snapshot(dir.Path().string());

  ChildResult result = RunUnprivileged([&] {
    Expectations expect;
    if (::access(dir.File("site.raf").c_str(), W_OK) != 0 || ::access(dir.File("new.txt").c_str(), R_OK) == 0)
      return std::string("SKIP");
    struct Case {
      std::vector<std::string> args;
    };
    std::vector<Case> cases{
        {{"build", dir.File("new.txt"), dir.File("site.raf"), "--cell", "10"}},
        {{"dtm", dir.File("new.txt"), dir.File("site.dtm"), "--cell", "10", "--db", dir.File("site.raf")}},
        {{"info", dir.File("locked.raf")}},
        {{"grid", dir.File("locked.raf"), dir.File("site.dtm")}},
    };
    for (const Case& c : cases) {
      std::string problem = FailedClearly(Dtmgrid(c.args), "Permission denied");
      expect(problem.empty(), FaultCommandText(c.args) + ": " + problem);
    }
    // The engine itself, as the desktop program calls it, with a database
    // open: the failed build leaves that database open and its figures.
    ProgramState state;
    state.LoadDefaults();
    state.DbPath = dir.File("site.raf");
    state.Flags.Raise(ReadyFlags::kDbChosen);
    testing::ScriptedPlatform platform;
    expect(OpenDatabase(state, platform).ok, "the earlier database does not open");
    auto open = state.Database;
    int32_t points = state.PointCount;
    state.AsciiPath = dir.File("new.txt");
    state.Flags.Raise(ReadyFlags::kAsciiChosen);
    platform.answers.push_back("10");
    Outcome built = BuildDatabase(state, platform);
    expect(!built.ok && built.message.find("Permission denied") != std::string::npos &&
               built.message.find("new.txt") != std::string::npos,
           "the build said: " + built.message);
    expect(state.Database == open && state.PointCount == points && state.Flags.DbLoaded(),
           "the failed build did not leave the open database as it was");
    return expect.Text();
  });
  if (result.problems == "SKIP")
    GTEST_SKIP() << "the test folder is out of the unprivileged user's reach, or it may read a file without "
                    "read permission";
  if (!result.skipped.empty()) GTEST_SKIP() << result.skipped;
  EXPECT_EQ(result.problems, "");
  EXPECT_EQ(Differences(before, Snapshot(dir.Path().string())), "");
}

// -------------------------------------------------------- paths that are folders

TEST_F(FaultFolder, APathThatIsAFolderIsRefusedWithAMessage) {
  fs::create_directory(dir.File("db.raf"));
  fs::create_directory(dir.File("out.dtm"));
  auto before = Snapshot(dir.Path().string());
  struct Case {
    std::vector<std::string> args;
    const char* mention;
  };
  const std::vector<Case> cases{
      {{"build", dir.File("new.txt"), dir.File("db.raf"), "--cell", "10"}, "folder"},
      {{"info", dir.File("db.raf")}, "folder"},
      {{"grid", dir.File("db.raf"), dir.File("site.dtm")}, "folder"},
      {{"dtm", dir.File("new.txt"), dir.File("site.dtm"), "--cell", "10", "--db", dir.File("db.raf")}, "folder"},
      {{"grid", dir.File("site.raf"), dir.File("out.dtm")}, "folder"},
      {{"dtm", dir.File("new.txt"), dir.File("out.dtm"), "--cell", "10"}, "folder"},
      {{"build", dir.Path().string(), dir.File("site.raf"), "--cell", "10"}, "folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FaultCommandText(c.args));
    EXPECT_EQ(FailedClearly(Dtmgrid(c.args), c.mention), "");
    EXPECT_EQ(Differences(before, Snapshot(dir.Path().string())), "");
  }
}

// ------------------------------------------------------- a disk that fills up

// Fills the file system of `folder` until `room` bytes are left, with one
// file that `Free` removes again.
bool FillDisk(const std::string& filler, uint64_t room) {
  struct statvfs fsInfo {};
  if (::statvfs(fs::path(filler).parent_path().c_str(), &fsInfo) != 0) return false;
  uint64_t free = static_cast<uint64_t>(fsInfo.f_bavail) * fsInfo.f_frsize;
  if (free < room) return false;
  std::ofstream out(filler, std::ios::binary);
  std::string block(4096, 'F');
  for (uint64_t left = free - room; left > 0;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  out.close();
  return static_cast<bool>(out);
}

TEST_F(FaultFolder, ADiskThatFillsUpWhileTheDatabaseOrTheDtmIsWrittenKeepsTheEarlierFiles) {
  const std::string disk = dir.File("disk");
  fs::create_directory(disk);
  // A grid of 301 x 201 nodes makes a DTM of some 400 kB; its database
  // (1500 points, 54 kB) lives outside the disk.
  ASSERT_EQ(Dtmgrid({"build", dir.File("new.txt"), dir.File("big.raf"), "--cell", "1"}).code, 0);
  const uint64_t kDisk = 1024 * 1024;

  ChildResult result = RunWithSmallDisk(disk, kDisk, [&] {
    Expectations expect;
    const std::string db = disk + "/site.raf", dtm = disk + "/site.dtm", filler = dir.File("disk/filler");
    fs::copy_file(dir.File("site.raf"), db);
    fs::copy_file(dir.File("site.dtm"), dtm);
    // Room for nothing, for part of the scratch copy, and for the scratch
    // copy but not the database beside it (both are 54 kB).
    struct Case {
      uint64_t room;
      std::vector<std::string> args;
    };
    const std::vector<Case> cases{
        {0, {"build", dir.File("new.txt"), db, "--cell", "10"}},
        {16 * 1024, {"build", dir.File("new.txt"), db, "--cell", "10"}},
        {80 * 1024, {"build", dir.File("new.txt"), db, "--cell", "10"}},
        {80 * 1024, {"dtm", dir.File("new.txt"), dtm, "--cell", "10", "--db", db}},
        {0, {"grid", dir.File("big.raf"), dtm}},
        {64 * 1024, {"grid", dir.File("big.raf"), dtm}},
        {64 * 1024, {"grid", dir.File("big.raf"), disk + "/new.dtm"}},
    };
    for (const Case& c : cases) {
      const std::string what = FaultCommandText(c.args) + " with " + std::to_string(c.room) + " bytes free: ";
      auto before = Snapshot(disk);
      if (!expect(FillDisk(filler, c.room), what + "cannot fill the disk")) continue;
      CliResult call = Dtmgrid(c.args);
      fs::remove(filler);
      std::string problem = FailedClearly(call, "No space left on device");
      expect(problem.empty(), what + problem);
      expect(Differences(before, Snapshot(disk)).empty(), what + Differences(before, Snapshot(disk)));
    }
    // With room enough, the same commands work on this disk.
    CliResult build = Dtmgrid({"build", dir.File("new.txt"), db, "--cell", "10"});
    expect(build.code == 0, "the build fails on an empty disk: " + build.err);
    CliResult grid = Dtmgrid({"grid", dir.File("big.raf"), dtm});
    expect(grid.code == 0, "the grid run fails on an empty disk: " + grid.err);
    expect(CheckDtmLayout(ReadFile(dtm), 140, 160).empty(), "the DTM on the disk: " + CheckDtmLayout(ReadFile(dtm), 140, 160));
    return expect.Text();
  });
  if (!result.skipped.empty()) GTEST_SKIP() << result.skipped;
  EXPECT_EQ(result.problems, "");
}

// ---------------------------------------------- an injected failure anywhere

TEST_F(FaultFolder, AWriteThatFailsAnywhereLeavesTheEarlierFilesAsTheyWere) {
  // Every write of the file layer fails once a given number of bytes has
  // been written, as on a disk that fills up at that point. A build writes
  // the scratch copy and the database, a grid run the DTM file, dtm the
  // DTM file alone (its database held in memory only), or all three with
  // --db. Below each
  // command's total the command fails cleanly; at the total it works.
  const int64_t points = 1502;          // RollingSurvey adds two corners
  const int64_t scratch = points * 36;  // the scratch copy: records 3 on
  const int64_t database = (points + 2) * 36;
  int64_t dtmBytes = 0, gridBytes = 0;
  {
    TempDir trial;
    ASSERT_EQ(Dtmgrid({"dtm", dir.File("new.txt"), trial.File("site.dtm"), "--cell", "10"}).code, 0);
    // The DTM and its run record.
    dtmBytes = static_cast<int64_t>(fs::file_size(trial.File("site.dtm")) + fs::file_size(trial.File("site.dtm.run")));
    ASSERT_EQ(Dtmgrid({"grid", dir.File("site.raf"), trial.File("old.dtm"), "--exponent", "3"}).code, 0);
    gridBytes = static_cast<int64_t>(fs::file_size(trial.File("old.dtm")) + fs::file_size(trial.File("old.dtm.run")));
  }
  fs::create_directory(dir.File("tmp"));
  testing::ScopedEnv tmpdir("TMPDIR", dir.File("tmp"));
  struct Case {
    std::vector<std::string> args;
    int64_t clean;  // a failure before this many bytes leaves every file as it was
    int64_t needs;  // the bytes the whole command writes
  };
  // dtm --db keeps the database it was asked to keep as soon as the build
  // is complete, so only a failure during the build leaves the older one.
  const std::vector<Case> cases{
      {{"grid", dir.File("site.raf"), dir.File("site.dtm"), "--exponent", "3"}, gridBytes, gridBytes},
      {{"dtm", dir.File("new.txt"), dir.File("site.dtm"), "--cell", "10"}, dtmBytes, dtmBytes},
      {{"build", dir.File("new.txt"), dir.File("site.raf"), "--cell", "10"}, scratch + database, scratch + database},
      // Its run record names the database kept, a line or two more.
      {{"dtm", dir.File("new.txt"), dir.File("site.dtm"), "--cell", "10", "--db", dir.File("site.raf")},
       scratch + database, scratch + database + dtmBytes + 1024},
  };
  for (const Case& c : cases) {
    const auto before = Snapshot(dir.Path().string());
    std::vector<int64_t> faults{0, 1, 35, 36, 4096, c.clean / 2, c.clean - 1};
    if (c.clean > scratch) faults.insert(faults.end(), {scratch - 1, scratch, scratch + 71, scratch + 72});
    for (int64_t fault : faults) {
      if (fault >= c.clean) continue;
      SCOPED_TRACE(FaultCommandText(c.args) + ": writes fail after " + std::to_string(fault) + " of " +
                   std::to_string(c.needs) + " bytes");
      CliResult call;
      {
        WriteFault injected(fault);
        call = Dtmgrid(c.args);
      }
      EXPECT_EQ(FailedClearly(call, "No space left on device"), "");
      EXPECT_EQ(Differences(before, Snapshot(dir.Path().string())), "");
    }
    // With room for every byte it works (and the next case starts from
    // what it wrote).
    CliResult call;
    {
      WriteFault injected(c.needs);
      call = Dtmgrid(c.args);
    }
    EXPECT_EQ(call.code, 0) << FaultCommandText(c.args) << ": " << call.err;
  }
  EXPECT_TRUE(fs::is_empty(dir.File("tmp"))) << "dtm left its temporary database behind";
}

TEST_F(FaultFolder, AFailedWriteWhileADatabaseIsOpenKeepsItOpenAndUsable) {
  // As the desktop program runs it: a database open, then a build that
  // fails writing, then a grid run that fails writing; the open database
  // still serves a grid run afterwards.
  ProgramState state;
  state.LoadDefaults();
  state.DbPath = dir.File("site.raf");
  state.Flags.Raise(ReadyFlags::kDbChosen);
  testing::ScriptedPlatform platform;
  ASSERT_TRUE(OpenDatabase(state, platform).ok);
  auto open = state.Database;
  const double xmax = state.Xmax;
  const auto before = Snapshot(dir.Path().string());

  state.AsciiPath = dir.File("new.txt");
  state.Flags.Raise(ReadyFlags::kAsciiChosen);
  platform.answers.push_back("10");
  {
    WriteFault injected(40000);
    Outcome built = BuildDatabase(state, platform);
    EXPECT_FALSE(built.ok);
    EXPECT_NE(built.message.find("No space left on device"), std::string::npos) << built.message;
  }
  EXPECT_EQ(state.Database, open);
  EXPECT_EQ(state.Xmax, xmax);
  state.DtmPath = dir.File("site.dtm");
  state.Flags.Raise(ReadyFlags::kDtmChosen);
  {
    WriteFault injected(10);
    Outcome run = CreateGrid(state, platform);
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.message.find("is unchanged"), std::string::npos) << run.message;
  }
  EXPECT_EQ(Differences(before, Snapshot(dir.Path().string())), "");

  Outcome run = CreateGrid(state, platform);
  ASSERT_TRUE(run.ok) << run.message;
  EXPECT_EQ(ReadFile(dir.File("site.dtm")), before.at("site.dtm")) << "the same database gives the same DTM";
}

}  // namespace
}  // namespace dtm::reliability
