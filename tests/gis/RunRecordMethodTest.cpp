// A DTM's run record names a method other than IDW, so that export with
// --db does not draw the 4 x 4 block's empty-node mask over a surface whose
// empty nodes lie outside the hull: those would become data at Zmin.
#include <gtest/gtest.h>

#include <string>

#include "cli/CliRunner.h"
#include "formats/RunRecord.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

TEST(RunRecordMethod, NamesTheMethodAndExportRefusesABlockMaskForASurface) {
  TempDir dir;
  const std::string survey = std::string(DTM_SOURCE_DIR) + "/data/sample-survey.txt";
  struct Case {
    const char* method;
    bool named;  // a "method" line in the record
  } cases[] = {{"idw", false}, {"tin", true}, {"natural", true}, {"nearest", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const std::string dtm = dir.File(std::string(c.method) + ".dtm"), db = dir.File(std::string(c.method) + ".raf");
    const CliResult made = Dtmgrid({"dtm", survey, dtm, "--cell", "proposed", "--db", db, "--method", c.method});
    ASSERT_EQ(made.code, 0) << made.err;
    const std::string record = ReadFile(RunRecordPath(dtm));
    EXPECT_EQ(record.find("\nmethod " + std::string(c.method) + "\n") != std::string::npos, c.named) << record;
    const std::optional<RunRecord> read = ReadRunRecord(dtm);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(MethodName(read->method.kind)), c.method);

    const std::string raster = dir.File(std::string(c.method) + ".asc");
    const CliResult exported = Dtmgrid({"export", dtm, raster, "--db", db});
    if (!c.named) {
      EXPECT_EQ(exported.code, 0) << exported.err;
      continue;
    }
    EXPECT_EQ(exported.code, 1);
    EXPECT_NE(exported.err.find("was computed with the method " + std::string(c.method)), std::string::npos)
        << exported.err;
    EXPECT_FALSE(std::filesystem::exists(raster));
  }
  // A method no program of ours has is a damaged record, not IDW.
  const std::string dtm = dir.File("idw.dtm");
  std::string record = ReadFile(RunRecordPath(dtm));
  record.insert(record.find("database "), "method kriging\n");
  WriteFile(RunRecordPath(dtm), record);
  EXPECT_THROW(ReadRunRecord(dtm), Failure);
}

}  // namespace
}  // namespace dtm::testing
