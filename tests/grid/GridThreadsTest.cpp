// The parallel grid run writes the same file for any number of threads,
// and the same as the run that shows its first nodes in the node view.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "GridFixtures.h"
#include "LiteralGrid.h"

namespace dtm::testing {
namespace {

TEST(ParallelGrid, WritesTheSameBytesForEveryThreadCount) {
  // 501 x 601 nodes: many chunks of nodes, the last one partly filled.
  const int32_t nr = 501, nc = 601;
  std::mt19937 rng(424242);
  std::uniform_real_distribution<double> x(-300, 300), y(1000, 1500), z(50, 900);
  std::vector<SurveyPoint> points;
  for (int i = 0; i < 150000; ++i) {
    if (i % 5 == 0) {  // on a node
      points.push_back({i + 1, -300.0 + static_cast<double>(rng() % nc), 1000.0 + static_cast<double>(rng() % nr),
                        z(rng)});
    } else {
      points.push_back({i + 1, x(rng), y(rng), z(rng)});
    }
  }
  TempDir dir;
  WriteGridDatabase(dir.File("grid.raf"), GridHeader(-300, 300, 1000, 1500, nr, nc), points);
  ProgramState state;
  ScriptedPlatform platform;
  OpenInto(state, platform, dir.File("grid.raf"));

  const std::string one = RunGrid(state, platform, dir.File("grid.txt"), 2, 1);
  ASSERT_EQ(DtmValues(one).size(), static_cast<size_t>(nr) * nc);
  for (int threads : {2, 3, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    EXPECT_TRUE(RunGrid(state, platform, dir.File("grid.txt"), 2, threads) == one);
  }
  {
    SCOPED_TRACE("node view for the first nodes, then in parallel");
    ScriptedPlatform viewed;
    viewed.withPanel = true;
    viewed.answers = {"", "", "-1"};
    EXPECT_TRUE(RunGrid(state, viewed, dir.File("grid.txt"), 2, 3) == one);
    EXPECT_EQ(viewed.prompts.size(), 3u);
  }

  // And a sample of nodes, the first and the last among them, against the
  // literal record scan.
  LiteralDatabase literal = ReadLiteralDatabase(dir.File("grid.raf"));
  std::vector<std::string> values = DtmValues(one);
  std::vector<int64_t> sample = {1, nc, int64_t{nr} * nc};
  for (int i = 0; i < 12; ++i) sample.push_back(1 + static_cast<int64_t>(rng() % (static_cast<uint64_t>(nr) * nc)));
  for (int64_t node : sample) {
    int32_t row = static_cast<int32_t>((node - 1) / nc + 1), column = static_cast<int32_t>((node - 1) % nc + 1);
    std::vector<Neighbour> list = LiteralRankedNeighbours(literal, row, column);
    EXPECT_EQ(values[static_cast<size_t>(node - 1)], LiteralElevationText(LiteralEstimate(list, 2, literal.Zmin)))
        << "node " << node;
  }
}

}  // namespace
}  // namespace dtm::testing
