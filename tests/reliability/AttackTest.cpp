// The first round of the attack: closed standard descriptors, fields that
// are not numbers, read-only files, pipes and devices, killed runs, size
// limits and broken pipes, contradictory databases, threads that cannot
// start, outputs that fail late, planted links and control characters,
// grids nobody can mean, and messages that must name their cause. The table itself, and what
// each row checks, is in AttackTable.h; this file also runs the whole table.
#include <fcntl.h>

#include <chrono>
#include <csignal>

#include "AttackTable.h"
#include "database/CellOrder.h"
#include "database/PointRecord.h"

namespace dtm::reliability {

AttackRows::AttackRows(std::function<void(AttackList&)> add) {
  Families().push_back(std::move(add));
}

std::vector<std::function<void(AttackList&)>>& AttackRows::Families() {
  static std::vector<std::function<void(AttackList&)>> families;
  return families;
}

AttackList AttackRows::All() {
  AttackList rows;
  for (const auto& add : Families()) add(rows);
  return rows;
}

namespace {

const AttackRows kFirstRound([](AttackList& rows) {
  auto add = [&](std::string name, std::function<std::string(Site&)> run) {
    rows.push_back({std::move(name), std::move(run)});
  };

  // 1. A closed standard descriptor must never become a file.
  struct Closed {
    const char* name;
    bool in, out, err;
  };
  for (Closed c : {Closed{"Stdout", false, true, false}, Closed{"Stderr", false, false, true},
                   Closed{"AllThree", true, true, true}}) {
    add(std::string("ClosedDescriptors") + c.name, [c](Site& s) {
      Check all{Exit{}};
      auto launch = [&](std::vector<std::string> args) {
        Launch l;
        l.args = std::move(args);
        l.closeStdin = c.in, l.closeStdout = c.out, l.closeStderr = c.err;
        return Start(l);
      };
      std::string b = s.Copy("b.raf");
      // info and plan print and do nothing else: with standard output
      // closed their figures would be lost while they said nothing.
      for (std::vector<std::string> args : {std::vector<std::string>{"info", b},
                                            std::vector<std::string>{"plan", b, "--jobs", "2"}}) {
        Check shown(launch(args));
        shown.Code(c.out ? 1 : 0);
        if (c.out && !c.err) shown.Says("standard output was closed when dtmgrid started");
        all.Add(shown.Text());
      }
      all.Holds(b, s.rafBytes, "info");
      Exit grid = launch({"grid", b, s.File("out.dtm")});
      all.Holds(b, s.rafBytes, "grid").Holds(s.File("out.dtm"), s.dtmBytes, "grid's DTM");
      all.Add(Check(grid).Code(0).Text());
      all.Add(Check(launch({"build", s.S, s.File("c.raf"), "--cell", "10"})).Code(0).Text());
      all.Holds(s.File("c.raf"), s.rafBytes, "build");
      all.Add(Check(launch({"dtm", s.S, s.File("d.dtm"), "--cell", "10", "--db", s.File("d.raf")})).Code(0).Text());
      all.Holds(s.File("d.raf"), s.rafBytes, "dtm --db").Holds(s.File("d.dtm"), s.dtmBytes, "dtm");
      // A failing command writes its message to descriptor 2.
      Exit failed = launch({"grid", b, s.dir.Path().string()});
      all.Add(Check(failed).Code(1).Text());
      all.Holds(b, s.rafBytes, "a failed grid");
      return all.Text();
    });
  }

  // 2. A field that is not a number is an error naming file, line and field.
  struct Field {
    const char* name;
    int line, field;
    const char* text;
  };
  for (Field f : {Field{"PointNumberL3", 13, 0, "l3"}, Field{"EastingNan", 40, 1, "nan"},
                  Field{"NorthingInf", 41, 2, "inf"}, Field{"Elevation1e400", 42, 3, "1e400"}}) {
    add(std::string("UnreadableField") + f.name, [f](Site& s) {
      WriteFile(s.File("bad.txt"), WithField(ReadFile(s.S), f.line, f.field, f.text));
      Launch l;
      l.args = {"build", s.File("bad.txt"), s.File("bad.raf"), "--cell", "10"};
      Check c(Start(l));
      c.Code(1).Says("bad.txt").Says("line " + std::to_string(f.line)).Says(f.text).Absent(s.File("bad.raf"));
      return c.Text();
    });
  }

  // 3. Reading a database needs no write permission.
  add("ReadOnlyDatabase", [](Site& s) {
    if (!UnprivilegedChildPossible()) return std::string("SKIP: no unprivileged user to run as");
    std::string ro = s.Copy("ro.raf");
    for (const auto& entry : fs::directory_iterator(s.dir.Path())) GiveToUnprivileged(entry.path().string());
    GiveToUnprivileged(s.dir.Path().string());
    ::chmod(ro.c_str(), 0444);
    Launch probe;
    probe.unprivileged = true;
    probe.args = {"info", s.raf};
    if (Start(probe).code != 0) return std::string("SKIP: the test folder is out of the unprivileged user's reach");
    Check all{Exit{}};
    for (std::vector<std::string> args : {std::vector<std::string>{"info", ro},
                                          std::vector<std::string>{"grid", ro, s.File("ro.dtm")}}) {
      Launch l;
      l.unprivileged = true;
      l.args = args;
      all.Add(Check(Start(l)).Code(0).Text());
    }
    all.Holds(ro, s.rafBytes, "the read-only database").Holds(s.File("ro.dtm"), s.dtmBytes, "its DTM");
    return all.Text();
  });

  // 4. Special files: a pipe is no database; an endless device is no survey.
  add("FifoAsDatabase", [](Site& s) {
    std::string fifo = s.File("pipe.raf");
    if (::mkfifo(fifo.c_str(), 0600) != 0) return std::string("SKIP: no FIFO here");
    Check all{Exit{}};
    for (std::vector<std::string> args : {std::vector<std::string>{"info", fifo},
                                          std::vector<std::string>{"grid", fifo, s.File("x.dtm")}}) {
      Launch l;
      l.args = args;
      l.deadlineSeconds = 20;
      all.Add(Check(Start(l)).Code(1).Says("pipe.raf").Says("not a regular file").Text());
    }
    all.Absent(s.File("x.dtm"));
    return all.Text();
  });
  add("EndlessDeviceAsSurvey", [](Site& s) {
    Launch l;
    l.args = {"build", "/dev/zero", s.File("z.raf"), "--cell", "10"};
    l.deadlineSeconds = 30;
    if (!UnderAddressSanitizer()) l.addressSpaceLimit = rlim_t{4} << 30;
    Check c(Start(l));
    c.Code(1).Says("/dev/zero").Absent(s.File("z.raf"));
    return c.Text();
  });

  // 5. A killed run leaves nothing that blocks the next one.
  for (int ms : {15, 60, 150}) {
    add("KilledBuildThenRerun" + std::to_string(ms), [ms](Site& s) {
      WriteFile(s.File("big.txt"), LargeSurvey(300000));
      std::string keep = s.Copy("keep.raf");
      auto start = std::chrono::steady_clock::now();
      Launch l;
      l.args = {"dtm", s.File("big.txt"), s.File("big.dtm"), "--cell", "2", "--db", keep};
      l.environment = {s.Tmpdir()};
      l.watch = [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(ms) ? SIGKILL : 0; };
      Exit killed = Start(l);
      Check c{Exit{}};
      if (killed.signal != SIGKILL && killed.code != 0) c.Add("the killed run ended otherwise: " + killed.Describe());
      // A failed or killed run keeps the old database whole, or the new one.
      l.watch = nullptr;
      c.Add(Check(Start(l)).Code(0).Text());
      Launch again;
      again.args = {"dtm", s.File("big.txt"), s.File("big2.dtm"), "--cell", "2"};
      again.environment = {s.Tmpdir()};
      c.Add(Check(Start(again)).Code(0).Text());
      c.Only(s.dir.Path().string(), {"S.txt", "site.raf", "site.dtm", "big.txt", "big.dtm", "big2.dtm", "keep.raf"});
      if (fs::exists(s.File("big2.dtm")) && fs::exists(s.File("big.dtm")) &&
          ReadFile(s.File("big2.dtm")) != ReadFile(s.File("big.dtm")))
        c.Add("the DTM after a killed run differs from a clean one");
      return c.Text();
    });
  }

  // 6. A file-size limit and a broken pipe fail like any failed write.
  add("FileSizeLimit", [](Site& s) {
    Check all{Exit{}};
    std::string b = s.Copy("b.raf");
    Launch build;
    build.args = {"build", s.S, b, "--cell", "10"};
    build.fileSizeLimit = 20000;
    all.Add(Check(Start(build)).Code(1).Says("File too large").Text());
    std::string old = "an older DTM\r\n";
    WriteFile(s.File("b.dtm"), old);
    Launch grid;
    grid.args = {"grid", s.raf, s.File("b.dtm")};
    grid.fileSizeLimit = 4096;
    all.Add(Check(Start(grid)).Code(1).Says("File too large").Text());
    all.Holds(b, s.rafBytes, "the database").Holds(s.File("b.dtm"), old, "the DTM");
    all.Only(s.dir.Path().string(), {"S.txt", "site.raf", "site.dtm", "b.raf", "b.dtm"});
    return all.Text();
  });
  add("PipeClosedEarly", [](Site& s) {
    Check all{Exit{}};
    for (std::vector<std::string> args : {std::vector<std::string>{"build", s.S, "/dev/stdout", "--cell", "10"},
                                          std::vector<std::string>{"grid", s.raf, "/dev/stdout"}}) {
      Launch l;
      l.args = args;
      l.stdoutToClosedPipe = true;
      all.Add(Check(Start(l)).Code(1).Says("Broken pipe").Text());
    }
    all.Only(s.dir.Path().string(), {"S.txt", "site.raf", "site.dtm"});
    return all.Text();
  });

  // 7. A database that contradicts itself is refused, naming the record.
  struct Contradiction {
    const char* name;
    std::function<void(const std::string&)> damage;
    const char* says;
  };
  const std::vector<Contradiction> contradictions{
      {"LowestElevation1e300", [](const std::string& p) { Patch(p, 20, 1e300); }, "elevations"},
      {"CellZero", [](const std::string& p) { Patch<int32_t>(p, 2 * 36 + 28, 0); }, "record 3"},
      {"CellBeyondTheGrid", [](const std::string& p) { Patch<int32_t>(p, 4 * 36 + 28, 40 * 60 + 1); }, "record 5"},
      {"CellsThatDisagree",
       [](const std::string& p) {
         // Two records change cells: the grid would drop or move them.
         Patch<int32_t>(p, 2 * 36 + 28, 1200);
         Patch<int32_t>(p, 3 * 36 + 28, 1201);
       },
       "2 records hold a cell number that disagrees"},
  };
  for (const Contradiction& c : contradictions) {
    add("Contradictory" + std::string(c.name), [c](Site& s) {
      std::string bad = s.Copy("bad.raf");
      c.damage(bad);
      Check all{Exit{}};
      for (std::vector<std::string> args : {std::vector<std::string>{"info", bad},
                                            std::vector<std::string>{"grid", bad, s.File("bad.dtm")}}) {
        Launch l;
        l.args = args;
        all.Add(Check(Start(l)).Code(1).Says("bad.raf is damaged").Says(c.says).Text());
      }
      all.Absent(s.File("bad.dtm"));
      return all.Text();
    });
  }

  // 8. Threads that cannot be had: the run goes on with fewer.
  add("ThreadsThatCannotStart", [](Site& s) {
    if (UnderAddressSanitizer()) return std::string("SKIP: the sanitizer's shadow memory needs the address space");
    // A grid of about a million nodes, in some sixty chunks: room for more
    // threads than a small address space can hold, at 8 MiB of stack each.
    if (Dtmgrid({"build", s.S, s.File("fine.raf"), "--cell", "0.5"}).code != 0 ||
        Dtmgrid({"grid", s.File("fine.raf"), s.File("fine.dtm")}).code != 0)
      return std::string("the fine grid did not build");
    Launch l;
    l.args = {"grid", s.File("fine.raf"), s.File("t.dtm"), "--threads", "64"};
    // GDAL and the libraries it brings take some 160 MiB of address space
    // before the first line runs; 160 MiB more leaves room for a few
    // threads' stacks, not for 64.
    l.addressSpaceLimit = rlim_t{320} << 20;
    Check c(Start(l));
    c.Code(0).Holds(s.File("t.dtm"), ReadFile(s.File("fine.dtm")), "the DTM");
    return c.Text();
  });

  // 9. Outputs: read-only files, paths checked before the first write,
  // and what a late failure says.
  add("ReadOnlyDtmAndDatabase", [](Site& s) {
    ::chmod(s.dtm.c_str(), 0444);
    ::chmod(s.raf.c_str(), 0444);
    Check all{Exit{}};
    Launch grid;
    grid.args = {"grid", s.raf, s.dtm};
    all.Add(Check(Start(grid)).Code(1).Says("site.dtm").Text());
    Launch build;
    build.args = {"build", s.S, s.raf, "--cell", "5"};
    all.Add(Check(Start(build)).Code(1).Says("site.raf").Text());
    all.Holds(s.dtm, s.dtmBytes, "the DTM").Holds(s.raf, s.rafBytes, "the database");
    return all.Text();
  });
  add("OutputsCheckedBeforeTheFirstWrite", [](Site& s) {
    std::string keep = s.Copy("keep.raf");
    fs::create_directory(s.File("dirout"));
    WriteFile(keep, s.rafBytes);
    Launch l;
    l.args = {"dtm", s.S, s.File("dirout"), "--cell", "5", "--db", keep};
    Check c(Start(l));
    c.Code(1).Says("dirout").Holds(keep, s.rafBytes, "the database");
    return c.Text();
  });
  add("SummaryLostAfterTheDtm", [](Site& s) {
    Launch l;
    l.args = {"grid", s.raf, s.File("out.dtm")};
    l.stdoutPath = "/dev/full";
    Check c(Start(l));
    c.Code(1).Says("out.dtm was written").Says("summary").Holds(s.File("out.dtm"), s.dtmBytes, "the DTM");
    return c.Text();
  });
  // The database kept with --db is complete before the DTM is; an
  // interrupt then replaces neither, and says so.
  add("InterruptAfterTheDatabaseWasComplete", [](Site& s) {
    WriteFile(s.File("big.txt"), LargeSurvey(200000));
    std::string keep = s.Copy("keep.raf");
    std::string old = "an older DTM\r\n";
    WriteFile(s.File("big.dtm"), old);
    Launch l;
    l.args = {"dtm", s.File("big.txt"), s.File("big.dtm"), "--cell", "1", "--db", keep, "--threads", "1"};
    // Named temporary files, so that the DTM's shows when it is begun.
    l.environment = {s.Tmpdir(), "DTMGRID_NAMED_TEMP_FILES=1"};
    l.watch = [&] {
      for (const auto& entry : fs::directory_iterator(s.dir.Path()))
        if (entry.path().filename().string().rfind("big.dtm.tmp-", 0) == 0) return SIGINT;
      return 0;
    };
    Check c(Start(l));
    c.Code(130).Says("Stopped by the user").Says("no file was replaced").Says("keep.raf").DoesNotSay("was written");
    c.Holds(s.File("big.dtm"), old, "the DTM").Holds(keep, s.rafBytes, "the database kept with --db");
    c.Only(s.dir.Path().string(), {"S.txt", "site.raf", "site.dtm", "big.txt", "big.dtm", "keep.raf"});
    return c.Text();
  });

  // 10. Links planted in a shared folder, and names that would forge output.
  add("LinkPlantedInAStickyFolder", [](Site& s) {
    if (::geteuid() != 0) return std::string("SKIP: only root writes through another user's link");
    std::string shared = s.File("shared");
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    std::string victim = s.File("victim.txt");
    WriteFile(victim, "precious\n");
    std::string link = shared + "/out.dtm";
    fs::create_symlink(victim, link);
    if (::lchown(link.c_str(), kUnprivilegedId, kUnprivilegedId) != 0) return std::string("SKIP: cannot give the link away");
    Launch l;
    l.args = {"grid", s.raf, link};
    Check c(Start(l));
    c.Code(1).Says("out.dtm").Holds(victim, "precious\n", "the link's target");
    return c.Text();
  });
  add("ControlCharactersInNames", [](Site& s) {
    std::string name = s.File("a\x1b[2Jb\nforged: fine.raf");
    Launch l;
    l.args = {"info", name};
    Exit e = Start(l);
    Check c(e);
    c.Code(1).Says("\\x1b[2J").Says("\\nforged");
    if (std::count(e.err.begin(), e.err.end(), '\n') != 1) c.Add("the message is not one line: " + e.err);
    if (e.err.find('\x1b') != std::string::npos) c.Add("an escape character reached the terminal");
    return c.Text();
  });

  // 11. Grids that nobody can mean are refused before anything is written.
  add("GridSizeGuardOnBuild", [](Site& s) {
    WriteFile(s.File("two.txt"), CoordinateText({{1, 0, 0, 10}, {2, 1073741822, 1, 20}}));
    Launch l;
    l.args = {"build", s.File("two.txt"), s.File("two.raf"), "--cell", "1"};
    Check c(Start(l));
    c.Code(1).Says("2147483646 nodes").Says("--max-nodes").Absent(s.File("two.raf"));
    return c.Text();
  });
  add("GridSizeGuardOnAClaimedHeader", [](Site& s) {
    // Three points in a header that claims 46340 x 46340 nodes, every cell
    // right for its point: only the size is wrong.
    const int32_t n = 46340;
    CellGrid grid{0, n - 1.0, 1, 1, n, n, (n - 1) * (n - 1)};
    std::vector<PointRecord> records{{3, 0, 0, 1, n, n}, {1, n - 1.0, n - 1.0, 3, n, n}};
    for (PointRecord p : {PointRecord{1, 0.5, 0.5, 1}, PointRecord{2, 100.5, 7.5, 2}, PointRecord{3, 46338.5, 46338.5, 3}}) {
      p.Cell = CellOfPoint(grid, p.X, p.Y);
      p.Placed = 1;
      records.push_back(p);
    }
    std::sort(records.begin() + 2, records.end(), [](auto& a, auto& b) { return a.Cell < b.Cell; });
    std::string bytes(records.size() * kRecordSize, '\0');
    for (size_t i = 0; i < records.size(); ++i)
      EncodeRecord(records[i], reinterpret_cast<unsigned char*>(bytes.data()) + i * kRecordSize);
    WriteFile(s.File("claim.raf"), bytes);
    Launch info;
    info.args = {"info", s.File("claim.raf")};
    Check c(Start(info));
    c.Code(0);
    Launch l;
    l.args = {"grid", s.File("claim.raf"), s.File("claim.dtm")};
    c.Add(Check(Start(l)).Code(1).Says("2147395600 nodes").Says("--max-nodes").Text());
    c.Absent(s.File("claim.dtm"));
    return c.Text();
  });

  // 12. Messages that name their cause.
  add("OverflowNamesTheFile", [](Site& s) {
    WriteFile(s.File("o.txt"), "1,0,0,0\n2,5e9,1,1\n3,1,1,1\n0,0,0,0\n");
    Launch l;
    l.args = {"build", s.File("o.txt"), s.File("o.raf"), "--cell", "1"};
    Check c(Start(l));
    c.Code(1).Says("o.txt").Absent(s.File("o.raf"));
    return c.Text();
  });
  add("NotADatabaseNamesTheFile", [](Site& s) {
    Check all{Exit{}};
    WriteFile(s.File("empty.raf"), "");
    Launch empty;
    empty.args = {"info", s.File("empty.raf")};
    all.Add(Check(Start(empty)).Code(1).Says("Data base is empty\ndtmgrid: the file ").Says("empty.raf").Text());
    Launch text;
    text.args = {"info", s.S};
    all.Add(Check(Start(text)).Code(1).Says("S.txt").Text());
    return all.Text();
  });
});

}  // namespace

void PrintTo(const Attack& attack, std::ostream* out) { *out << attack.name; }

namespace {

class AttackTest : public ::testing::TestWithParam<Attack> {};

TEST_P(AttackTest, LosesNothingAndSaysWhy) {
  Site site;
  std::string problems = GetParam().run(site);
  if (problems.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << problems.substr(6);
  EXPECT_EQ(problems, "");
}

INSTANTIATE_TEST_SUITE_P(Rows, AttackTest, ::testing::ValuesIn(AttackRows::All()),
                         [](const ::testing::TestParamInfo<Attack>& info) { return info.param.name; });

}  // namespace
}  // namespace dtm::reliability
