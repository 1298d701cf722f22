// The outputs of one command: complete files wait for each other and go in
// place together, a set dropped keeps every old file, and a folder that
// another run holds while it renames is waited for, then refused.
#include "base/OutputSet.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "base/Failure.h"
#include "base/SafeFile.h"
#include "support/TempDir.h"

namespace dtm {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

void WriteReplacement(const std::string& path, const std::string& bytes) {
  ReplacementFile file(path);
  file.Write(bytes.data(), bytes.size());
  file.Commit(false);
}

TEST(OutputSet, FilesWaitUntilTheSetIsCommittedAndAreDroppedWithIt) {
  TempDir dir;
  const std::string a = dir.File("a.dtm"), b = dir.File("b.raf");
  WriteFile(a, "old a");
  struct Case {
    const char* what;
    bool commit;
  };
  for (Case c : {Case{"committed", true}, Case{"dropped", false}}) {
    SCOPED_TRACE(c.what);
    {
      OutputSet set;
      WriteReplacement(a, "new a");
      WriteReplacement(b, "new b");
      // Complete, waiting, and readable where they wait.
      EXPECT_EQ(ReadFile(a), "old a");
      EXPECT_FALSE(std::filesystem::exists(b));
      EXPECT_EQ(ReadFile(ReadableOutput(b)), "new b");
      EXPECT_EQ(set.WaitingNames(), a + " and " + b);
      if (c.commit) set.CommitAll();
    }
    EXPECT_EQ(OutputSet::Current(), nullptr);
    EXPECT_EQ(ReadFile(a), c.commit ? "new a" : "old a");
    EXPECT_EQ(std::filesystem::exists(b), c.commit);
    // Nothing of either beside them.
    size_t names = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) names += entry.is_regular_file();
    EXPECT_EQ(names, c.commit ? 2u : 1u);
    WriteFile(a, "old a");
    std::filesystem::remove(b);
  }
  // Without a set, a file goes in place at once.
  WriteReplacement(a, "at once");
  EXPECT_EQ(ReadFile(a), "at once");
}

TEST(OutputSet, AFolderAnotherRunHoldsIsWaitedForThenRefused) {
  TempDir dir;
  const std::string a = dir.File("a.dtm");
  WriteFile(a, "old a");
  int held = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::optional<std::string> message;
  {
    OutputSet set;
    WriteReplacement(a, "new a");
    try {
      set.CommitAll(0.2);
    } catch (const Failure& f) {
      message = f.what();
    }
  }
  ::close(held);
  ASSERT_TRUE(message);
  EXPECT_NE(message->find("another dtmgrid run"), std::string::npos) << *message;
  EXPECT_NE(message->find(dir.Path().string()), std::string::npos) << *message;
  EXPECT_EQ(ReadFile(a), "old a");
}

TEST(OutputSet, ARenameThatFailsNamesWhatIsInPlaceAndWhatIsNot) {
  TempDir dir;
  std::vector<std::string> ran;
  std::optional<std::string> message;
  {
    OutputSet set;
    set.Add(dir.File("first"), "first", [&] { ran.push_back("first"); });
    set.Add(dir.File("second"), "second", [&]() { throw Failure("cannot replace second: it broke"); });
    set.Add(dir.File("third"), "third", [&] { ran.push_back("third"); });
    try {
      set.CommitAll();
    } catch (const Failure& f) {
      message = f.what();
    }
    EXPECT_FALSE(set.Waiting());
  }
  EXPECT_EQ(ran, std::vector<std::string>{"first"});
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, "cannot replace second: it broke; first was replaced already, second and third are as before");
}

}  // namespace
}  // namespace dtm
