// The weight exponent and the search block on the command line: a number
// from the 16-bit range (decimals too) or a usage error, an even block or a
// usage error, and the values given are the ones the grid run uses; whole
// exponents and the 4 x 4 block write today's bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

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
  for (const char* text : {"abc", "40000", "-32769", "1e9", "inf", "nan", "0x10", "2,5", ""}) {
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

TEST_P(ExponentOnCommandLine, AWholeExponentInAnyFormAndTheGridsOwnBlockWriteTheSameBytes) {
  ASSERT_EQ(RunDtmgrid(GetParam(), {"grid", db, dtm}).code, 0);
  const std::string byDefault = ReadFile(dtm);
  for (std::vector<std::string> extra : {std::vector<std::string>{"--exponent", "2.0"}, {"--exponent", "+2"},
                                         {"--exponent", "2e0"}, {"--block", "4"}, {"--exponent", "2.", "--block", "4"}}) {
    std::vector<std::string> args = {"grid", db, dtm};
    args.insert(args.end(), extra.begin(), extra.end());
    SCOPED_TRACE(extra.back());
    CliResult r = RunDtmgrid(GetParam(), args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(dtm), byDefault);
    EXPECT_EQ(r.out.find("search block"), std::string::npos) << r.out;
  }
  // A decimal exponent lies between its whole neighbours, and another block
  // is another surface, named in the summary.
  std::map<std::string, std::string> texts;
  for (const char* exponent : {"1", "1.5", "2"}) {
    ASSERT_EQ(RunDtmgrid(GetParam(), {"grid", db, dtm, "--exponent", exponent}).code, 0);
    texts[exponent] = ReadFile(dtm);
  }
  EXPECT_NE(texts["1.5"], texts["1"]);
  EXPECT_NE(texts["1.5"], texts["2"]);
  CliResult wide = RunDtmgrid(GetParam(), {"grid", db, dtm, "--block", "8"});
  ASSERT_EQ(wide.code, 0) << wide.err;
  EXPECT_NE(ReadFile(dtm), byDefault);
  EXPECT_NE(wide.out.find("search block    8 x 8 cells"), std::string::npos) << wide.out;
}

TEST_P(ExponentOnCommandLine, ABlockThatIsNotEvenFrom2To64IsAUsageError) {
  for (const char* text : {"0", "3", "-4", "66", "4.0", "x", ""}) {
    SCOPED_TRACE(text);
    CliResult r = RunDtmgrid(GetParam(), {"grid", db, dtm, "--block", text});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--block"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dtm));
  }
  // The block of a DTM's empty nodes needs the database they come from.
  CliResult r = RunDtmgrid(GetParam(), {"export", dtm, dir.File("out.tif"), "--block", "6"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--db"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Modes, ExponentOnCommandLine,
                         ::testing::Values(CliMode::InProcess, CliMode::Binary),
                         [](const auto& info) { return ModeName(info.param); });

}  // namespace
}  // namespace dtm::testing
