// Temporary and scratch files: a run killed at any moment leaves nothing
// that blocks or dirties the next one, two builds in one folder never meet,
// the names a killed run may leave are swept by the next run and nothing
// else is, and every output path is judged before the first byte is written:
// read-only files (root included), folders, and links that somebody else
// planted in a sticky folder such as /tmp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Isolation.h"
#include "SurveyText.h"
#include "cli/CliRunner.h"
#include "base/SafeFile.h"
#include "support/TempDir.h"
#include "support/ReliabilityPreamble.h"
#include "support/ScopedEnv.h"
#include "support/WorkFolders.h"

extern char** environ;

namespace dtm::reliability {
namespace {

const char* const kNamedVariable = "DTMGRID_NAMED_TEMP_FILES";

// ------------------------------------------------------------ helpers

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (!testing::IsRunRecordBesideItsDtm(entry.path())) names.insert(entry.path().filename().string());
  return names;
}

std::string Listed(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return "{" + text + "}";
}

std::string Joined(const std::vector<std::string>& args) {
  std::string text = "dtmgrid";
  for (const std::string& a : args) text += " " + a;
  return text;
}

// Sets or clears one environment variable for the life of the object.
using testing::ScopedEnv;

// The two ways temporary files are made: nameless where the file system
// allows it (this machine's), and named as on one that does not.
struct Naming {
  const char* what;
  bool named;
};
const Naming kNamings[] = {{"nameless", false}, {"named", true}};

// ------------------------------------------------------------ the real binary

// dtmgrid started as a process of its own, which a test may kill.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& tmpdir, bool named) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (entry.rfind("TMPDIR=", 0) == 0 || entry.rfind(std::string(kNamedVariable) + "=", 0) == 0) continue;
      env.push_back(entry);
    }
    env.push_back("TMPDIR=" + tmpdir);
    if (named) env.push_back(std::string(kNamedVariable) + "=1");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string binary = DTM_BINARY_DIR "/bin/dtmgrid";
    std::vector<std::string> copies(args);
    std::vector<char*> argv{binary.data()};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    errPath_ = io_.File("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, io_.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }

  // The files the process has open, as /proc names them: a nameless file
  // shows as "FOLDER/#INODE (deleted)".
  std::vector<std::string> OpenFiles() const {
    std::vector<std::string> files;
    std::string folder = "/proc/" + std::to_string(pid_) + "/fd";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::error_code readError;
      fs::path target = fs::read_symlink(entry.path(), readError);
      if (!readError) files.push_back(target.string());
    }
    return files;
  }

  // Waits until `moment` holds for the open files, or the process ends;
  // then kills it. A kill that comes after the end is fine: the next run
  // must be clean either way.
  void KillWhen(const std::function<bool(const std::vector<std::string>&)>& moment) {
    for (;;) {
      int status = 0;
      pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        ended_ = true;
        status_ = status;
        return;
      }
      if (moment(OpenFiles())) break;
      ::usleep(100);  // leaves a small machine's cores to the program
    }
    ::kill(pid_, SIGKILL);
    Wait();
  }

  // The exit code, or 128 + the signal.
  int Wait() {
    if (!ended_) {
      while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      ended_ = true;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }
  std::string Err() const {
    std::error_code ec;
    return fs::exists(errPath_, ec) ? ReadFile(errPath_) : "";
  }

 private:
  TempDir io_;
  std::string errPath_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

// How many temporary files under `folderPrefix` the process has open:
// nameless ones, and the named replacements of a file system without them.
int TempFilesUnder(const std::vector<std::string>& open, const std::string& folderPrefix) {
  int count = 0;
  for (const std::string& f : open) {
    if (f.rfind(folderPrefix, 0) != 0) continue;
    const std::string deleted = " (deleted)";
    bool nameless = f.size() > deleted.size() && f.compare(f.size() - deleted.size(), deleted.size(), deleted) == 0;
    if (nameless || f.find(".tmp-") != std::string::npos) ++count;
  }
  return count;
}

// ------------------------------------------------------------ killed runs

// The folders of a kill test: work/ holds the survey and the files the
// command writes, with older versions of them; tmp/ is the command's TMPDIR.
class KilledRunTest : public testing::WorkFolders {
 protected:
  void SetUp() override {
    fs::create_directories(reference());
    // A survey of two hundred thousand points: a build of well under a
    // second and a grid of some 90 000 nodes. The older database and DTM
    // come from a small survey, so that they differ from the new ones.
    MakeWork(CoordinateText(RollingSurvey(200000, 1000, 800, 7)), CoordinateText(RollingSurvey(60, 100, 80, 1)));
  }

  std::string reference() const { return dir.File("reference"); }

  // What the command leaves when nothing stops it: site.raf and site.dtm,
  // written or not, by name.
  std::map<std::string, std::string> Reference(const std::vector<std::string>& args) {
    auto known = references_.find(Joined(args));
    if (known != references_.end()) return known->second;
    for (const std::string& name : Names(reference())) fs::remove_all(reference() + "/" + name);
    fs::copy_file(Work("site.raf"), reference() + "/site.raf");
    fs::copy_file(Work("site.dtm"), reference() + "/site.dtm");
    std::vector<std::string> there;
    for (const std::string& a : args) {
      std::string b = a;
      if (b.rfind(work() + "/", 0) == 0 && b != Work("S.txt")) b = reference() + b.substr(work().size());
      there.push_back(b);
    }
    fs::create_directories(dir.File("reftmp"));
    ScopedEnv tmpdir("TMPDIR", dir.File("reftmp"));
    CliResult call = Dtmgrid(there);
    EXPECT_EQ(call.code, 0) << Joined(there) << ": " << call.err;
    return references_[Joined(args)] = {{"site.raf", ReadFile(reference() + "/site.raf")},
                                        {"site.dtm", ReadFile(reference() + "/site.dtm")}};
  }

 private:
  std::map<std::string, std::map<std::string, std::string>> references_;
};

TEST_F(KilledRunTest, AKillAtAnyMomentLeavesNothingInTheWayOfTheNextRun) {
  using Moment = std::function<bool(const std::vector<std::string>&)>;
  const std::string workFiles = work() + "/";
  const std::string tmpFolders = tmp() + "/dtmgrid-";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Moment moment;
  };
  const std::vector<std::string> build = {"build", Work("S.txt"), Work("site.raf"), "--cell", "3"};
  const std::vector<std::string> dtm = {"dtm", Work("S.txt"), Work("site.dtm"), "--cell", "3"};
  const std::vector<std::string> dtmKeeping = {"dtm",  Work("S.txt"), Work("site.dtm"), "--cell",
                                               "3",    "--db",        Work("site.raf")};
  const std::vector<Case> cases = {
      {"build, at once", build, [](const auto&) { return true; }},
      {"build, while the scratch copy is written", build,
       [&](const auto& open) { return TempFilesUnder(open, workFiles) >= 1; }},
      {"build, while the database is written", build,
       [&](const auto& open) { return TempFilesUnder(open, workFiles) >= 2; }},
      {"dtm, at once", dtm, [](const auto&) { return true; }},
      {"dtm, while its temporary database is built", dtm,
       [&](const auto& open) { return TempFilesUnder(open, tmpFolders) >= 2; }},
      {"dtm, while the DTM is written", dtm, [&](const auto& open) { return TempFilesUnder(open, workFiles) >= 1; }},
      {"dtm --db, while the database is written", dtmKeeping,
       [&](const auto& open) { return TempFilesUnder(open, workFiles) >= 2; }},
      // The kept database waits, complete, for the DTM, and is read where it
      // waits: twice open, beside the DTM being written.
      {"dtm --db, while the DTM is written", dtmKeeping,
       [&](const auto& open) { return TempFilesUnder(open, workFiles) >= 3; }},
  };
  for (const Naming& naming : kNamings) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + naming.what + " temporary files");
      // Every case starts from the older files.
      WriteFile(Work("site.raf"), oldRaf);
      WriteFile(Work("site.dtm"), oldDtm);
      const auto expected = Reference(c.args);
      {
        Child child(c.args, tmp(), naming.named);
        ASSERT_TRUE(child.Started());
        child.KillWhen(c.moment);
      }
      // Each file is either the older one or the complete new one, never
      // anything between; a name left over can only be a replacement that
      // was complete (killed between its link and its rename) or, with
      // named temporary files, one being written.
      for (const auto& [name, old] : {std::pair<std::string, std::string>{"site.raf", oldRaf}, {"site.dtm", oldDtm}}) {
        std::string now = ReadFile(Work(name));
        EXPECT_TRUE(now == old || now == expected.at(name)) << name << " is neither the old nor the new file";
      }
      for (const std::string& name : Names(work())) {
        if (name == "S.txt" || name == "site.raf" || name == "site.dtm") continue;
        EXPECT_TRUE(name.rfind("site.raf.tmp-", 0) == 0 || name.rfind("site.dtm.tmp-", 0) == 0) << name << " appeared";
        if (!naming.named) {
          EXPECT_EQ(ReadFile(Work(name)), expected.at(name.substr(0, 8))) << name << " is a partial file";
        }
      }

      // The same command again goes through and leaves only its files.
      Child rerun(c.args, tmp(), naming.named);
      ASSERT_TRUE(rerun.Started());
      EXPECT_EQ(rerun.Wait(), 0) << rerun.Err();
      EXPECT_EQ(Names(work()), (std::set<std::string>{"S.txt", "site.raf", "site.dtm"})) << Listed(Names(work()));
      EXPECT_EQ(Names(tmp()), std::set<std::string>{}) << "left in TMPDIR: " << Listed(Names(tmp()));
      for (const auto& [name, bytes] : expected)
        EXPECT_EQ(ReadFile(Work(name)), bytes) << name << " differs from an uninterrupted run's";
    }
  }
}

