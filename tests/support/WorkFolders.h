#pragma once
// The folders of a test that runs the program as a user's session does:
// work/ holds the survey S.txt and an older site.raf and site.dtm that the
// commands replace, tmp/ takes the commands' temporary files. The older
// files' bytes are kept, so that a test can tell what a run changed.
//
// Header only: it runs the program (cli/CliRunner.h), which the suites
// that use it link.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/CliRunner.h"
#include "support/TempDir.h"

namespace dtm::testing {

class WorkFolders : public ::testing::Test {
 protected:
  // Makes work/ and tmp/, writes `survey` as work/S.txt, and builds
  // site.raf (cell size 10) and site.dtm in work/ from `older`, a survey
  // that differs from it.
  void MakeWork(const std::string& survey, const std::string& older) {
    std::filesystem::create_directories(work());
    std::filesystem::create_directories(tmp());
    WriteFile(Work("S.txt"), survey);
    WriteFile(Work("old.txt"), older);
    ASSERT_EQ(Dtmgrid({"build", Work("old.txt"), Work("site.raf"), "--cell", "10"}).code, 0);
    ASSERT_EQ(Dtmgrid({"grid", Work("site.raf"), Work("site.dtm")}).code, 0);
    std::filesystem::remove(Work("old.txt"));
    oldRaf = ReadFile(Work("site.raf"));
    oldDtm = ReadFile(Work("site.dtm"));
  }

  std::string work() const { return dir.File("work"); }
  std::string tmp() const { return dir.File("tmp"); }
  std::string Work(const std::string& name) const { return work() + "/" + name; }

  // Puts the older site.raf and site.dtm back in work/.
  void Restore() {
    WriteFile(Work("site.raf"), oldRaf);
    WriteFile(Work("site.dtm"), oldDtm);
  }

  TempDir dir;
  std::string oldRaf, oldDtm;
};

}  // namespace dtm::testing
