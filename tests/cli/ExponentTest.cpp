// The weight exponent on the command line: a whole 16-bit number or a usage
// error, and the value given is the one the grid run uses.
#include <gtest/gtest.h>

#include "cli/CliCommon.h"
#include "cli/CliRunner.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

TEST(ExponentTest, OnlyWhole16BitNumbersAreExponents) {
  const std::vector<std::pair<std::string, std::optional<int16_t>>> cases = {
      {"2", 2},           {"0", 0},         {"-1", -1},       {"+3", 3},          {"007", 7},
      {"-32768", -32768}, {"32767", 32767}, {"2.5", {}},      {"2.0", {}},        {"abc", {}},
      {"40000", {}},      {"32768", {}},    {"-32769", {}},   {"", {}},           {" 2", {}},
      {"2 ", {}},         {"1e2", {}},      {"0x10", {}},     {"+", {}},          {"-", {}},
      {"+-1", {}},        {"--1", {}},      {"99999999999999999999", {}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE("exponent \"" + text + "\"");
    EXPECT_EQ(ParseExponent(text), expected);
  }
}

class ExponentOnCommandLine : public ::testing::TestWithParam<CliMode> {
 protected:
  void SetUp() override {
    WriteFile(coords, MakeSurvey(200, 7));
    CliResult built = RunDtmgrid(CliMode::InProcess, {"build", coords, db, "--cell", "4"});
    ASSERT_EQ(built.code, 0) << built.err;
  }
  TempDir dir;
  std::string coords = dir.File("points.txt"), db = dir.File("points.raf"), dtm = dir.File("dtm.txt");
};

TEST_P(ExponentOnCommandLine, BadExponentsAreUsageErrorsAndWriteNothing) {
  for (const char* text : {"2.5", "abc", "40000", "-32769", "1e2", ""}) {
    SCOPED_TRACE(text);
    CliResult r = RunDtmgrid(GetParam(), {"grid", db, dtm, "--exponent", text});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--exponent"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dtm));
  }
}

TEST_P(ExponentOnCommandLine, TheGivenExponentWeighs) {
  // The default is 2; 0 gives the plain mean, so its values differ.
  ASSERT_EQ(RunDtmgrid(GetParam(), {"grid", db, dtm}).code, 0);
  std::string byDefault = ReadFile(dtm);
  ASSERT_EQ(RunDtmgrid(GetParam(), {"grid", db, dtm, "--exponent", "2"}).code, 0);
  EXPECT_EQ(ReadFile(dtm), byDefault);
  ASSERT_EQ(RunDtmgrid(GetParam(), {"grid", db, dtm, "--exponent", "0"}).code, 0);
  EXPECT_NE(ReadFile(dtm), byDefault);
  // The extremes of the range are accepted and give a complete file.
  for (const char* text : {"-32768", "32767", "-1"}) {
    SCOPED_TRACE(text);
    CliResult r = RunDtmgrid(GetParam(), {"grid", db, dtm, "--exponent", text});
    EXPECT_EQ(r.code, 0) << r.err;
    std::string written = ReadFile(dtm);
    EXPECT_EQ(written.substr(written.size() - 2), "\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ExponentOnCommandLine,
                         ::testing::Values(CliMode::InProcess, CliMode::Binary),
                         [](const auto& info) { return ModeName(info.param); });

}  // namespace
}  // namespace dtm::testing