TEST_F(KilledRunTest, TwoBuildsInOneFolderNeverMeet) {
  // survey.v1.raf and survey.v2.raf share everything up to their first dot,
  // which once gave them one scratch file and failed one of the builds.
  WriteFile(Work("T.txt"), CoordinateText(RollingSurvey(200000, 900, 700, 8)));
  std::map<std::string, std::string> expected;
  for (const auto& [survey, db] : {std::pair<std::string, std::string>{"S.txt", "survey.v1.raf"}, {"T.txt", "survey.v2.raf"}}) {
    ASSERT_EQ(Dtmgrid({"build", Work(survey), reference() + "/" + db, "--cell", "3"}).code, 0);
    expected[db] = ReadFile(reference() + "/" + db);
  }
  ASSERT_NE(expected["survey.v1.raf"], expected["survey.v2.raf"]);
  fs::remove(Work("site.raf"));
  fs::remove(Work("site.dtm"));
  fs::remove(Work("site.dtm.run"));
  for (const Naming& naming : kNamings) {
    SCOPED_TRACE(std::string(naming.what) + " temporary files");
    for (int round = 0; round < 3; ++round) {
      Child first({"build", Work("S.txt"), Work("survey.v1.raf"), "--cell", "3"}, tmp(), naming.named);
      Child second({"build", Work("T.txt"), Work("survey.v2.raf"), "--cell", "3"}, tmp(), naming.named);
      ASSERT_TRUE(first.Started() && second.Started());
      EXPECT_EQ(first.Wait(), 0) << first.Err();
      EXPECT_EQ(second.Wait(), 0) << second.Err();
      for (const auto& [db, bytes] : expected) EXPECT_EQ(ReadFile(Work(db)), bytes) << db;
      EXPECT_EQ(Names(work()), (std::set<std::string>{"S.txt", "T.txt", "survey.v1.raf", "survey.v2.raf"}))
          << Listed(Names(work()));
    }
  }
}

