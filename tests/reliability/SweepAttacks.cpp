// Sweeps and commits: what a run removes of what it finds, what a killed
// run leaves and who removes it, and that the outputs of one command take
// the old files' places together or not at all.
#include <csignal>

#include "AttackTable.h"
#include "state/SafeFile.h"

namespace dtm::reliability {
namespace {

// The table's check, named so that it meets no other file's Check in a
// unity build.
using SweepCheck = reliability::Check;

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
         return std::vector<std::string>{"dtm", s.File("big.txt"), s.File("x.dtm"), "--cell", "2"};
       },
       "x.dtm"},
      {"GridRaster", "", ".dtmgrid-raster-",
       [](Site& s, const std::string& big) {
         return std::vector<std::string>{"grid", big, "--raster", s.File("big.tif")};
       },
       "big.tif"},
  };
  for (const Killed& k : killed) {
    rows.push_back({"KilledRunLeavesOnlyWhatTheNextRemoves" + std::string(k.name), [k](Site& s) {
                      const std::string big = SweepBigDatabase(s);
                      if (big.empty()) return std::string("the large survey did not build");
                      const std::string where = k.folder.empty() ? s.dir.Path().string() : s.File(k.folder);
                      fs::create_directories(s.File("tmp/dtmgrid-master/src"));
                      WriteFile(s.File("tmp/dtmgrid-master/src/main.cpp"), "code\n");
                      Launch run;
                      run.args = k.args(s, big);
                      run.environment = {s.Tmpdir()};
                      // Killed once its folder is there and holds a file.
                      run.watch = [&] {
                        for (const std::string& name : SweepNamesIn(where))
                          if (name.rfind(k.prefix, 0) == 0 && !SweepNamesIn(where + "/" + name).empty()) return SIGKILL;
                        return 0;
                      };
                      Exit first = Start(run);
                      SweepCheck c{Exit{}};
                      if (first.signal != SIGKILL) c.Add("the run was not killed in time: " + first.Describe());
                      if (!SweepAnyStartsWith(where, k.prefix)) c.Add("the killed run left no folder " + k.prefix);
                      if (fs::exists(s.File(k.output))) c.Add("a killed run put " + k.output + " in place");
                      for (const std::string& name : SweepNamesIn(s.dir.Path().string()))
                        if (name.rfind(".dtmgrid-", 0) != 0 && name != "S.txt" && name != "site.raf" &&
                            name != "site.dtm" && name != "big.raf" && name != "big.txt" && name != "tmp")
                          c.Add("the killed run left " + name + " in plain sight");
                      run.watch = nullptr;
                      SweepCheck again = SweepCheck(Start(run));
                      c.Add(again.Code(0).Text());
                      c.Holds(s.File("tmp/dtmgrid-master/src/main.cpp"), "code\n", "the user's folder in TMPDIR");
                      fs::remove_all(s.File("tmp/dtmgrid-master"));
                      c.Only(s.dir.Path().string(), {"S.txt", "site.raf", "site.dtm", "big.txt", "big.raf", k.output});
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
});

}  // namespace
}  // namespace dtm::reliability
