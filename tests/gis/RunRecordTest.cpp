// The run record beside a DTM: grid, dtm and merge write it, and export,
// contours and render take the search block of the empty-node mask from it,
// refusing a --block or a database that contradicts it.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CliRunner.h"
#include "support/SurveyText.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

class RunRecordFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    coords = dir.File("holed.txt");
    db = dir.File("holed.raf");
    dtm = dir.File("holed.dtm");
    WriteFile(coords, HoledLatticeSurvey());
    ASSERT_EQ(Dtmgrid({"build", coords, db, "--cell", "1"}).code, 0);
    ASSERT_EQ(Dtmgrid({"grid", db, dtm, "--block", "6"}).code, 0);
    // The same DTM without a record: the block is given, or 4.
    WriteFile(dir.File("bare.dtm"), ReadFile(dtm));
  }
  TempDir dir;
  std::string coords, db, dtm;
};

// What a command made: its summary (the input's name left out) and its
// file (a picture as its pixels).
std::string Made(const CliResult& r, const std::string& out, const std::string& input) {
  std::string summary = r.out;
  for (size_t at; (at = summary.find(input)) != std::string::npos;) summary.erase(at, input.size());
  if (out.ends_with(".png")) {
    const QImage picture(QString::fromStdString(out), "PNG");
    return summary + std::string(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes());
  }
  return summary + ReadFile(out);
}