// ------------------------------------------------------------ stale names

// A file that a live run holds: open and locked, as the program holds its
// temporary files.
class Held {
 public:
  explicit Held(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~Held() {
    if (fd_ >= 0) ::close(fd_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  int fd_;
};

bool Root() { return ::geteuid() == 0; }

TEST(StaleTemporaries, OnlyWhatAKilledRunOfThisUserLeftIsRemoved) {
  TempDir dir;
  const std::string work = dir.File("work"), tmp = dir.File("tmp");
  fs::create_directories(work);
  fs::create_directories(tmp);
  WriteFile(dir.File("S.txt"), CoordinateText(RollingSurvey(300, 100, 80, 3)));
  ASSERT_EQ(Dtmgrid({"build", dir.File("S.txt"), dir.File("site.raf"), "--cell", "10"}).code, 0);

  // What the next replacement of site.dtm or build of site.raf meets in
  // the folder; `stale` says whether it is what a killed run left. Only
  // names whose check letters fit are ours: the older six-letter shape, a
  // name a person chose and a check that does not fit are somebody else's.
  struct Entry {
    std::string name;
    enum { File, HeldFile, OtherUsers, TwoNames, Link, Folder } kind;
    bool stale;
  };
  const std::string ours = TemporaryName("site.dtm.tmp-");
  std::string wrongCheck = ours;
  wrongCheck.back() = wrongCheck.back() == 'A' ? 'B' : 'A';
  const std::vector<Entry> entries = {
      {ours, Entry::File, true},
      {TemporaryName("site.raf.tmp-"), Entry::File, true},
      {TemporaryName("site.raf.scr-"), Entry::File, true},
      {TemporaryName("site.dtm.tmp-"), Entry::HeldFile, false},
      {TemporaryName("site.dtm.tmp-"), Entry::OtherUsers, false},
      {TemporaryName("site.dtm.tmp-"), Entry::TwoNames, false},
      {TemporaryName("site.dtm.tmp-"), Entry::Link, false},
      {TemporaryName("site.dtm.tmp-"), Entry::Folder, false},
      {wrongCheck, Entry::File, false},
      {"site.dtm.tmp-Ab12Cd", Entry::File, false},
      {"site.dtm.tmp-backup", Entry::File, false},
      {"site.raf.scr-Uv78Wx", Entry::File, false},
      {"site.dtm.tmp-short", Entry::File, false},
      {"site.dtm.tmp-toolong", Entry::File, false},
      {"site.dtm.tmp-ab_12c", Entry::File, false},
      {TemporaryName("other.dtm.tmp-"), Entry::File, false},
      {"site.dtm.tmp-", Entry::File, false},
      {"site.scr", Entry::File, false},
  };
  for (const Naming& naming : kNamings) {
    SCOPED_TRACE(std::string(naming.what) + " temporary files");
    ScopedEnv mode(kNamedVariable, naming.named ? std::optional<std::string>("1") : std::nullopt);
    std::vector<std::unique_ptr<Held>> held;
    std::set<std::string> kept = {"site.dtm", "site.raf", "keep-me"};
    for (const Entry& e : entries) {
      const std::string path = work + "/" + e.name;
      switch (e.kind) {
        case Entry::Link:
          fs::create_symlink("keep-me", path);
          break;
        case Entry::Folder:
          fs::create_directory(path);
          break;
        case Entry::TwoNames:
          WriteFile(path, "kept under a second name");
          fs::create_hard_link(path, work + "/keep-me");
          break;
        default:
          WriteFile(path, "partial bytes");
      }
      if (e.kind == Entry::HeldFile) held.push_back(std::make_unique<Held>(path));
      if (e.kind == Entry::OtherUsers) {
        if (!Root()) continue;
        ASSERT_EQ(::chown(path.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
      }
      if (!e.stale) kept.insert(e.name);
    }
    // Stale folders in TMPDIR of a dtm run and of a raster write, a live
    // one, another user's, and names that only look alike, the user's own
    // folders among them: none of those is looked into.
    for (const char* prefix : {"dtmgrid-", ".dtmgrid-raster-"}) {
      const std::string staleFolder = tmp + "/" + TemporaryName(prefix);
      fs::create_directory(staleFolder);
      WriteFile(staleFolder + "/points.raf", "partial bytes");
    }
    PrivateFolder live(tmp, "dtmgrid-");
    const std::string otherUsers = TemporaryName("dtmgrid-"), link = TemporaryName("dtmgrid-");
    std::set<std::string> keptInTmp = {fs::path(live.Path()).filename().string(),
                                       "dtmgrid-test-1",
                                       "dtmgrid-Fi1234",
                                       "dtmgrid-Ab12Cd",
                                       "dtmgrid-master",
                                       link,
                                       "elsewhere"};
    fs::create_directory(tmp + "/dtmgrid-test-1");
    WriteFile(tmp + "/dtmgrid-Fi1234", "a file");
    fs::create_directories(tmp + "/dtmgrid-master/src");
    WriteFile(tmp + "/dtmgrid-master/src/main.cpp", "code");
    fs::create_directory(tmp + "/dtmgrid-Ab12Cd");
    WriteFile(tmp + "/dtmgrid-Ab12Cd/points.raf", "the user's file");
    fs::create_directory(tmp + "/elsewhere");
    WriteFile(tmp + "/elsewhere/keep", "kept");
    fs::create_directory_symlink("elsewhere", tmp + "/" + link);
    if (Root()) {
      fs::create_directory(tmp + "/" + otherUsers);
      WriteFile(tmp + "/" + otherUsers + "/points.raf", "another user's file");
      ASSERT_EQ(::chown((tmp + "/" + otherUsers).c_str(), kUnprivilegedId, kUnprivilegedId), 0);
      keptInTmp.insert(otherUsers);
    }

    ScopedEnv tmpdir("TMPDIR", tmp);
    CliResult grid = Dtmgrid({"grid", dir.File("site.raf"), work + "/site.dtm"});
    ASSERT_EQ(grid.code, 0) << grid.err;
    CliResult build = Dtmgrid({"build", dir.File("S.txt"), work + "/site.raf", "--cell", "10"});
    ASSERT_EQ(build.code, 0) << build.err;
    CliResult dtm = Dtmgrid({"dtm", dir.File("S.txt"), dir.File("other.dtm"), "--cell", "10"});
    ASSERT_EQ(dtm.code, 0) << dtm.err;

    EXPECT_EQ(Names(work), kept) << Listed(Names(work));
    EXPECT_EQ(Names(tmp), keptInTmp) << Listed(Names(tmp));
    EXPECT_EQ(ReadFile(tmp + "/elsewhere/keep"), "kept");
    EXPECT_EQ(ReadFile(tmp + "/dtmgrid-master/src/main.cpp"), "code");
    EXPECT_EQ(ReadFile(tmp + "/dtmgrid-Ab12Cd/points.raf"), "the user's file");
    EXPECT_EQ(ReadFile(work + "/keep-me"), "kept under a second name");
    held.clear();
    for (const std::string& name : Names(work)) fs::remove_all(work + "/" + name);
    for (const std::string& name : Names(tmp))
      if (name != fs::path(live.Path()).filename().string()) fs::remove_all(tmp + "/" + name);
  }
}

// ------------------------------------------------------------ checked outputs

// A folder with a survey, its database and DTM, and the outputs that cannot
// be written: a folder, a path in a missing folder, read-only files.
class OutputCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.File("tmp"));
    WriteFile(dir.File("S.txt"), CoordinateText(RollingSurvey(400, 120, 90, 4)));
    ASSERT_EQ(Dtmgrid({"build", dir.File("S.txt"), dir.File("site.raf"), "--cell", "10"}).code, 0);
    ASSERT_EQ(Dtmgrid({"grid", dir.File("site.raf"), dir.File("site.dtm")}).code, 0);
    WriteFile(dir.File("old.txt"), CoordinateText(RollingSurvey(60, 100, 80, 1)));
    ASSERT_EQ(Dtmgrid({"build", dir.File("old.txt"), dir.File("keep.raf"), "--cell", "10"}).code, 0);
    fs::create_directory(dir.File("dirout"));
  }
  TempDir dir;
};

TEST_F(OutputCheckTest, EveryOutputIsJudgedBeforeTheFirstWrite) {
  fs::copy_file(dir.File("site.dtm"), dir.File("ro.dtm"));
  fs::copy_file(dir.File("site.raf"), dir.File("ro.raf"));
  ASSERT_EQ(::chmod(dir.File("ro.dtm").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.File("ro.raf").c_str(), 0444), 0);
  struct Case {
    std::vector<std::string> args;
    const char* mention;
  };
  const std::vector<Case> cases = {
      // A DTM that cannot be written must not cost the database it keeps.
      {{"dtm", dir.File("S.txt"), dir.File("dirout"), "--cell", "10", "--db", dir.File("keep.raf")}, "folder"},
      {{"dtm", dir.File("S.txt"), dir.File("nowhere/x.dtm"), "--cell", "10", "--db", dir.File("keep.raf")},
       "does not exist"},
      {{"dtm", dir.File("S.txt"), dir.File("ro.dtm"), "--cell", "10", "--db", dir.File("keep.raf")}, "read-only"},
      // Nor the other way round.
      {{"dtm", dir.File("S.txt"), dir.File("new.dtm"), "--cell", "10", "--db", dir.File("dirout")}, "folder"},
      {{"dtm", dir.File("S.txt"), dir.File("new.dtm"), "--cell", "10", "--db", dir.File("ro.raf")}, "read-only"},
      // A file without any write bit is refused, whoever runs the program.
      {{"build", dir.File("S.txt"), dir.File("ro.raf"), "--cell", "5"}, "read-only"},
      {{"grid", dir.File("site.raf"), dir.File("ro.dtm")}, "read-only"},
      {{"dtm", dir.File("S.txt"), dir.File("ro.dtm"), "--cell", "5"}, "read-only"},
      {{"build", dir.File("S.txt"), dir.File("nowhere/x.raf"), "--cell", "5"}, "does not exist"},
      {{"grid", dir.File("site.raf"), dir.File("dirout")}, "folder"},
      {{"grid", dir.File("site.raf"), dir.File("dirout/")}, "folder"},
      {{"grid", dir.File("site.raf"), dir.File("newfolder/")}, "does not exist"},
  };
  const auto before = Snapshot(dir.Path().string());
  ScopedEnv tmpdir("TMPDIR", dir.File("tmp"));
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    CliResult call = Dtmgrid(c.args);
    EXPECT_EQ(call.code, 1) << call.err;
    EXPECT_NE(call.err.find(c.mention), std::string::npos) << call.err;
    EXPECT_TRUE(call.out.empty()) << call.out;
    EXPECT_EQ(Differences(before, Snapshot(dir.Path().string())), "");
  }
  // One write bit is enough, and the replacement keeps the file's mode.
  ASSERT_EQ(::chmod(dir.File("ro.dtm").c_str(), 0640), 0);
  ASSERT_EQ(Dtmgrid({"grid", dir.File("site.raf"), dir.File("ro.dtm"), "--exponent", "3"}).code, 0);
  struct stat info {};
  ASSERT_EQ(::stat(dir.File("ro.dtm").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_NE(ReadFile(dir.File("ro.dtm")), ReadFile(dir.File("site.dtm")));
}

TEST_F(OutputCheckTest, ALinkPlantedInAStickyFolderIsNotFollowed) {
  if (!Root()) GTEST_SKIP() << "only root can plant a link that belongs to another user";
  // A sticky, world-writable folder like /tmp, and files outside it that a
  // planted link could point at.
  const std::string sticky = dir.File("sticky");
  const std::string victimDtm = dir.File("victim.dtm"), victimRaf = dir.File("victim.raf");
  const std::string victimBytes = "somebody's file that must not be overwritten\n";
  const std::string expectedDtm = ReadFile(dir.File("site.dtm"));
  const std::string expectedRaf = ReadFile(dir.File("site.raf"));
  struct Case {
    const char* what;
    unsigned folderMode;
    unsigned folderOwner;
    std::vector<unsigned> hops;  // owner of each link, first to last; the last points at the victim
    bool followed;
  };
  const unsigned me = ::geteuid(), other = kUnprivilegedId;
  const std::vector<Case> cases = {
      {"another user's link", 01777, me, {other}, false},
      {"my link to another user's link", 01777, me, {me, other}, false},
      {"another user's link to my link", 01777, me, {other, me}, false},
      {"my own link", 01777, me, {me}, true},
      {"a chain of my own links", 01777, me, {me, me}, true},
      {"the folder owner's link", 01777, other, {other}, true},
      {"another user's link in a folder that is not sticky", 0777, me, {other}, true},
      {"another user's link in a sticky folder that only its owner writes", 01755, me, {other}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(sticky);
    fs::create_directory(sticky);
    ASSERT_EQ(::chmod(sticky.c_str(), c.folderMode), 0);
    ASSERT_EQ(::chown(sticky.c_str(), c.folderOwner, c.folderOwner), 0);
    for (const auto& [ext, victim] : {std::pair<std::string, std::string>{"dtm", victimDtm}, {"raf", victimRaf}}) {
      WriteFile(victim, victimBytes);
      for (size_t i = 0; i < c.hops.size(); ++i) {
        const std::string link = sticky + "/hop" + std::to_string(i) + "." + ext;
        const std::string to = i + 1 < c.hops.size() ? "hop" + std::to_string(i + 1) + "." + ext : victim;
        fs::create_symlink(to, link);
        ASSERT_EQ(::lchown(link.c_str(), c.hops[i], c.hops[i]), 0);
      }
    }
    const std::string dtmLink = sticky + "/hop0.dtm", rafLink = sticky + "/hop0.raf";
    struct Write {
      std::vector<std::string> args;
      std::string victim, expected;
    };
    const std::vector<Write> writes = {
        {{"grid", dir.File("site.raf"), dtmLink}, victimDtm, expectedDtm},
        {{"build", dir.File("S.txt"), rafLink, "--cell", "10"}, victimRaf, expectedRaf},
    };
    for (const Write& w : writes) {
      SCOPED_TRACE(Joined(w.args));
      CliResult call = Dtmgrid(w.args);
      if (c.followed) {
        EXPECT_EQ(call.code, 0) << call.err;
        EXPECT_EQ(ReadFile(w.victim), w.expected) << "the file the links lead to was not written";
      } else {
        EXPECT_EQ(call.code, 1);
        EXPECT_NE(call.err.find(sticky + "/hop"), std::string::npos) << call.err;
        EXPECT_NE(call.err.find("link"), std::string::npos) << call.err;
        EXPECT_EQ(ReadFile(w.victim), victimBytes) << "the planted link was followed";
      }
      EXPECT_TRUE(fs::is_symlink(w.args[2])) << "the link itself was replaced";
    }
    // Nothing else appeared in the folder or beside the victims.
    std::set<std::string> links;
    for (size_t i = 0; i < c.hops.size(); ++i)
      for (const char* ext : {"dtm", "raf"}) links.insert("hop" + std::to_string(i) + "." + ext);
    EXPECT_EQ(Names(sticky), links) << Listed(Names(sticky));
  }
  // A link to a folder is judged like a link to a file.
  fs::remove_all(sticky);
  fs::create_directory(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  fs::create_directory(dir.File("victims"));
  fs::create_directory_symlink(dir.File("victims"), sticky + "/planted");
  ASSERT_EQ(::lchown((sticky + "/planted").c_str(), other, other), 0);
  fs::create_directory_symlink(dir.File("victims"), sticky + "/mine");
  CliResult planted = Dtmgrid({"grid", dir.File("site.raf"), sticky + "/planted/out.dtm"});
  EXPECT_EQ(planted.code, 1);
  EXPECT_NE(planted.err.find(sticky + "/planted"), std::string::npos) << planted.err;
  EXPECT_EQ(Names(dir.File("victims")), std::set<std::string>{});
  CliResult mine = Dtmgrid({"grid", dir.File("site.raf"), sticky + "/mine/out.dtm"});
  EXPECT_EQ(mine.code, 0) << mine.err;
  EXPECT_EQ(Names(dir.File("victims")), std::set<std::string>{"out.dtm"});

  // With dtm --db, a planted DTM link also keeps the database as it was.
  fs::remove_all(sticky);
  fs::create_directory(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  WriteFile(victimDtm, victimBytes);
  fs::create_symlink(victimDtm, sticky + "/out.dtm");
  ASSERT_EQ(::lchown((sticky + "/out.dtm").c_str(), other, other), 0);
  const std::string keep = ReadFile(dir.File("keep.raf"));
  ScopedEnv tmpdir("TMPDIR", dir.File("tmp"));
  CliResult call = Dtmgrid({"dtm", dir.File("S.txt"), sticky + "/out.dtm", "--cell", "10", "--db", dir.File("keep.raf")});
  EXPECT_EQ(call.code, 1) << call.err;
  EXPECT_EQ(ReadFile(victimDtm), victimBytes);
  EXPECT_EQ(ReadFile(dir.File("keep.raf")), keep);
}

// ------------------------------------------------------------ named files and faults

TEST_F(OutputCheckTest, AFailedWriteLeavesNoNamedTemporaryBehind) {
  // Where temporary files must have names, a write that fails part-way (a
  // full disk) still takes its file away with it.
  struct WriteFault {
    explicit WriteFault(int64_t bytes) { SetWriteFaultAfterBytes(bytes); }
    ~WriteFault() { SetWriteFaultAfterBytes(-1); }
  };
  ScopedEnv mode(kNamedVariable, "1");
  ScopedEnv tmpdir("TMPDIR", dir.File("tmp"));
  const auto before = Snapshot(dir.Path().string());
  // 402 points: a scratch copy of 14472 bytes, then a database of 14544;
  // the DTM of site.raf is some 800 bytes.
  struct Case {
    std::vector<std::string> args;
    std::vector<int64_t> faults;
  };
  const std::vector<Case> cases = {
      {{"build", dir.File("S.txt"), dir.File("site.raf"), "--cell", "5"}, {0, 100, 14000, 20000, 29015}},
      {{"grid", dir.File("site.raf"), dir.File("site.dtm"), "--exponent", "3"}, {0, 10, 300}},
      // dtm writes its DTM alone: its database is held in memory only.
      {{"dtm", dir.File("S.txt"), dir.File("site.dtm"), "--cell", "5"}, {0, 100, 400}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string>& args = c.args;
    for (int64_t fault : c.faults) {
      SCOPED_TRACE(Joined(args) + ", writes fail after " + std::to_string(fault) + " bytes");
      CliResult call;
      {
        WriteFault injected(fault);
        call = Dtmgrid(args);
      }
      EXPECT_EQ(call.code, 1) << call.err;
      EXPECT_NE(call.err.find("No space left on device"), std::string::npos) << call.err;
      EXPECT_EQ(Differences(before, Snapshot(dir.Path().string())), "");
    }
  }
}

}  // namespace
}  // namespace dtm::reliability
