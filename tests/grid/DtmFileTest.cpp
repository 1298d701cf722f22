// The DTM file's header line and value lines, the writer's replacement of
// an existing file, and a grid run into a pipe.
#include "formats/DtmFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "GridFixtures.h"
#include "LiteralGrid.h"
#include "base/Failure.h"
#include "base/Numbers.h"

namespace dtm::testing {
namespace {

TEST(DtmFile, WritesTheHeaderLineWithBlanksAroundEveryNumber) {
  struct Case {
    int32_t nr, nc;
    double xmin, ymax, dx, dy;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {41, 61, 480000, 4210500, 12.5, 12.5, " 41 , 61 , 480000 , 4210500 , 12.5 , 12.5 \r\n"},
      {41, 61, -1200.5, 4210500, 12.5, 12.5, " 41 , 61 ,-1200.5 , 4210500 , 12.5 , 12.5 \r\n"},
      {2, 2, 0.5, -0.25, 0.125, 1e-05, " 2 , 2 , .5 ,-.25 , .125 , 1E-05 \r\n"},
      {3, 1001, 1.5e16, 0, 2.0 / 3, 1e15, " 3 , 1001 , 1.5E+16 , 0 , .666666666666667 , 1E+15 \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(DtmHeaderText(c.nr, c.nc, c.xmin, c.ymax, c.dx, c.dy), c.expected);
    EXPECT_EQ(LiteralDtmHeader(c.nr, c.nc, c.xmin, c.ymax, c.dx, c.dy), c.expected);
  }
}

TEST(DtmFile, WritesTenValuesToALineAndEndsTheLastLineWithCrLf) {
  TempDir dir;
  const std::string path = dir.File("grid.img");
  const std::vector<double> values = {152.37, 152.4, 151.98, 150, 149.5, 149.06, 148.77, 148.7, 148.61,
                                      148.55, 0.004, -3.1, 12, 123456.789};
  {
    DtmWriter writer(path);
    writer.WriteDtmHeader(2, 7, 0, 10, 1, 1);
    writer.WriteValues(1, values.data(), values.size(), 14);
    writer.Commit();
  }
  const std::string expected =
      " 2 , 7 , 0 , 10 , 1 , 1 \r\n"
      "152.37,152.4,151.98,150.,149.5,149.06,148.77,148.7,148.61,148.55\r\n"
      ".,-3.1,12.,123456.79\r\n";
  EXPECT_EQ(ReadFile(path), expected);
  std::string literal = LiteralDtmHeader(2, 7, 0, 10, 1, 1);
  for (size_t i = 0; i < values.size(); ++i)
    literal += LiteralElevationText(values[i]) + (i == 9 || i == 13 ? "\r\n" : ",");
  EXPECT_EQ(literal, expected);
}

// The command line reports the range of the values from the run's figures,
// not from reading the file back: the texts of the lowest and the highest
// value must be the lowest and highest texts of the file.
TEST(DtmFile, TheTextsOfTheLowestAndHighestValueAreTheFilesLowestAndHighest) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> spread(-500, 500);
  for (int round = 0; round < 50; ++round) {
    // Values close together, many of them the same text once rounded.
    std::vector<double> values(1 + rng() % 400);
    const double base = spread(rng), width = round % 2 ? 0.02 : 900;
    for (double& v : values) v = base + width * std::uniform_real_distribution<double>(0, 1)(rng);
    TempDir dir;
    const std::string path = dir.File("grid.img");
    DtmWriter writer(path);
    writer.WriteDtmHeader(1, static_cast<int32_t>(values.size()), 0, 10, 1, 1);
    writer.WriteValues(1, values.data(), values.size(), static_cast<int64_t>(values.size()));
    writer.Commit();
    const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
    std::vector<std::string> texts = DtmValues(ReadFile(path));
    ASSERT_EQ(texts.size(), values.size());
    auto number = [](const std::string& t) { return std::strtod(t.c_str(), nullptr); };
    auto [low, high] = std::minmax_element(texts.begin(), texts.end(),
                                           [&](const std::string& a, const std::string& b) { return number(a) < number(b); });
    EXPECT_EQ(ElevationText(*lowest), *low) << "round " << round;
    EXPECT_EQ(ElevationText(*highest), *high) << "round " << round;
  }
}

TEST(DtmFile, KeepsTheOldFileUntilTheNewOneIsCommitted) {
  TempDir dir;
  const std::string path = dir.File("grid.txt");
  WriteFile(path, "old\r\n");
  {
    DtmWriter writer(path);
    writer.WriteDtmHeader(2, 2, 0, 1, 1, 1);
    writer.WriteDtmValue(5, false);
    EXPECT_EQ(ReadFile(path), "old\r\n");
  }  // never committed: abandoned
  EXPECT_EQ(ReadFile(path), "old\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(DtmFile, NumberFormsEqualTheDigitByDigitReference) {
  // The writer's fast number formatting against the reference's decimal
  // digits, on elevations of every kind the grid run produces.
  std::mt19937 rng(31337);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::uniform_int_distribution<int> magnitude(-6, 16), hundredths(-1000000, 1000000);
  char buffer[kElevationTextMax];
  for (int i = 0; i < 200000; ++i) {
    double v;
    switch (i % 4) {
      case 0: v = unit(rng) * std::pow(10.0, magnitude(rng)); break;
      case 1: v = hundredths(rng) / 100.0; break;
      case 2: v = (hundredths(rng) + 0.5) / 100.0; break;  // halves of a hundredth
      default: v = (hundredths(rng) / 100.0 + hundredths(rng) / 100.0) / 2; break;
    }
    int length = AppendElevationText(v, buffer);
    ASSERT_EQ(std::string(buffer, static_cast<size_t>(length)), LiteralElevationText(v)) << v;
    ASSERT_EQ(PrintedNumberText(v), LiteralNumberText(v) + " ") << v;
  }
}

TEST(DtmFile, AGridRunIntoAPipeWritesTheSameBytesDirectly) {
  TempDir dir;
  WriteGridDatabase(dir.File("grid.raf"), GridHeader(0, 40, 0, 30, 4, 5),
                    {{1, 3, 4, 10.5}, {2, 17, 22, 30.25}, {3, 33, 9, 20}, {4, 33, 9, 21}});
  ProgramState state;
  ScriptedPlatform platform;
  OpenInto(state, platform, dir.File("grid.raf"));
  const std::string regular = RunGrid(state, platform, dir.File("grid.txt"), 2);

  const std::string fifo = dir.File("grid.pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string piped;
  std::thread reader([&] { piped = ReadFile(fifo); });
  state.DtmPath = fifo;
  Outcome outcome = CreateGrid(state, platform);
  // Should the run not have opened the pipe, the reader would wait for ever:
  // open and close it once more, which a finished reader does not notice.
  int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) ::close(writer);
  reader.join();
  EXPECT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(piped, regular);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 3);
}

}  // namespace
}  // namespace dtm::testing
