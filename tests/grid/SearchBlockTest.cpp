// The search block and the exponent as choices of a run: any even block and
// any finite exponent give the literal rule's DTM text, byte for byte; the
// block's empty nodes and quality counts follow the same block; and the
// grid's own 4 x 4 block with a whole exponent given as a decimal number is
// exactly the run of today.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "GridFixtures.h"
#include "LiteralGrid.h"
#include "RandomSurvey.h"
#include "grid/EmptyBlocks.h"
#include "interactive/CreateGrid.h"
#include "grid/QualityMap.h"
#include "grid/GridRun.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

// Runs CreateGrid with a platform of its own and returns the text of the file written. A refused
// run becomes a std::runtime_error, so callers can compare texts without looking at an outcome,
// and the refusal test can wait for the throw. state.DtmPath keeps the path of the last call.
std::string RunWith(ProgramState& state, const std::string& dtm, double exponent, int32_t block, int threads,
                    GridFigures* figures = nullptr) {
  ScriptedPlatform platform;
  state.DtmPath = dtm;
  GridOptions options;
  options.threads = threads;
  options.method = IdwMethod(exponent, block);
  options.figures = figures;
  const Outcome outcome = CreateGrid(state, platform, options);
  if (!outcome.ok) throw std::runtime_error("the grid run failed: " + outcome.message);
  return ReadFile(dtm);
}

// Collects the empty-block flags a run hands its sinks.
class KeptFlags : public GridSink {
 public:
  void Begin(const GridShape&, int64_t, int64_t) override {}
  // The node number is ignored and the flags are appended as they come, so flags[i] speaks for
  // node i + 1 only while the values arrive in node order.
  void Values(int64_t, std::span<const double>, std::span<const uint8_t> empty) override {
    flags.insert(flags.end(), empty.begin(), empty.end());
  }
  void Commit() override {}
  void Abandon() noexcept override {}
  std::vector<uint8_t> flags;
};

TEST(SearchBlock, EveryBlockAndExponentGivesTheLiteralDtmText) {
  const std::vector<double> exponents = {2, 1.5, 0.5, -0.75, 3, 2.25};
  SurveyMaker maker(4680);
  for (int survey = 0; survey < 60; ++survey) {
    // The five sizes take turns, so 60 surveys give twelve to each block.
    const int32_t block = std::vector<int32_t>{2, 4, 6, 8, 10}[static_cast<size_t>(survey % 5)];
    SCOPED_TRACE("survey " + std::to_string(survey) + ", block " + std::to_string(block));
    RandomBuild built(maker);
    auto& [dir, state, platform] = built;
    const LiteralDatabase literal = ReadLiteralDatabase(state.DbPath);
    // Holds one text for each exponent, in the order of `exponents`; expected[e] below relies on
    // that.
    const std::vector<std::string> expected = LiteralDtmTexts(literal, exponents, block);
    for (size_t e = 0; e < exponents.size(); ++e) {
      // The thread count changes from run to run, as the text must not depend on it.
      const int threads = maker.Pick(1, 4);
      GridFigures figures;
      ASSERT_EQ(RunWith(state, dir.File("grid.txt"), exponents[e], block, threads, &figures), expected[e])
          << "exponent " << exponents[e] << ", " << threads << " threads";
      EXPECT_EQ(figures.block, block);
    }
  }
}

TEST(SearchBlock, TheGridsOwnBlockAndAWholeExponentAreTodaysRun) {
  SurveyMaker maker(97);
  for (int survey = 0; survey < 20; ++survey) {
    SCOPED_TRACE("survey " + std::to_string(survey));
    RandomBuild built(maker);
    auto& [dir, state, platform] = built;
    for (int16_t exponent : {int16_t{-1}, int16_t{0}, int16_t{2}, int16_t{3}}) {
      const std::string today = RunGrid(state, platform, dir.File("today.txt"), exponent, 2);
      // The same exponent goes in as a double, with block 4 named outright, and must give the same
      // bytes.
      EXPECT_EQ(RunWith(state, dir.File("chosen.txt"), static_cast<double>(exponent), 4, 3), today)
          << "exponent " << exponent;
    }
  }
}

