// Every saved input of the fuzz targets, replayed through the same property
// checks: the seeds in tests/fuzz/corpus/<target>/ and every input a fuzz
// run once found a fault with, kept in tests/fuzz/regressions/<target>/.
// This way a fault that was fixed stays fixed even where clang and
// libFuzzer are not available.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "InputProperties.h"

namespace dtm::reliability {
namespace {

namespace fs = std::filesystem;

const fs::path kFuzzFolder = fs::path(DTM_SOURCE_DIR) / "tests" / "fuzz";

using Check = std::function<std::string(const uint8_t*, size_t, const std::string&)>;

struct Target {
  const char* name;
  Check check;
};

const std::vector<Target>& Targets() {
  static const std::vector<Target> targets{
      {"survey", CheckSurveyInput},
      {"numbers", [](const uint8_t* d, size_t n, const std::string&) { return CheckNumberInput(d, n); }},
      {"database", CheckDatabaseInput},
      {"table", [](const uint8_t* d, size_t n, const std::string& f) { return CheckTableInput(d, n, f, true); }},
      {"las", CheckLasInput},
      {"dtmtext", CheckDtmTextInput},
      {"part", CheckPartInput},
  };
  return targets;
}

std::vector<fs::path> SavedInputs(const std::string& kind, const std::string& target) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(kFuzzFolder / kind / target, ec))
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Replay(const std::string& kind) {
  CheckFolder folder;
  for (const Target& target : Targets()) {
    for (const fs::path& file : SavedInputs(kind, target.name)) {
      SCOPED_TRACE(file.string());
      std::string bytes = Contents(file);
      EXPECT_EQ(target.check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), folder.Path()), "");
    }
  }
}

TEST(SavedInputs, EverySeedOfTheFuzzTargetsKeepsItsProperties) {
  // The seeds are the fixtures the fuzzers start from; they must be there.
  for (const Target& target : Targets()) EXPECT_FALSE(SavedInputs("corpus", target.name).empty()) << target.name;
  Replay("corpus");
}

TEST(SavedInputs, EveryInputAFuzzRunFoundAFaultWithKeepsItsProperties) { Replay("regressions"); }

}  // namespace
}  // namespace dtm::reliability
