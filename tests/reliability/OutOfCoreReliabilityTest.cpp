// Builds and grid runs in bands (--memory far below the survey) under
// faults: killed or interrupted at any moment they leave the older files
// and nothing in their temporary folder that the next run does not sweep
// away; a temporary disk that fills up, or a write that fails anywhere, is
// a clear failure that keeps the older database and DTM byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Isolation.h"
#include "Launch.h"
#include "SurveyText.h"
#include "cli/CliRunner.h"
#include "base/SafeFile.h"
#include "support/TempDir.h"
#include "support/ReliabilityPreamble.h"
#include "support/WorkFolders.h"

namespace dtm::reliability {
namespace {

std::string OutOfCoreCommandText(const std::vector<std::string>& args) {
  std::string text = "dtmgrid";
  for (const std::string& a : args) text += " " + a;
  return text;
}

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (!testing::IsRunRecordBesideItsDtm(entry.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// work/ holds the survey, an older database and DTM; tmp/ is --tmp.
class BandedFaults : public testing::WorkFolders {
 protected:
  void SetUp() override {
    MakeWork(CoordinateText(RollingSurvey(60000, 600, 500, 3)), CoordinateText(RollingSurvey(60, 100, 80, 1)));
  }
  // What the commands write when nothing stops them, from a copy of work/.
  std::string Expected(const std::vector<std::string>& args, const std::string& name) {
    TempDir other;
    std::vector<std::string> there;
    for (const std::string& a : args) {
      std::string b = a;
      if (b.rfind(work() + "/", 0) == 0 && b != Work("S.txt")) b = other.File(b.substr(work().size() + 1));
      there.push_back(b);
    }
    fs::copy_file(Work("site.raf"), other.File("site.raf"));
    fs::copy_file(Work("site.dtm"), other.File("site.dtm"));
    const CliResult r = Dtmgrid(there);
    EXPECT_EQ(r.code, 0) << OutOfCoreCommandText(there) << ": " << r.err;
    return ReadFile(other.File(name));
  }
};

TEST_F(BandedFaults, AKillOrAnInterruptAtAnyMomentLeavesNothingInTheWay) {
  const std::vector<std::string> build = {"build", Work("S.txt"), Work("site.raf"), "--cell", "2",
                                          "--memory", "256K", "--tmp", tmp()};
  const std::vector<std::string> dtm = {"dtm", Work("S.txt"), Work("site.dtm"), "--cell", "2",
                                        "--memory", "256K", "--tmp", tmp()};
  const std::vector<std::string> dtmKeeping = {"dtm", Work("S.txt"), Work("site.dtm"), "--cell", "2", "--db",
                                               Work("site.raf"), "--memory", "256K", "--tmp", tmp()};
  for (const auto* args : {&build, &dtm, &dtmKeeping}) {
    Restore();
    const std::string newRaf = args == &dtm ? oldRaf : Expected(*args, "site.raf");
    const std::string newDtm = args == &build ? oldDtm : Expected(*args, "site.dtm");
    // Kills and interrupts spread over the whole run, from its start to
    // its end, so they land in every phase: the reading, the buckets, the
    // database, the bands of the grid.
    int interrupted = 0;
    for (int signal : {SIGKILL, SIGINT}) {
      // Every 20th look for a kill; interrupts early and then further
      // apart: a quiet machine builds these 60,000 points in some 60 ms
      // (30 looks), and an interrupt at the first look comes before the
      // program has its handler. Each phase still gets one or more, and
      // the run stays well within a minute on two cores under the
      // sanitizers.
      const std::vector<int> waits =
          signal == SIGKILL ? std::vector<int>{0, 20, 40, 60, 80, 100, 120} : std::vector<int>{0, 5, 12, 40, 80, 120};
      for (int wait : waits) {
        SCOPED_TRACE(OutOfCoreCommandText(*args) + ", signal " + std::to_string(signal) + " after " + std::to_string(wait) +
                     " looks");
        Restore();
        Launch l;
        l.args = *args;
        int looks = 0;
        l.watch = [&] { return looks++ == wait ? signal : 0; };
        const Exit e = Start(l);
        ASSERT_FALSE(e.timedOut);
        const std::string raf = ReadFile(Work("site.raf")), dtmText = ReadFile(Work("site.dtm"));
        EXPECT_TRUE(raf == oldRaf || raf == newRaf) << "site.raf is neither the old nor the new database";
        EXPECT_TRUE(dtmText == oldDtm || dtmText == newDtm) << "site.dtm is neither the old nor the new DTM";
        EXPECT_EQ(Listing(work()), (std::vector<std::string>{"S.txt", "site.dtm", "site.raf"}));
        if (signal == SIGINT && e.code == 130) {
          ++interrupted;
          // An interrupted run cleans up after itself.
          EXPECT_TRUE(Listing(tmp()).empty()) << Listing(tmp()).front();
        }
        // A killed dtm cannot remove its own folder; the next run in the
        // same temporary folder does, and leaves nothing itself.
        for (const std::string& name : Listing(tmp())) EXPECT_EQ(name.rfind("dtmgrid-", 0), 0u) << name;
        const CliResult again = Dtmgrid(*args);
        EXPECT_EQ(again.code, 0) << again.err;
        EXPECT_TRUE(Listing(tmp()).empty());
      }
    }
    EXPECT_GT(interrupted, 0) << "no interrupt came before the end of " << OutOfCoreCommandText(*args);
  }
}

TEST_F(BandedFaults, AWriteThatFailsAnywhereIsAClearFailureThatKeepsTheOlderFiles) {
  // 60002 points: the buckets take 36 bytes a point, the database as much
  // again and its header; the DTM some 680 kB after them.
  const int64_t points = 60002 * 36, built = 2 * points + 72;
  const std::vector<int64_t> inTheBuild = {0, 1000, points / 2, points - 1, points + 100, 2 * points - 1, built - 1};
  std::vector<int64_t> inTheDtm = inTheBuild;
  inTheDtm.insert(inTheDtm.end(), {built + 100, built + 300000});
  struct Case {
    std::vector<std::string> args;
    std::vector<int64_t> faults;
  };
  const std::vector<Case> cases = {
      {{"build", Work("S.txt"), Work("site.raf"), "--cell", "2", "--memory", "256K", "--tmp", tmp()}, inTheBuild},
      {{"dtm", Work("S.txt"), Work("site.dtm"), "--cell", "2", "--memory", "256K", "--tmp", tmp()}, inTheDtm},
      {{"dtm", Work("S.txt"), Work("site.dtm"), "--cell", "2", "--db", Work("new.raf"), "--memory", "256K", "--tmp",
        tmp()},
       inTheDtm},
  };
  for (const Case& c : cases) {
    for (int64_t fault : c.faults) {
      SCOPED_TRACE(OutOfCoreCommandText(c.args) + ": writes fail after " + std::to_string(fault) + " bytes");
      Restore();
      fs::remove(Work("new.raf"));
      SetWriteFaultAfterBytes(fault);
      const CliResult call = Dtmgrid(c.args);
      SetWriteFaultAfterBytes(-1);
      EXPECT_EQ(call.code, 1) << call.err;
      EXPECT_NE(call.err.find("No space left on device"), std::string::npos) << call.err;
      EXPECT_EQ(ReadFile(Work("site.raf")), oldRaf);
      EXPECT_EQ(ReadFile(Work("site.dtm")), oldDtm);
      // dtm --db keeps the database it was asked to keep once it is built.
      if (fs::exists(Work("new.raf"))) {
        EXPECT_GE(fault, built);
      }
      EXPECT_TRUE(Listing(tmp()).empty());
    }
  }
}

TEST_F(BandedFaults, ATemporaryDiskThatFillsUpIsAClearFailureAndTheOldDatabaseStays) {
  const std::string disk = dir.File("disk");
  fs::create_directory(disk);
  // The buckets of 60002 points take 2.2 MB: a disk of 1 MB holds part of
  // them. The database goes to work/, outside it.
  const ChildResult result = RunWithSmallDisk(disk, 1 << 20, [&] {
    Expectations expect;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"build", Work("S.txt"), Work("site.raf"), "--cell", "2", "--memory", "256K", "--tmp", disk},
             {"dtm", Work("S.txt"), Work("site.dtm"), "--cell", "2", "--db", Work("site.raf"), "--memory", "256K",
              "--tmp", disk},
             {"dtm", "-", Work("site.dtm"), "--cell", "2", "--memory", "256K", "--tmp", disk}}) {
      Restore();
      const std::string what = OutOfCoreCommandText(args) + ": ";
      CliResult call = args[1] == "-" ? testing::RunDtmgrid(testing::CliMode::Binary, args, ReadFile(Work("S.txt")))
                                      : Dtmgrid(args);
      expect(call.code == 1, what + "exit code " + std::to_string(call.code) + ": " + call.err);
      expect(call.err.find("No space left on device") != std::string::npos, what + "no word of the full disk: " + call.err);
      expect(ReadFile(Work("site.raf")) == oldRaf, what + "the old database changed");
      expect(ReadFile(Work("site.dtm")) == oldDtm, what + "the old DTM changed");
      expect(Listing(disk).empty(), what + "something was left on the temporary disk");
    }
    // In memory, the same build never touches the temporary disk.
    Restore();
    const CliResult fits = Dtmgrid({"build", Work("S.txt"), Work("site.raf"), "--cell", "2", "--tmp", disk});
    expect(fits.code == 0, "the build in memory fails: " + fits.err);
    return expect.Text();
  });
  if (!result.skipped.empty()) GTEST_SKIP() << result.skipped;
  EXPECT_EQ(result.problems, "");
}

}  // namespace
}  // namespace dtm::reliability