TEST(SearchBlock, EmptyNodesAndQualityCountsFollowTheBlock) {
  SurveyMaker maker(5150);
  int emptyWithFour = 0, filledByEight = 0;
  for (int survey = 0; survey < 30; ++survey) {
    SCOPED_TRACE("survey " + std::to_string(survey));
    RandomBuild built(maker);
    auto& [dir, state, platform] = built;
    const PointDatabase& db = *state.Database;
    const GridShape grid = GridShapeOf(state);
    const LiteralDatabase literal = ReadLiteralDatabase(state.DbPath);
    std::vector<uint8_t> four;
    // Block 4 comes first because its flags are kept in `four` and compared when block 8 has its
    // turn.
    for (int32_t block : {4, 2, 8}) {
      SCOPED_TRACE("block " + std::to_string(block));
      KeptFlags run;
      GridSink* sinks[] = {&run};
      RunGrid({db, grid, IdwMethod(2, block), 2}, sinks);
      std::vector<uint8_t> index, row(static_cast<size_t>(grid.Nc));
      for (int32_t r = 1; r <= grid.Nr; ++r) {
        // `row` is used again for the next row, so its flags are copied to the end of `index`,
        // which grows row by row like the run's flags.
        EmptyBlocksOfRow(db, r, grid.Nr, grid.Nc, row, block);
        index.insert(index.end(), row.begin(), row.end());
      }
      // An ASSERT, as the loops below index run.flags by positions counted from the grid's shape.
      ASSERT_EQ(index, run.flags);
      std::vector<int64_t> counts;
      MeasureBlocks({db, grid, 3, block}, [&](int32_t, std::span<const int64_t> c, std::span<const double>) {
        counts.insert(counts.end(), c.begin(), c.end());
      });
      for (int32_t r = 1; r <= grid.Nr; ++r) {
        for (int32_t c = 1; c <= grid.Nc; ++c) {
          // Rows and columns count from 1: with Nc = 5, node (2, 3) lies at 1 * 5 + 2 = 7.
          const size_t at = static_cast<size_t>(r - 1) * static_cast<size_t>(grid.Nc) + static_cast<size_t>(c - 1);
          const size_t literalCount = LiteralGather(literal, r, c, block).size();
          ASSERT_EQ(counts[at], static_cast<int64_t>(literalCount)) << "node (" << r << ", " << c << ")";
          ASSERT_EQ(run.flags[at] != 0, literalCount == 0);
        }
      }
      if (block == 4) four = run.flags;
      if (block == 8) {
        for (size_t i = 0; i < four.size(); ++i) {
          emptyWithFour += four[i];
          // Counts the nodes that are empty with block 4 but reach a point with block 8.
          filledByEight += four[i] && !run.flags[i];
          // A larger block holds every cell of a smaller one.
          ASSERT_FALSE(run.flags[i] && !four[i]) << "node " << i + 1;
        }
      }
    }
  }
  // Without at least one such node, the comparison of the two blocks could pass on equal flags and
  // would show nothing about the larger one.
  EXPECT_GT(filledByEight, 0) << "no empty 4 x 4 block was filled by the 8 x 8 one in " << emptyWithFour;
}

TEST(SearchBlock, ABlockThatIsNotAnEvenSizeIsRefusedAndWritesNothing) {
  SurveyMaker maker(3);
  RandomBuild built(maker);
  auto& [dir, state, platform] = built;
  // 66 is even and refused all the same, so being even is not enough.
  for (int32_t block : {0, 1, 3, -4, 66}) {
    SCOPED_TRACE("block " + std::to_string(block));
    EXPECT_THROW(RunWith(state, dir.File("bad.txt"), 2, block, 1), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(dir.File("bad.txt")));
    // MeasureNode is called directly here, so the refusal arrives as a Failure and not as an
    // outcome.
    EXPECT_THROW(MeasureNode(*state.Database, GridShapeOf(state), 1, 1, block), Failure);
  }
}

}  // namespace
}  // namespace dtm::testing
