// The nodes whose block holds no point, found from the cell index, against
// the empty-block flags a grid run hands its sinks.
#include "grid/EmptyBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GridFixtures.h"
#include "RandomSurvey.h"
#include "support/RunFlags.h"

namespace dtm::testing {
namespace {

std::vector<uint8_t> IndexFlags(const ProgramState& state, int32_t block = kStandardBlock) {
  std::vector<uint8_t> flags, row(static_cast<size_t>(state.Nc));
  for (int32_t r = 1; r <= state.Nr; ++r) {
    EmptyBlocksOfRow(*state.Database, r, state.Nr, state.Nc, row, block);
    flags.insert(flags.end(), row.begin(), row.end());
  }
  return flags;
}

TEST(EmptyBlocks, AgreeWithTheGridRunsFlagsOnRandomSurveys) {
  SurveyMaker maker(31);
  int withEmpty = 0;
  for (int survey = 0; survey < 40; ++survey) {
    SCOPED_TRACE("survey " + std::to_string(survey));
    RandomBuild built(maker);
    auto& [dir, state, platform] = built;
    const std::vector<uint8_t> expected = EmptyBlockFlagsOfARun(state, 2);
    ASSERT_EQ(IndexFlags(state), expected);
    for (uint8_t e : expected) withEmpty += e;
    // The count from the occupied cells alone is the count of the flags,
    // for the grid's own block and for others.
    for (int32_t block : {2, 4, 6, 10}) {
      const std::vector<uint8_t> flags = IndexFlags(state, block);
      EXPECT_EQ(CountEmptyNodes(*state.Database, state.Nr, state.Nc, block),
                std::count(flags.begin(), flags.end(), uint8_t{1}))
          << "block " << block;
    }
  }
  EXPECT_GT(withEmpty, 0) << "no survey had a node with an empty block";
}

TEST(EmptyBlocks, PointsInTwoCornerCellsFillTheBlocksOfTheNineNodesNearEach) {
  // 6 x 6 nodes over 0..5; one point in cell 1 (row 1, column 1) and one in
  // the south-east cell 25 (row 5, column 5). A node's block reaches two cells west and north
  // of it and one east and south.
  TempDir dir;
  ProgramState state;
  ScriptedPlatform platform;
  WriteGridDatabase(dir.File("grid.raf"), GridHeader(0, 5, 0, 5, 6, 6), {{1, 0.5, 4.5, 10}, {2, 4.5, 0.5, 20}});
  OpenInto(state, platform, dir.File("grid.raf"));
  const std::vector<uint8_t> expected = {
      0, 0, 0, 1, 1, 1,  //
      0, 0, 0, 1, 1, 1,  //
      0, 0, 0, 1, 1, 1,  //
      1, 1, 1, 0, 0, 0,  //
      1, 1, 1, 0, 0, 0,  //
      1, 1, 1, 0, 0, 0,  //
  };
  EXPECT_EQ(IndexFlags(state), expected);
  EXPECT_EQ(EmptyBlockFlagsOfARun(state, 2), expected);
  EXPECT_EQ(CountEmptyNodes(*state.Database, 6, 6), 18);
  // A 2 x 2 block reaches one cell each way: the points fill 4 nodes each.
  EXPECT_EQ(CountEmptyNodes(*state.Database, 6, 6, 2), 28);
}

}  // namespace
}  // namespace dtm::testing
