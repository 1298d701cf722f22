// The scratch file's name: the database's file name up to its first dot,
// with ".scr". Dots in folder names do not count, so the scratch file
// always lands beside the database and never in some other folder.
#include "database/ScratchPath.h"

#include <gtest/gtest.h>

namespace dtm::testing {
namespace {

TEST(MakeScratchPath, CutsTheFileNameAtItsFirstDot) {
  struct Case {
    const char* db;
    const char* scratch;
  };
  const Case cases[] = {
      {"/survey/site.raf", "/survey/site.scr"},
      {"/survey/site", "/survey/site.scr"},
      {"site.old.raf", "site.scr"},
      {"site.raf", "site.scr"},
      {".raf", ".scr"},
      {"/survey/.raf", "/survey/.scr"},
      // Dots in folder names are ignored: the scratch file stays in the
      // database's own folder.
      {"/my.data/site.raf", "/my.data/site.scr"},
      {"/my.data/site", "/my.data/site.scr"},
      {"../old.runs/v1.2/site.b.raf", "../old.runs/v1.2/site.scr"},
      {"./site.raf", "./site.scr"},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeScratchPath(c.db), c.scratch) << c.db;
}

}  // namespace
}  // namespace dtm::testing
