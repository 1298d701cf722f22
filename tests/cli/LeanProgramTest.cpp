// dtmgrid without GDAL and Qt, and its hand-over to dtmgrid-gis: which
// command lines it keeps, that its table agrees with the parser, that the
// program really loads neither library, that the hand-over happens before
// anything is read and keeps the process, and that both ways give the same
// bytes. The other command-line suites run bin/dtmgrid too, so every one of
// their Binary runs goes through the same decision.
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "cli/CliRunner.h"
#include "cli/LeanDispatch.h"
#include "interactive/Messages.h"
#include "support/TempDir.h"

extern char** environ;

namespace dtm::testing {
namespace {

namespace fs = std::filesystem;

const std::string kLean = DTM_BINARY_DIR "/bin/dtmgrid";
const std::string kFull = DTM_BINARY_DIR "/bin/dtmgrid-gis";
const std::string kSample = DTM_SOURCE_DIR "/data/sample-survey.txt";

// --- The decision -----------------------------------------------------------

struct Decision {
  std::vector<std::string> args;
  bool full;
};

TEST(LeanDispatch, KeepsOnlyWhatNeedsNeitherGdalNorQt) {
  const Decision cases[] = {
      // Nothing runs: help, the version, usage errors.
      {{}, false},
      {{"--help"}, false},
      {{"-h"}, false},
      {{"--version"}, false},
      {{"build", "--help"}, false},
      {{"dtm", "-h"}, false},
      // The engine's own commands and inputs.
      {{"info", "site.raf"}, false},
      {{"build", "survey.txt", "site.raf", "--cell", "10"}, false},
      {{"build", "survey.txt", "site.raf", "--cell=proposed", "--max-nodes", "5000000"}, false},
      {{"build", "field.txt", "site.raf", "--cell", "5", "--table", "--columns", "PENZD", "--delimiter", "semicolon",
        "--decimal-comma", "--code", "GND", "--exclude-code", "CTRL", "--skip-bad-rows"},
       false},
      {{"build", "ground.las", "site.raf", "--cell", "1", "--class", "2", "--return", "last"}, false},
      {{"build", "-", "site.raf", "--cell", "1"}, false},
      {{"grid", "site.raf", "site.dtm", "--exponent", "3", "--threads", "4", "--block", "6", "--max-nodes", "9"},
       false},
      {{"grid", "site.raf", "-"}, false},
      {{"dtm", "survey.txt", "out.dtm", "--cell", "2", "--db", "site.raf"}, false},
      {{"dtm", "-", "-", "--cell", "2", "--table"}, false},
      {{"dtm", "survey.txt", "out.dtm", "--exponent", "-2"}, false},
      // The memory budget and the folder of a build in bands.
      {{"build", "survey.txt", "site.raf", "--cell", "1", "--memory", "512M", "--tmp", "/var/tmp"}, false},
      {{"dtm", "-", "out.dtm", "--cell", "1", "--memory=2G", "--tmp=/var/tmp"}, false},
      {{"grid", "site.raf", "site.dtm", "--memory", "1G"}, false},
      {{"grid", "site.raf", "site.dtm", "--tmp", "/var/tmp"}, true},
      {{"dtm", "survey.txt", "out.dtm", "--memory", "1G", "--raster", "r.tif"}, true},
      // A value is the next argument whatever it looks like, as the parser
      // takes it: this database is named --raster, no raster is asked for.
      {{"dtm", "survey.txt", "out.dtm", "--db", "--raster"}, false},
      {{"validate", "survey.txt", "--exponent", "1:4", "--cell", "5,10", "--report", "r.json", "--residuals", "w.csv"},
       false},
      {{"validate", "site.raf", "--residuals=worst.CSV", "--block", "4,6"}, false},
      // Commands of the full program, and words that are none.
      {{"export", "site.dtm", "site.tif"}, true},
      {{"contours", "site.dtm", "c.gpkg", "--interval", "1"}, true},
      {{"render", "site.dtm", "site.png"}, true},
      {{"render", "--help"}, true},
      {{"plan", "site.raf", "--jobs", "8", "--block", "6"}, false},
      {{"merge", "a.part", "b.part", "c.part", "out.dtm"}, false},
      {{"merge", "a.part", "-"}, false},
      {{"merge", "a.part", "out.dtm", "--raster", "out.tif"}, true},
      // A band's part: lean while the database has no DB.prj to carry.
      {{"grid", "site.raf", "--rows", "1:10", "--part", "a.part"}, false},
      {{"frobnicate"}, true},
      // GIS options.
      {{"grid", "site.raf", "--raster", "site.tif"}, true},
      {{"grid", "site.raf", "site.dtm", "--raster=site.tif"}, true},
      {{"grid", "site.raf", "--quality", "q.tif"}, true},
      {{"grid", "site.raf", "x.dtm", "--crs", "EPSG:2193"}, true},
      {{"grid", "site.raf", "x.dtm", "--format", "GTiff"}, true},
      {{"grid", "site.raf", "x.dtm", "--type", "Float64"}, true},
      {{"grid", "site.raf", "x.dtm", "--nodata", "0"}, true},
      {{"grid", "site.raf", "x.dtm", "--co", "COMPRESS=ZSTD"}, true},
      {{"grid", "site.raf", "x.dtm", "--fill-empty"}, true},
      {{"dtm", "survey.txt", "out.dtm", "--raster", "r.tif"}, true},
      {{"dtm", "-", "--quality", "q.tif", "--cell", "2"}, true},
      {{"build", "survey.txt", "site.raf", "--crs", "EPSG:2193"}, true},
      {{"build", "survey.txt", "site.raf", "--layer", "points"}, true},
      {{"build", "survey.txt", "site.raf", "--where", "code = 'GND'"}, true},
      {{"build", "survey.txt", "site.raf", "--z-field", "h"}, true},
      {{"build", "survey.txt", "site.raf", "--vertices"}, true},
      {{"validate", "survey.txt", "--residuals", "worst.gpkg"}, true},
      {{"validate", "site.raf", "--residuals=Worst.GPKG"}, true},
      {{"validate", "survey.txt", "--crs", "EPSG:2193"}, true},
      // Surveys that may be GIS layers, wherever they stand.
      {{"build", "survey.gpkg", "site.raf", "--cell", "1"}, true},
      {{"build", "survey.shp", "site.raf"}, true},
      {{"dtm", "survey.GeoJSON", "out.dtm"}, true},
      {{"dtm", "field.csv", "out.dtm", "--table"}, true},
      {{"dtm", "--cell", "5", "plan.dxf", "out.dtm"}, true},
      {{"dtm", "--table", "survey.kml", "out.dtm"}, true},
      {{"validate", "survey.csv"}, true},
      // Anything the table does not account for.
      {{"grid", "site.raf", "site.dtm", "--exponnet", "3"}, true},
      {{"info", "site.raf", "--max-nodes", "9"}, true},
      {{"build", "survey.txt", "site.raf", "--", "x"}, true},
      {{"info", "site.raf", "++"}, true},
      {{"info", "a.raf", "b.raf"}, true},
      {{"dtm", "survey.txt", "out.dtm", "survey.gpkg"}, true},
      {{"build", "-x"}, true},
      {{"--foo", "build", "survey.txt", "site.raf"}, true},
      {{"-", "info", "site.raf"}, true},
  };
  for (const Decision& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " " + a;
    EXPECT_EQ(NeedsFullProgram(c.args), c.full) << "dtmgrid" << line;
    std::vector<const char*> argv{"dtmgrid"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    EXPECT_EQ(NeedsFullProgram(static_cast<int>(argv.size() - 1), argv.data()), c.full) << "dtmgrid" << line;
  }
}

TEST(LeanDispatch, ABandOfADatabaseWithACoordinateSystemGoesToTheFullProgram) {
  TempDir dir;
  // A band's part carries the system, and info names it: both read it.
  const std::vector<std::string> band{"grid", dir.File("site.raf"), "--rows", "1:10", "--part", dir.File("a.part")};
  const std::vector<std::string> info{"info", dir.File("site.raf")};
  EXPECT_FALSE(NeedsFullProgram(band));
  EXPECT_FALSE(NeedsFullProgram(info));
  // The file by its name, and by the name older versions gave it.
  for (const char* name : {"site.raf.prj", "site.prj"}) {
    WriteFile(dir.File(name), "PROJCS[\"site\"]\n");
    EXPECT_TRUE(NeedsFullProgram(band)) << name;
    EXPECT_TRUE(NeedsFullProgram(info)) << name;
    std::filesystem::remove(dir.File(name));
  }
  EXPECT_FALSE(NeedsFullProgram(band));
  EXPECT_FALSE(NeedsFullProgram(info));
  // Without --part the coordinate system plays no part.
  EXPECT_FALSE(NeedsFullProgram({"grid", dir.File("site.raf"), dir.File("site.dtm")}));
}

// The table says which options take a value; the parser must agree, or an
// argument could be taken for the survey that is an option's value, or the
// other way round. "--help" after an option shows the help only when the
// option takes no value: otherwise it is the value.
TEST(LeanDispatch, TableAgreesWithTheParser) {
  ASSERT_FALSE(LeanCommands().empty());
  for (const std::string& command : LeanCommands()) {
    const CliResult help = Dtmgrid({command, "--help"});
    ASSERT_EQ(help.code, 0) << command;
    const std::vector<LeanOption> options = LeanOptionsOf(command);
    ASSERT_FALSE(options.empty()) << command;
    for (const LeanOption& option : options) {
      const bool listed = help.out.find("  " + option.name + " ") != std::string::npos ||
                          help.out.find("," + option.name + " ") != std::string::npos;
      EXPECT_TRUE(listed) << "dtmgrid " << command << " has no option " << option.name << ":\n" << help.out;
      const CliResult r = Dtmgrid({command, option.name, "--help"});
      if (option.takesValue) {
        EXPECT_NE(r.code, 0) << "dtmgrid " << command << " " << option.name << " takes no value";
      } else {
        EXPECT_EQ(r.code, 0) << "dtmgrid " << command << " " << option.name << " takes a value: " << r.err;
        EXPECT_NE(r.out.find("Usage: dtmgrid " + command + " "), std::string::npos) << command << " " << option.name;
      }
    }
  }
}

// --- What the programs load -------------------------------------------------

// The libraries a program names in its dynamic section (DT_NEEDED), read
// from the file: what the loader maps before main, and all it maps beside
// what those need in turn.
std::vector<std::string> NeededLibraries(const std::string& path) {
  const std::string bytes = ReadFile(path);
  auto need = [&](bool ok) {
    if (!ok) throw std::runtime_error(path + " is no ELF file this test reads");
  };
  need(bytes.size() >= sizeof(Elf64_Ehdr) && std::memcmp(bytes.data(), ELFMAG, SELFMAG) == 0 &&
       bytes[EI_CLASS] == ELFCLASS64);
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  need(header.e_phentsize == sizeof(Elf64_Phdr) &&
       header.e_phoff + segments.size() * sizeof(Elf64_Phdr) <= bytes.size());
  std::memcpy(segments.data(), bytes.data() + header.e_phoff, segments.size() * sizeof(Elf64_Phdr));
  auto fileOffset = [&](uint64_t address) {
    for (const Elf64_Phdr& s : segments)
      if (s.p_type == PT_LOAD && address >= s.p_vaddr && address < s.p_vaddr + s.p_filesz)
        return address - s.p_vaddr + s.p_offset;
    throw std::runtime_error(path + ": an address outside its segments");
  };
  std::vector<uint64_t> needed;
  uint64_t strings = 0;
  bool dynamic = false;
  for (const Elf64_Phdr& s : segments) {
    if (s.p_type != PT_DYNAMIC) continue;
    dynamic = true;
    need(s.p_offset + s.p_filesz <= bytes.size());
    for (uint64_t at = s.p_offset; at + sizeof(Elf64_Dyn) <= s.p_offset + s.p_filesz; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      std::memcpy(&entry, bytes.data() + at, sizeof entry);
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag == DT_NEEDED) needed.push_back(entry.d_un.d_val);
      if (entry.d_tag == DT_STRTAB) strings = fileOffset(entry.d_un.d_ptr);
    }
  }
  need(dynamic && strings > 0);
  std::vector<std::string> names;
  for (uint64_t offset : needed) {
    need(strings + offset < bytes.size());
    names.emplace_back(bytes.c_str() + strings + offset);
  }
  return names;
}

bool NamesGisLibrary(const std::string& library) {
  return library.find("gdal") != std::string::npos || library.find("Qt") != std::string::npos;
}

TEST(LeanProgram, LinksNeitherGdalNorQt) {
  const std::vector<std::string> lean = NeededLibraries(kLean), full = NeededLibraries(kFull);
  ASSERT_FALSE(lean.empty());
  for (const std::string& library : lean) EXPECT_FALSE(NamesGisLibrary(library)) << library;
  // The reader sees them where they are.
  auto has = [&](const std::string& part) {
    for (const std::string& library : full)
      if (library.find(part) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("libgdal")) << "dtmgrid-gis";
  EXPECT_TRUE(has("libQt6Gui")) << "dtmgrid-gis";
}

// --- Running processes ------------------------------------------------------


// What a program was while it waited at the cell size prompt on a
// terminal, and how the run ended once the answer was typed.
struct AtPrompt {
  bool prompted = false;
  std::string exe;   // /proc/PID/exe
  std::string maps;  // /proc/PID/maps
  int code = -1;
  std::string output;
};

AtPrompt RunToPrompt(const std::string& binary, const std::vector<std::string>& args, const std::string& answer) {
  std::vector<std::string> copies(args);
  std::string program = binary;
  std::vector<char*> argv{program.data()};
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  AtPrompt seen;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return seen;
  }
  // A guard against a hang, far beyond what a run needs; no timing is
  // judged.
  for (int idle = 0; idle < 600;) {
    pollfd p{master, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready == 0) {
      ++idle;
      continue;
    }
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    seen.output.append(buffer, static_cast<size_t>(got));
    if (!seen.prompted && seen.output.find(text::kCellPromptEnd) != std::string::npos) {
      seen.prompted = true;
      std::error_code error;
      seen.exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
      seen.maps = ReadFile("/proc/" + std::to_string(pid) + "/maps");
      const std::string typed = answer + "\r";
      if (write(master, typed.data(), typed.size()) < 0) ADD_FAILURE() << "cannot type the answer";
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  close(master);
  seen.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return seen;
}

bool MapsGisLibrary(const std::string& maps) {
  return maps.find("libgdal") != std::string::npos || maps.find("libQt6") != std::string::npos;
}

// The prompt comes after the survey is read and before anything is
// written, so what the process is there shows where the command runs: in
// dtmgrid itself, without GDAL or Qt in memory, or in dtmgrid-gis, which
// took over the same process before it read the answer.
TEST(LeanProgram, RunsInItselfOrHandsOverBeforeReadingAnything) {
  struct Case {
    std::vector<std::string> args;  // "@" names a file in the test's folder
    bool full;
  };
  const Case cases[] = {
      {{"build", kSample, "@site.raf"}, false},
      {{"dtm", kSample, "@site.dtm", "--db", "@site.raf"}, false},
      {{"dtm", kSample, "@site.dtm", "--raster", "@site.tif"}, true},
      {{"build", kSample, "@site.raf", "--crs", "EPSG:32611"}, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> args;
    std::string line;
    for (const std::string& a : c.args) {
      args.push_back(a[0] == '@' ? dir.File(a.substr(1)) : a);
      line += " " + a;
    }
    ASSERT_EQ(NeedsFullProgram(args), c.full) << line;
    const AtPrompt seen = RunToPrompt(kLean, args, "10");
    ASSERT_TRUE(seen.prompted) << line << "\n" << seen.output;
    EXPECT_EQ(seen.exe, fs::canonical(c.full ? kFull : kLean).string()) << line;
    EXPECT_EQ(MapsGisLibrary(seen.maps), c.full) << line;
    EXPECT_EQ(seen.code, 0) << line << "\n" << seen.output;
    EXPECT_TRUE(fs::exists(dir.File(c.args[0] == "build" ? "site.raf" : "site.dtm"))) << line;
  }
}

TEST(LeanProgram, WithoutTheFullProgramGisCommandsFailClearly) {
  TempDir dir;
  const fs::path alone = dir.Path() / "bin";
  fs::create_directories(alone);
  fs::copy_file(kLean, alone / "dtmgrid");
  // A dtmgrid-gis that PATH would find must not be the one started.
  const fs::path decoy = dir.Path() / "decoy";
  fs::create_directories(decoy);
  const std::string marker = dir.File("decoy-ran");
  WriteFile((decoy / "dtmgrid-gis").string(), "#!/bin/sh\ntouch '" + marker + "'\n");
  fs::permissions(decoy / "dtmgrid-gis", fs::perms::owner_all);
  const std::vector<std::string> env{"PATH=" + decoy.string() + ":/usr/bin:/bin", "QT_QPA_PLATFORM=offscreen"};

  ASSERT_EQ(RunProgram(kFull, {"build", kSample, dir.File("site.raf"), "--cell", "10"}).code, 0);
  ASSERT_EQ(RunProgram(kFull, {"grid", dir.File("site.raf"), dir.File("site.dtm")}).code, 0);
  const std::string lean = (alone / "dtmgrid").string();
  const CliResult r = RunProgram(lean, {"export", dir.File("site.dtm"), dir.File("site.tif")}, "", env);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dtmgrid: this command needs " + (alone / "dtmgrid-gis").string() +
                       ", the dtmgrid with GDAL and Qt beside this program, which cannot be started: No such file "
                       "or directory\n");
  EXPECT_FALSE(fs::exists(dir.File("site.tif")));
  EXPECT_FALSE(fs::exists(marker));
  // What needs neither still runs.
  const CliResult info = RunProgram(lean, {"info", dir.File("site.raf")}, "", env);
  EXPECT_EQ(info.code, 0) << info.err;
  EXPECT_EQ(info.out, RunProgram(kFull, {"info", dir.File("site.raf")}).out);
}

// --- The same bytes either way ----------------------------------------------

// Every file of `folder` by name, with its bytes; a GeoPackage only by its
// name, as SQLite keeps the time of writing in it.
std::map<std::string, std::string> FilesOf(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    files[name] = entry.path().extension() == ".gpkg" ? std::string("(a GeoPackage)") : ReadFile(entry.path());
  }
  return files;
}

class SameBytes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = new TempDir;
    auto file = [](const std::string& name) { return fixtures_->File(name); };
    auto make = [](const std::vector<std::string>& args) {
      const CliResult r = RunProgram(kFull, args);
      ASSERT_EQ(r.code, 0) << r.err;
    };
    make({"build", kSample, file("site.raf"), "--cell", "10"});
    make({"grid", file("site.raf"), file("site.dtm")});
    // A GeoPackage point layer of the survey: the residuals of a
    // validation, with each point's elevation as a field.
    make({"validate", kSample, "--cell", "10", "--residuals", file("points.gpkg")});
    // The two halves of a banded run.
    make({"grid", file("site.raf"), "--rows", "1:20", "--part", file("north.part")});
    make({"grid", file("site.raf"), "--rows", "21:41", "--part", file("south.part")});
  }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }
  static TempDir* fixtures_;
};
TempDir* SameBytes::fixtures_ = nullptr;