TEST_F(RunRecordFiles, GridWritesTheRecordAndTheReadersTakeItsBlock) {
  const std::string record = ReadFile(dtm + ".run");
  EXPECT_EQ(record.substr(0, record.find("database size")),
            "dtmgrid run record 1\nblock 6\nexponent 2\ndatabase " + db + "\n");
  EXPECT_NE(record.find("database size " + std::to_string(std::filesystem::file_size(db)) + "\n"), std::string::npos);
  EXPECT_NE(record.find("database header sha256 "), std::string::npos);

  const struct {
    std::string command, out;
    std::vector<std::string> more;
  } cases[] = {{"export", "out.tif", {}}, {"render", "out.png", {}}, {"contours", "out.geojson", {"--interval", "1", "--co", "RFC7946=NO"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string out = dir.File(c.out);
    auto run = [&](const std::string& input, std::vector<std::string> block) {
      std::vector<std::string> args{c.command, input, out, "--db", db};
      args.insert(args.end(), c.more.begin(), c.more.end());
      args.insert(args.end(), block.begin(), block.end());
      const CliResult r = Dtmgrid(args);
      EXPECT_EQ(r.code, 0) << r.err;
      return Made(r, out, input);
    };
    const std::string recorded = run(dtm, {}), agreeing = run(dtm, {"--block", "6"});
    const std::string six = run(dir.File("bare.dtm"), {"--block", "6"}), four = run(dir.File("bare.dtm"), {});
    EXPECT_EQ(recorded, six) << "not the block-6 mask";
    EXPECT_EQ(agreeing, six);
    EXPECT_NE(four, six) << "a case that cannot tell the blocks apart";
  }
}

TEST_F(RunRecordFiles, AContradictionIsRefusedAndTheOldOutputStays) {
  // Another database of the same grid: one point fewer.
  std::string fewer = HoledLatticeSurvey();
  fewer.erase(fewer.find("50,"), fewer.find('\n', fewer.find("50,")) + 1 - fewer.find("50,"));
  WriteFile(dir.File("fewer.txt"), fewer);
  ASSERT_EQ(Dtmgrid({"build", dir.File("fewer.txt"), dir.File("fewer.raf"), "--cell", "1"}).code, 0);
  WriteFile(dir.File("damaged.dtm"), ReadFile(dtm));
  WriteFile(dir.File("damaged.dtm.run"), "dtmgrid run record 1\nblock six\n");
  WriteFile(dir.File("newer.dtm"), ReadFile(dtm));
  WriteFile(dir.File("newer.dtm.run"), "dtmgrid run record 2\n");
  const std::string old = dir.File("old.tif");
  const struct {
    std::string command, input, database;
    std::vector<std::string> more;
    std::string says;
  } cases[] = {
      {"export", dtm, db, {"--block", "4"}, "--block 4 contradicts the DTM " + dtm + ", which was computed with --block 6"},
      {"contours", dtm, db, {"--block", "8", "--interval", "1"}, "give --block 6"},
      {"render", dtm, db, {"--block", "4"}, "--block 4 contradicts"},
      {"export", dtm, dir.File("fewer.raf"), {}, "the database " + dir.File("fewer.raf") + " is not the one the DTM"},
      {"render", dtm, dir.File("fewer.raf"), {}, "names " + db},
      {"export", dir.File("damaged.dtm"), db, {}, "damaged.dtm.run is damaged at line 2"},
      {"export", dir.File("newer.dtm"), db, {}, "is of version 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.input + " " + c.database);
    const std::string out = c.command == "export" ? old : dir.File(c.command == "render" ? "old.png" : "old.geojson");
    WriteFile(out, "old bytes");
    std::vector<std::string> args{c.command, c.input, out, "--db", c.database};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const CliResult r = Dtmgrid(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(out), "old bytes");
  }
}

// Every run that writes a DTM file writes its record, with the DTM; one to
// standard output writes none, and a new run replaces an old record.
TEST_F(RunRecordFiles, EveryRunThatWritesADtmFileWritesItsRecord) {
  ASSERT_EQ(Dtmgrid({"grid", db, dtm}).code, 0);
  EXPECT_NE(ReadFile(dtm + ".run").find("\nblock 4\n"), std::string::npos) << "a stale record";

  const std::string made = dir.File("made.dtm");
  ASSERT_EQ(Dtmgrid({"dtm", coords, made, "--cell", "1", "--block", "8", "--exponent", "1.5"}).code, 0);
  EXPECT_EQ(ReadFile(made + ".run"), "dtmgrid run record 1\nblock 8\nexponent 1.5\ndatabase none\n");

  const std::string kept = dir.File("kept.dtm"), keptDb = dir.File("kept.raf");
  ASSERT_EQ(Dtmgrid({"dtm", coords, kept, "--cell", "1", "--db", keptDb, "--block", "6"}).code, 0);
  const std::string keptRecord = ReadFile(kept + ".run");
  EXPECT_NE(keptRecord.find("database " + keptDb + "\n"), std::string::npos) << keptRecord;
  // The same database bytes: the record of grid's own run, but for the path.
  ASSERT_EQ(Dtmgrid({"grid", db, dir.File("six.dtm"), "--block", "6"}).code, 0);
  std::string six = ReadFile(dir.File("six.dtm.run"));
  six.replace(six.find(db), db.size(), keptDb);
  EXPECT_EQ(keptRecord, six);

  const std::string merged = dir.File("merged.dtm");
  ASSERT_EQ(Dtmgrid({"grid", db, "--rows", "1:10", "--part", dir.File("a.part"), "--block", "6"}).code, 0);
  ASSERT_EQ(Dtmgrid({"grid", db, "--rows", "11:21", "--part", dir.File("b.part"), "--block", "6"}).code, 0);
  ASSERT_EQ(Dtmgrid({"merge", dir.File("a.part"), dir.File("b.part"), merged}).code, 0);
  EXPECT_EQ(ReadFile(merged + ".run"), ReadFile(dir.File("six.dtm.run")));
  EXPECT_EQ(ReadFile(merged), ReadFile(dir.File("six.dtm")));

  // Standard output into the file of a DTM that has a record: the record
  // goes, as it described the run before.
  ASSERT_TRUE(std::filesystem::exists(merged + ".run"));
  const std::string command = std::string("'") + DTM_BINARY_DIR + "/bin/dtmgrid' grid '" + db + "' - > '" + merged +
                              "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadFile(merged), ReadFile(dtm)) << "not the block-4 DTM of the first run";
  EXPECT_FALSE(std::filesystem::exists(merged + ".run")) << "a stale record";
  EXPECT_FALSE(std::filesystem::exists(dir.File("-.run")));
}

}  // namespace
}  // namespace dtm::testing
