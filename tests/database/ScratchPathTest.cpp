// The name a scratch copy gets for a moment where the file system cannot
// keep it nameless: the database's whole file name, then ".scr-" and six
// characters. Databases that differ only after a dot get different names,
// and folder names play no part, so the copy stays in the database's folder.
#include "database/ScratchPath.h"

#include <gtest/gtest.h>

namespace dtm::testing {
namespace {

TEST(ScratchNamePrefix, KeepsTheWholeFileNameAndNoFolder) {
  struct Case {
    const char* db;
    const char* prefix;
  };
  const Case cases[] = {
      {"/survey/site.raf", "site.raf.scr-"},
      {"/survey/site", "site.scr-"},
      {"survey.v1.raf", "survey.v1.raf.scr-"},
      {"survey.v2.raf", "survey.v2.raf.scr-"},
      {"site.scr", "site.scr.scr-"},
      {".raf", ".raf.scr-"},
      {"/my.data/site.raf", "site.raf.scr-"},
      {"../old.runs/v1.2/site.b.raf", "site.b.raf.scr-"},
      {"./site.raf", "site.raf.scr-"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScratchNamePrefix(c.db), c.prefix) << c.db;
}

}  // namespace
}  // namespace dtm::testing