struct Outcome {
  CliResult result;
  std::map<std::string, std::string> files;
};

TEST_F(SameBytes, LeanAndFullProgramsWriteTheSame) {
  struct Case {
    std::vector<std::string> args;  // "@" names a file of the run's folder
    std::string input;
    bool full;  // the hand-over's way
  };
  const std::string survey = ReadFile(kSample);
  const Case cases[] = {
      {{"build", kSample, "@new.raf", "--cell", "10"}, "", false},
      {{"info", "@site.raf"}, "", false},
      {{"grid", "@site.raf", "@new.dtm", "--exponent", "3"}, "", false},
      {{"grid", "@site.raf", "-", "--threads", "2"}, "", false},
      {{"dtm", kSample, "@new.dtm", "--cell", "proposed", "--db", "@new.raf"}, "", false},
      {{"dtm", "-", "@new.dtm", "--cell", "10"}, survey, false},
      {{"validate", kSample, "--cell", "10,20", "--report", "@report.csv", "--residuals", "@worst.csv"}, "", false},
      {{"validate", "@site.raf", "--report", "@report.json"}, "", false},
      {{"plan", "@site.raf", "--jobs", "3"}, "", false},
      {{"merge", "@south.part", "@north.part", "@new.dtm"}, "", false},
      {{"--help"}, "", false},
      {{"dtm", "--help"}, "", false},
      {{"merge", "@south.part", "@north.part", "@new.dtm", "--raster", "@new.grd"}, "", true},
      {{"grid", "@site.raf", "--rows", "5:9", "--part", "@new.part"}, "", false},
      {{"grid", "@site.raf", "@new.dtm", "--rows", "5:9"}, "", false},  // a usage error
      {{"grid", "@site.raf", "@new.dtm", "--raster", "@new.tif"}, "", true},
      {{"dtm", "-", "@new.dtm", "--cell", "10", "--raster", "@new.asc", "--crs", "EPSG:32611"}, survey, true},
      {{"build", "@points.gpkg", "@new.raf", "--cell", "10", "--z-field", "elevation"}, "", true},
      {{"contours", "@site.dtm", "@lines.geojson", "--interval", "0.5", "--db", "@site.raf"}, "", true},
      {{"export", "@site.dtm", "@new.asc", "--db", "@site.raf"}, "", true},
      {{"render", "@site.dtm", "@site.png", "--width", "300"}, "", true},
      {{"grid", "@site.raf", "@new.dtm", "--quality", "@quality.tif"}, "", true},
      {{"render", "--help"}, "", true},
      {{"grid", "@site.raf", "@new.dtm", "--raster"}, "", true},  // a usage error
  };
  TempDir dir;
  const fs::path folder = dir.Path() / "run";
  for (const Case& c : cases) {
    std::vector<std::string> args;
    std::string line;
    for (const std::string& a : c.args) {
      args.push_back(a[0] == '@' ? (folder / a.substr(1)).string() : a);
      line += " " + a;
    }
    EXPECT_EQ(NeedsFullProgram(args), c.full) << line;
    // The same folder, the same names, for both programs in turn.
    auto runWith = [&](const std::string& binary) {
      fs::remove_all(folder);
      fs::copy(fixtures_->Path(), folder);
      Outcome o;
      o.result = RunProgram(binary, args, c.input);
      o.files = FilesOf(folder);
      return o;
    };
    const Outcome lean = runWith(kLean), full = runWith(kFull);
    EXPECT_EQ(lean.result.code, full.result.code) << line;
    EXPECT_EQ(lean.result.out, full.result.out) << line;
    EXPECT_EQ(lean.result.err, full.result.err) << line;
    EXPECT_EQ(lean.files, full.files) << line;
    EXPECT_EQ(lean.result.err.find("internal error"), std::string::npos) << line << "\n" << lean.result.err;
  }
}

}  // namespace
}  // namespace dtm::testing
