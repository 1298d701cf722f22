// Sweeps and commits: what a run removes of what it finds, what a killed
// run leaves and who removes it, and that the outputs of one command take
// the old files' places together or not at all.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "AttackTable.h"
#include "base/SafeFile.h"

namespace dtm::reliability {
namespace {

// The table's check, named so that it meets no other file's Check in a
// unity build.
using SweepCheck = reliability::Check;

// A file as the messages name it.
std::string ShownName(const std::string& path) { return fs::path(path).filename().string(); }

// The names in `folder`, hidden ones included.
std::vector<std::string> SweepNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool SweepAnyStartsWith(const std::string& folder, const std::string& prefix) {
  for (const std::string& name : SweepNamesIn(folder))
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

// A survey large enough that its grid takes a moment to write, big.txt
// of 300000 points, and its database big.raf at the cell size 2: some
// 750000 nodes.
std::string SweepBigDatabase(Site& s) {
  const std::string big = s.File("big.raf");
  if (!fs::exists(big)) {
    WriteFile(s.File("big.txt"), LargeSurvey(300000));
    if (Dtmgrid({"build", s.File("big.txt"), big, "--cell", "2"}).code != 0) return "";
  }
  return big;
}

// Points strewn at random over 300 x 300 with elevations at random: a
// quality map that packs worse than its DTM text, so that a file-size
// limit can fall between the two.
std::string SweepRandomSurvey(int count) {
  std::string text;
  uint64_t state = 12345;
  auto next = [&state](int range) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((state >> 33) % static_cast<uint64_t>(range));
  };
  for (int i = 1; i <= count; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%d,%d.%02d,%d.%02d,%d.%02d\n", i, 1000 + next(300), next(100), 2000 + next(300),
                  next(100), 100 + next(50), next(100));
    text += line;
  }
  return text + "0,0,0,0\n";
}

const AttackRows kSweepRows([](AttackList& rows) {
  // 1. A sweep removes only what a run of this program made. Folders and
  // files that merely look like ours (the folder a source archive unpacks
  // to, the older six-letter shape, a name a person chose) are the user's.
  struct Lookalikes {
    const char* name;
    std::vector<std::string> plantedFolders;  // each holds src/main.cpp
    std::vector<std::string> plantedFiles;
    std::function<std::vector<std::string>(Site&)> args;
    std::vector<std::string> outputs;  // what the command writes beside site.*
  };
  const std::vector<Lookalikes> lookalikes = {
      {"InTheTemporaryFolder",
       {"t/dtmgrid-master", "t/dtmgrid-Ab12Cd", "t/.dtmgrid-raster-Ab12Cd"},
       {"t/dtmgrid-Zz99Zz"},
       [](Site& s) { return std::vector<std::string>{"dtm", s.S, s.File("x.dtm"), "--cell", "10", "--tmp", s.File("t")}; },
       {"x.dtm", "t"}},
      {"BesideARaster",
       {".dtmgrid-raster-Ab12Cd", ".dtmgrid-raster-master", ".dtmgrid-quality-Qq11Qq"},
       {".dtmgrid-contours-Cc22Cc"},
       [](Site& s) { return std::vector<std::string>{"export", s.dtm, s.File("out.tif")}; },
       {"out.tif"}},
      {"BesideADtm",
       {"site.dtm.tmp-folder"},
       {"site.dtm.tmp-backup", "site.dtm.tmp-Ab12Cd", "site.raf.scr-Ab12Cd"},
       [](Site& s) { return std::vector<std::string>{"grid", s.raf, s.dtm, "--exponent", "3"}; },
       {}},
  };
  for (const Lookalikes& l : lookalikes) {
    rows.push_back({std::string("SweepSparesLookalikes") + l.name, [l](Site& s) {
                      std::vector<std::string> kept = {"S.txt", "site.raf", "site.dtm"};
                      for (const std::string& folder : l.plantedFolders) {
                        fs::create_directories(s.File(folder + "/src"));
                        WriteFile(s.File(folder + "/src/main.cpp"), "code\n");
                        WriteFile(s.File(folder + "/notes.txt"), "notes\n");
                      }
                      for (const std::string& file : l.plantedFiles) WriteFile(s.File(file), "the user's\n");
                      Launch run;
                      run.args = l.args(s);
                      run.environment = {s.Tmpdir()};
                      SweepCheck c = SweepCheck(Start(run));
                      c.Code(0);
                      for (const std::string& folder : l.plantedFolders) {
                        c.Holds(s.File(folder + "/src/main.cpp"), "code\n", "a planted folder");
                        c.Holds(s.File(folder + "/notes.txt"), "notes\n", "a planted folder");
                      }
                      for (const std::string& file : l.plantedFiles) c.Holds(s.File(file), "the user's\n", "a planted file");
                      for (const std::string& name : l.outputs) kept.push_back(name);
                      for (const std::string& planted : l.plantedFolders)
                        if (planted.find('/') == std::string::npos) kept.push_back(planted);
                      for (const std::string& planted : l.plantedFiles)
                        if (planted.find('/') == std::string::npos) kept.push_back(planted);
                      c.Only(s.dir.Path().string(), kept);
                      return c.Text();
                    }});
  }

  // 2. What a killed run leaves is what the README says (a hidden folder
  // of ours beside a raster output, a folder of ours in TMPDIR), and the
  // next run that writes there removes it, and nothing of the user's.
  struct Killed {
    const char* name;
    std::string folder;  // relative to the site; "" the site itself
    std::string prefix;  // what the killed run leaves in it
    std::function<std::vector<std::string>(Site&, const std::string&)> args;
    std::string output;
  };
  const std::vector<Killed> killed = {
      {"DtmInTheTemporaryFolder", "tmp", "dtmgrid-",
       [](Site& s, const std::string&) {
         // In bands: in memory dtm holds its database there and writes no
         // file into its folder.
         return std::vector<std::string>{"dtm", s.File("big.txt"), s.File("x.dtm"), "--cell", "2", "--memory", "8M"};
       },
       "x.dtm"},
      {"GridRaster", "", ".dtmgrid-raster-",
       [](Site& s, const std::string& big) {
         return std::vector<std::string>{"grid", big, "--raster", s.File("big.tif")};
       },
       "big.tif"},
      {"Export", "", ".dtmgrid-raster-",
       [](Site& s, const std::string&) {
         return std::vector<std::string>{"export", s.File("big.dtm"), s.File("big.tif")};
       },
       "big.tif"},
      {"ValidateResiduals", "", ".dtmgrid-residuals-",
       [](Site& s, const std::string& big) {
         return std::vector<std::string>{"validate", big, "--exponent", "2", "--residuals", s.File("res.gpkg")};
       },
       "res.gpkg"},
  };
  for (const Killed& k : killed) {
    rows.push_back({"KilledRunLeavesOnlyWhatTheNextRemoves" + std::string(k.name), [k](Site& s) {
                      const std::string big = SweepBigDatabase(s);
                      if (big.empty()) return std::string("the large survey did not build");
                      const std::string where = k.folder.empty() ? s.dir.Path().string() : s.File(k.folder);
                      std::vector<std::string> kept = {"S.txt", "site.raf", "site.dtm", "big.txt", "big.raf", k.output};
                      if (k.args(s, big)[0] == "export") {
                        if (Dtmgrid({"grid", big, s.File("big.dtm")}).code != 0) return std::string("big.dtm was not made");
                        kept.insert(kept.end(), {"big.dtm", "big.dtm.run"});
                      }
                      fs::create_directories(s.File("tmp/dtmgrid-master/src"));
                      WriteFile(s.File("tmp/dtmgrid-master/src/main.cpp"), "code\n");
                      Launch run;
                      run.args = k.args(s, big);
                      run.environment = {s.Tmpdir()};
                      // The folders of ours there, the user's dtmgrid-master aside.
                      auto ours = [&] {
                        std::vector<std::string> found;
                        for (const std::string& name : SweepNamesIn(where))
                          if (name.rfind(k.prefix, 0) == 0 && name != "dtmgrid-master") found.push_back(name);
                        return found;
                      };
                      // Killed once its folder is there and holds a file.
                      run.watch = [&] {
                        for (const std::string& name : ours())
                          if (!SweepNamesIn(where + "/" + name).empty()) return SIGKILL;
                        return 0;
                      };
                      Exit first = Start(run);
                      SweepCheck c{Exit{}};
                      if (first.signal != SIGKILL) c.Add("the run was not killed in time: " + first.Describe());
                      if (ours().empty()) c.Add("the killed run left no folder " + k.prefix);
                      if (fs::exists(s.File(k.output))) c.Add("a killed run put " + k.output + " in place");
                      for (const std::string& name : SweepNamesIn(s.dir.Path().string()))
                        if (name.rfind(".dtmgrid-", 0) != 0 && name != "tmp" && name != k.output &&
                            std::find(kept.begin(), kept.end(), name) == kept.end())
                          c.Add("the killed run left " + name + " in plain sight");
                      // Any later run that writes a file there removes it: here
                      // one that writes another file.
                      Launch other;
                      other.args = k.folder.empty() ? std::vector<std::string>{"grid", s.raf, s.File("other.dtm")}
                                                    : std::vector<std::string>{"dtm", s.S, s.File("other.dtm"), "--cell", "10"};
                      other.environment = {s.Tmpdir()};
                      c.Add(SweepCheck(Start(other)).Code(0).Text());
                      kept.push_back("other.dtm");
                      for (const std::string& name : ours()) c.Add("the next run left the killed run's folder " + name);
                      run.watch = nullptr;
                      SweepCheck again = SweepCheck(Start(run));
                      c.Add(again.Code(0).Text());
                      c.Holds(s.File("tmp/dtmgrid-master/src/main.cpp"), "code\n", "the user's folder in TMPDIR");
                      fs::remove_all(s.File("tmp/dtmgrid-master"));
                      c.Only(s.dir.Path().string(), kept);
                      return c.Text();
                    }});
  }

  // 3. DTMGRID_NAMED_TEMP_FILES is a switch: 0, false, off and nothing
  // leave temporary files nameless; 1 and yes give them names. Seen from
  // outside while a DTM is written that then fails at a file-size limit
  // (so that no name appears for the moment of its renaming).
  struct Switch {
    const char* name;
    const char* value;
    bool named;
  };
  for (Switch sw : {Switch{"Zero", "0", false}, Switch{"Empty", "", false}, Switch{"False", "false", false},
                    Switch{"Off", "off", false}, Switch{"One", "1", true}, Switch{"Yes", "yes", true}}) {
    rows.push_back({std::string("NamedTempFilesSwitch") + sw.name, [sw](Site& s) {
                      const std::string big = SweepBigDatabase(s);
                      if (big.empty()) return std::string("the large survey did not build");
                      Launch run;
                      run.args = {"grid", big, s.dtm};
                      run.environment = {s.Tmpdir(), std::string("DTMGRID_NAMED_TEMP_FILES=") + sw.value};
                      run.fileSizeLimit = 3 << 20;
                      bool seen = false;
                      const std::string folder = s.dir.Path().string();
                      run.watch = [&] {
                        seen = seen || SweepAnyStartsWith(folder, "site.dtm.tmp-");
                        return 0;
                      };
                      SweepCheck c = SweepCheck(Start(run));
                      c.Code(1).Says("File too large").Holds(s.dtm, s.dtmBytes, "the old DTM");
                      if (seen != sw.named)
                        c.Add(std::string("a named temporary file was ") + (seen ? "" : "not ") + "seen");
                      c.Only(folder, {"S.txt", "site.raf", "site.dtm", "big.txt", "big.raf"});
                      return c.Text();
                    }});
  }

  // 4. A command whose last output fails or is stopped has replaced none
  // of its files, and says so: the DTM text, the database kept with --db,
  // the raster all wait for the quality map.
  struct LastFails {
    const char* name;
    bool interrupt;  // SIGINT once the quality map is begun; else a file-size limit it exceeds
    std::function<std::vector<std::string>(Site&)> args;
  };
  const std::vector<LastFails> lastFails = {
      {"GridQualityTooLarge", false,
       [](Site& s) { return std::vector<std::string>{"grid", s.File("rnd.raf"), s.dtm, "--quality", s.File("q.tif")}; }},
      {"GridRasterQualityTooLarge", false,
       [](Site& s) {
         return std::vector<std::string>{"grid", s.File("rnd.raf"), s.dtm, "--raster", s.File("old.tif"), "--quality",
                                         s.File("q.tif")};
       }},
      {"DtmKeepingTheDatabaseInterrupted", true,
       [](Site& s) {
         return std::vector<std::string>{"dtm", s.File("big.txt"), s.dtm, "--cell", "2", "--db", s.raf, "--quality",
                                         s.File("q.tif")};
       }},
  };
  for (const LastFails& f : lastFails) {
    rows.push_back({"LastOutputFailsNothingReplaced" + std::string(f.name), [f](Site& s) {
                      WriteFile(s.File("rnd.txt"), SweepRandomSurvey(20000));
                      if (Dtmgrid({"build", s.File("rnd.txt"), s.File("rnd.raf"), "--cell", "10"}).code != 0)
                        return std::string("the random survey did not build");
                      std::vector<std::string> kept = {"S.txt", "site.raf", "site.dtm", "rnd.txt", "rnd.raf"};
                      Launch run;
                      run.args = f.args(s);
                      run.environment = {s.Tmpdir()};
                      const std::string oldAscii = "an older grid\n";
                      if (std::find(run.args.begin(), run.args.end(), s.File("old.tif")) != run.args.end()) {
                        WriteFile(s.File("old.tif"), oldAscii);
                        kept.push_back("old.tif");
                      }
                      if (f.interrupt) {
                        WriteFile(s.File("big.txt"), LargeSurvey(300000));
                        kept.push_back("big.txt");
                        const std::string folder = s.dir.Path().string();
                        run.watch = [folder] { return SweepAnyStartsWith(folder, ".dtmgrid-quality-") ? SIGINT : 0; };
                      } else {
                        // Between the DTM text's size and the quality map's.
                        if (Dtmgrid({"grid", s.File("rnd.raf"), s.File("full.dtm"), "--raster", s.File("full.tif"),
                                     "--quality", s.File("fullq.tif")})
                                .code != 0)
                          return std::string("the reference run failed");
                        const auto dtmSize = std::max(fs::file_size(s.File("full.dtm")), fs::file_size(s.File("full.tif")));
                        const auto mapSize = fs::file_size(s.File("fullq.tif"));
                        for (const char* name : {"full.dtm", "full.dtm.run", "full.tif", "fullq.tif"}) fs::remove(s.File(name));
                        if (dtmSize + 1024 >= mapSize) return std::string("the quality map packs too well for this fixture");
                        run.fileSizeLimit = (dtmSize + mapSize) / 2;
                      }
                      SweepCheck c = SweepCheck(Start(run));
                      c.Code(f.interrupt ? 130 : 1).Says(f.interrupt ? "Stopped by the user" : "File too large");
                      c.Says("no file was replaced").Says(ShownName(s.dtm)).DoesNotSay("was written");
                      c.Holds(s.dtm, s.dtmBytes, "the old DTM").Holds(s.raf, s.rafBytes, "the old database");
                      if (fs::exists(s.File("old.tif"))) c.Holds(s.File("old.tif"), oldAscii, "the old raster");
                      c.Absent(s.File("q.tif"));
                      c.Only(s.dir.Path().string(), kept);
                      return c.Text();
                    }});
  }

  // 5. Two runs writing the same outputs at once never leave a mixed set
  // (the DTM of one, the database of the other): each run's files go in
  // place together, under the lock of their folder, and the run that
  // comes second waits for the first one's renames.
  rows.push_back({"ConcurrentRunsNeverMixTheirOutputs", [](Site& s) {
                    // One run builds long and grids briefly, the other the
                    // other way round, so that one's files would come
                    // between the other's.
                    struct Run {
                      std::string survey;
                      std::vector<std::string> grid;
                    };
                    const std::vector<Run> runsOf = {{s.File("a.txt"), {"--cell", "20"}},
                                                     {s.File("b.txt"), {"--cell", "1", "--block", "32", "--threads", "1"}}};
                    WriteFile(runsOf[0].survey, LargeSurvey(300000));
                    WriteFile(runsOf[1].survey, SweepRandomSurvey(20000));
                    // The database of each as built over no older file: one
                    // built over a longer file keeps that file's tail.
                    std::vector<std::pair<std::string, std::string>> sets;
                    for (const Run& r : runsOf) {
                      fs::remove_all(s.File("ref"));
                      fs::create_directories(s.File("ref"));
                      std::vector<std::string> args = {"dtm", r.survey, s.File("ref/o.dtm"), "--db", s.File("ref/o.raf")};
                      args.insert(args.end(), r.grid.begin(), r.grid.end());
                      if (Dtmgrid(args).code != 0) return std::string("a reference run failed");
                      sets.push_back({ReadFile(s.File("ref/o.dtm")), ReadFile(s.File("ref/o.raf"))});
                    }
                    fs::remove_all(s.File("ref"));
                    SweepCheck all{Exit{}};
                    for (int round = 0; round < 5; ++round) {
                      Exit exits[2];
                      std::vector<std::thread> runs;
                      for (int i = 0; i < 2; ++i)
                        runs.emplace_back([&, i] {
                          Launch run;
                          run.args = {"dtm", runsOf[i].survey, s.File("o.dtm"), "--db", s.File("o.raf")};
                          run.args.insert(run.args.end(), runsOf[i].grid.begin(), runsOf[i].grid.end());
                          run.environment = {s.Tmpdir()};
                          exits[i] = Start(run);
                        });
                      for (std::thread& t : runs) t.join();
                      for (const Exit& e : exits) all.Add(SweepCheck(e).Code(0).Text());
                      const std::string dtm = ReadFile(s.File("o.dtm")), raf = ReadFile(s.File("o.raf"));
                      auto isOf = [&](const std::pair<std::string, std::string>& set) {
                        return dtm == set.first && raf.compare(0, set.second.size(), set.second) == 0;
                      };
                      if (!isOf(sets[0]) && !isOf(sets[1]))
                        all.Add("round " + std::to_string(round) + ": the DTM and the database are not of one run");
                    }
                    all.Only(s.dir.Path().string(), {"S.txt", "site.raf", "site.dtm", "a.txt", "b.txt", "o.dtm", "o.raf"});
                    return all.Text();
                  }});

  // 6. A run that finishes while another is renaming its files into the
  // same folder waits for it (here: the folder's lock held for a moment),
  // then puts its own in place; its summary comes once they are.
  rows.push_back({"AnotherRunsRenamesAreWaitedFor", [](Site& s) {
                    const int held = ::open(s.dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                    if (held < 0 || ::flock(held, LOCK_EX) != 0) return std::string("cannot lock the folder");
                    Exit grid;
                    std::thread run([&] {
                      Launch l;
                      l.args = {"grid", s.raf, s.File("out.dtm")};
                      grid = Start(l);
                    });
                    std::this_thread::sleep_for(std::chrono::milliseconds(700));
                    const bool early = fs::exists(s.File("out.dtm"));
                    ::close(held);
                    run.join();
                    SweepCheck c = SweepCheck(grid);
                    c.Code(0).Holds(s.File("out.dtm"), s.dtmBytes, "the DTM");
                    if (early) c.Add("out.dtm was put in place while another run held the folder");
                    if (grid.out.find("DTM written to") == std::string::npos) c.Add("no summary: " + grid.out);
                    c.Only(s.dir.Path().string(), {"S.txt", "site.raf", "site.dtm", "out.dtm"});
                    return c.Text();
                  }});
});

}  // namespace
}  // namespace dtm::reliability
