#pragma once
// The attack table: the real program started the ways a careful tester
// starts it to lose data. One row a fault; every row checks the exit, the
// message and that no file was lost or left behind. The rows live in
// several files, one a family of faults, each adding its rows with
// AttackRows; AttackTest.cpp runs them all as one table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Isolation.h"
#include "Launch.h"
#include "SurveyText.h"
#include "cli/CliRunner.h"
#include "support/TempDir.h"
#include "support/ReliabilityPreamble.h"

namespace dtm::reliability {

inline const std::string kSample = DTM_SOURCE_DIR "/data/sample-survey.txt";

// The folder of a user who has the sample survey S.txt, its database
// site.raf built with the cell size 10, and its DTM site.dtm.
struct Site {
  TempDir dir;
  std::string S = dir.File("S.txt"), raf = dir.File("site.raf"), dtm = dir.File("site.dtm");
  std::string rafBytes, dtmBytes;
  Site() {
    fs::copy_file(kSample, S);
    if (Dtmgrid({"build", S, raf, "--cell", "10"}).code != 0 || Dtmgrid({"grid", raf, dtm}).code != 0)
      throw std::runtime_error("the sample did not build");
    // A DTM as older versions left it, without its run record: the rows
    // judge the folder by the three files.
    fs::remove(dtm + ".run");
    rafBytes = ReadFile(raf);
    dtmBytes = ReadFile(dtm);
    fs::create_directory(dir.File("tmp"));
  }
  std::string File(const std::string& name) const { return dir.File(name); }
  std::string Tmpdir() const { return "TMPDIR=" + dir.File("tmp"); }
  // A copy of site.raf under another name.
  std::string Copy(const std::string& name) const {
    fs::copy_file(raf, File(name));
    return File(name);
  }
};

// What a row expects of a run, collected as text.
class Check {
 public:
  explicit Check(const Exit& e) : exit_(e) {}
  Check& Code(int code) {
    if (exit_.timedOut || exit_.signal || exit_.code != code)
      Add("expected exit code " + std::to_string(code) + ", got " + exit_.Describe());
    return *this;
  }
  Check& Says(const std::string& text) {
    if (exit_.err.find(text) == std::string::npos) Add("stderr does not say \"" + text + "\": " + exit_.err);
    return *this;
  }
  Check& DoesNotSay(const std::string& text) {
    if (exit_.err.find(text) != std::string::npos) Add("stderr says \"" + text + "\": " + exit_.err);
    return *this;
  }
  Check& Holds(const std::string& path, const std::string& bytes, const std::string& what) {
    if (!fs::exists(path)) {
      Add(what + ": " + path + " is gone");
    } else if (ReadFile(path) != bytes) {
      Add(what + ": " + path + " changed");
    }
    return *this;
  }
  Check& Absent(const std::string& path) {
    if (fs::exists(fs::symlink_status(path))) Add(path + " exists and should not");
    return *this;
  }
  // Nothing but `names` in `folder` (and its tmp/ empty): no temporary or
  // scratch file stays behind.
  Check& Only(const std::string& folder, std::vector<std::string> names) {
    names.push_back("tmp");
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      // A DTM's run record goes with the DTM.
      if (name.ends_with(".run") && std::find(names.begin(), names.end(), name.substr(0, name.size() - 4)) != names.end())
        continue;
      if (std::find(names.begin(), names.end(), name) == names.end()) Add("left behind: " + name);
    }
    if (fs::exists(folder + "/tmp") && !fs::is_empty(folder + "/tmp")) Add("left behind in TMPDIR: " + folder + "/tmp");
    return *this;
  }
  void Add(const std::string& problem) { text_ += (text_.empty() ? "" : "\n") + problem; }
  const std::string& Text() const { return text_; }

 private:
  Exit exit_;
  std::string text_;
};

// The survey with one field of one line replaced.
inline std::string WithField(const std::string& survey, int line, int field, const std::string& text) {
  size_t begin = 0;
  for (int l = 1; l < line; ++l) begin = survey.find('\n', begin) + 1;
  size_t end = survey.find('\n', begin);
  std::string row = survey.substr(begin, end - begin);
  size_t at = 0;
  for (int f = 0; f < field; ++f) at = row.find(',', at) + 1;
  size_t stop = row.find(',', at);
  row.replace(at, (stop == std::string::npos ? row.size() : stop) - at, text);
  return survey.substr(0, begin) + row + survey.substr(end);
}

template <typename T>
void Patch(const std::string& path, size_t offset, T value) {
  std::string bytes = ReadFile(path);
  std::memcpy(bytes.data() + offset, &value, sizeof value);
  WriteFile(path, bytes);
}

// A survey of `count` points that takes a moment to build and grid.
inline std::string LargeSurvey(int count) { return CoordinateText(RollingSurvey(count, 2000, 1500, 7)); }

struct Attack {
  std::string name;
  std::function<std::string(Site&)> run;  // what went wrong, empty if nothing; "SKIP: why" to skip
};


using AttackList = std::vector<Attack>;

// Adds a family of rows to the table; a file of rows holds one of these
// at namespace scope:  const AttackRows kRows([](AttackList& rows) { ... });
// The table is read when the tests are listed, after every file's rows
// have been added, so the order of the files does not matter.
class AttackRows {
 public:
  explicit AttackRows(std::function<void(AttackList&)> add);
  static AttackList All();

 private:
  static std::vector<std::function<void(AttackList&)>>& Families();
};

void PrintTo(const Attack& attack, std::ostream* out);

}  // namespace dtm::reliability
