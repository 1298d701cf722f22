// The grid run seen through a node view: the grid size caption, the step
// prompt and its answers, the drawing of each node, and that showing the
// nodes changes nothing in the DTM file.
#include "interactive/NodeView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "GridFixtures.h"

namespace dtm::testing {
namespace {

class NodeViewTest : public ::testing::Test {
 protected:
  // A database of nr x nc nodes, 10 apart from (0, 0), holding `points`,
  // loaded into `state` with the panel size of the examples.
  void Load(int32_t nr, int32_t nc, const std::vector<SurveyPoint>& points) {
    WriteGridDatabase(dir.File("grid.raf"), GridHeader(0, (nc - 1) * 10.0, 0, (nr - 1) * 10.0, nr, nc), points);
    ScriptedPlatform opening;
    OpenInto(state, opening, dir.File("grid.raf"));
    state.ViewWidth = 19182;
    state.ViewHeight = 12442;
    state.WeightExponent = 2;
    state.DtmPath = dir.File("grid.txt");
  }

  // The file a run without node view writes.
  std::string PlainRun() {
    ScriptedPlatform plain;
    return RunGrid(state, plain, dir.File("plain.txt"), state.WeightExponent);
  }

  // Runs with a node view; prompts beyond `answers` are answered with Enter.
  std::string ViewedRun(ScriptedPlatform& platform, std::deque<std::string> answers) {
    platform.withPanel = true;
    platform.maxExhausted = 1000;
    platform.answers = std::move(answers);
    return RunGrid(state, platform, dir.File("grid.txt"), state.WeightExponent);
  }

  TempDir dir;
  ProgramState state;
};

const std::vector<SurveyPoint> kTwoPoints = {{1, 2, 8, 10}, {2, 6, 4, 20.25}};

TEST_F(NodeViewTest, ShowsTheGridSizeAndAsksTheStepPromptAfterANode) {
  Load(10, 11, kTwoPoints);
  ScriptedPlatform platform;
  ViewedRun(platform, {"-1"});
  EXPECT_EQ(platform.labels[LabelId::Form2Label1], " Nr =  10 Nc =  11");
  ASSERT_EQ(platform.prompts.size(), 1u);
  EXPECT_EQ(platform.prompts[0].prompt, "Enter -1 to stop delay, Otherwise press <Enter>");
  EXPECT_EQ(platform.prompts[0].title, "Drawing coefficient");
  EXPECT_EQ(platform.prompts[0].left, 100);
  EXPECT_EQ(platform.prompts[0].top, 7500);

  // Without a node view (the command line) nothing is asked, but the size
  // is still shown.
  ScriptedPlatform plain;
  RunGrid(state, plain, dir.File("plain.txt"), 2);
  EXPECT_TRUE(plain.prompts.empty());
  EXPECT_EQ(plain.labels[LabelId::Form2Label1], " Nr =  10 Nc =  11");
}

TEST_F(NodeViewTest, StopsPromptingOnlyForAnswersThatRoundToMinusOne) {
  Load(2, 3, kTwoPoints);
  const std::string plain = PlainRun();
  const std::vector<std::pair<std::string, bool>> cases = {
      {"-1", true},     {"-1.4", true},  {"-0.6", true}, {"-1abc", true},
      {"-1.5", false},  {"-0.5", false}, {"", false},    {"40000", false},
  };
  for (const auto& [answer, stops] : cases) {
    SCOPED_TRACE("answer \"" + answer + "\"");
    ScriptedPlatform platform;
    EXPECT_EQ(ViewedRun(platform, {answer}), plain);
    // One prompt when the first answer stops it, else one after every node.
    EXPECT_EQ(platform.prompts.size(), stops ? 1u : 6u);
    // Once stopped, only the last node is drawn.
    EXPECT_EQ(platform.panel.clears, stops ? 2 : 6);
  }
}

TEST_F(NodeViewTest, PromptsAgainInTheNextRun) {
  Load(2, 3, kTwoPoints);
  ScriptedPlatform platform;
  ViewedRun(platform, {"", "-1"});
  EXPECT_EQ(platform.prompts.size(), 2u);
  ViewedRun(platform, {"", "", "-1"});
  EXPECT_EQ(platform.prompts.size(), 5u);
}

std::vector<std::string> Slice(const std::vector<std::string>& calls, size_t from, size_t count) {
  return {calls.begin() + static_cast<std::ptrdiff_t>(from),
          calls.begin() + static_cast<std::ptrdiff_t>(std::min(calls.size(), from + count))};
}

TEST_F(NodeViewTest, DrawsTheNodeThenItsPointsNearestFirst) {
  Load(2, 2, kTwoPoints);
  ScriptedPlatform platform;
  ViewedRun(platform, {});
  const std::vector<std::string>& calls = platform.panel.calls;
  // The panel spans six spacings each way; the node sits at 5/12 of it.
  // Point 1 is nearer the north-west node than point 2.
  const std::vector<std::string> first = {
      "clear",
      "point 7992.5 5184.17", "circle 300 0 0 250", "text  1 ", "end",
      "point 8631.9 5598.9",  "circle 60 250 0 0",  "text  10 ", "end",
      "point 9910.7 6428.37", "circle 60 250 0 0",  "text  20.25 ", "end",
  };
  EXPECT_EQ(Slice(calls, 0, first.size()), first);
  // Every node: 13 calls, the node's mark at the same place.
  ASSERT_EQ(calls.size(), 4 * first.size());
  for (size_t node = 0; node < 4; ++node) {
    SCOPED_TRACE("node " + std::to_string(node + 1));
    EXPECT_EQ(calls[node * first.size()], "clear");
    EXPECT_EQ(calls[node * first.size() + 1], "point 7992.5 5184.17");
    EXPECT_EQ(calls[node * first.size() + 3], "text  " + std::to_string(node + 1) + " ");
  }
  // The south-east node has point 2 nearest, point 1 last.
  EXPECT_EQ(calls[3 * first.size() + 7], "text  20.25 ");
  EXPECT_EQ(calls[3 * first.size() + 11], "text  10 ");
}

TEST_F(NodeViewTest, DrawsOnlyTheMarkOfANodeWithoutPointsAndKeepsTheLastNode) {
  // 6 x 6 nodes with points only near the north-west corner: the last node's
  // block is empty.
  Load(6, 6, {{1, 3, 46, 12.34}, {2, 4, 47, 13}});
  ScriptedPlatform platform;
  std::string viewed = ViewedRun(platform, {"-1"});
  EXPECT_EQ(viewed, PlainRun());
  const std::vector<std::string>& calls = platform.panel.calls;
  ASSERT_EQ(platform.panel.clears, 2);
  EXPECT_EQ(Slice(calls, 13, 99),
            (std::vector<std::string>{"clear", "point 7992.5 5184.17", "circle 300 0 0 250", "text  36 ", "end"}));
  EXPECT_EQ(state.NodeNumber, state.NodeCount);
  EXPECT_EQ(state.Row, 6);
  EXPECT_EQ(state.Column, 6);
  EXPECT_EQ(state.NodeX, 50);
  EXPECT_EQ(state.NodeY, 0);
  EXPECT_EQ(state.NeighbourCount, 0);
}

TEST_F(NodeViewTest, LeavesTheLastNodeInTheStateWithOrWithoutAView) {
  Load(3, 4, {{1, 12, 8, 10}, {2, 16, 14, 20.25}, {3, 24, 3, 7}});
  for (bool panel : {false, true}) {
    SCOPED_TRACE(panel ? "node view" : "no node view");
    ScriptedPlatform platform;
    if (panel) {
      ViewedRun(platform, {"", "-1"});
    } else {
      RunGrid(state, platform, dir.File("grid.txt"), 2);
    }
    EXPECT_EQ(state.NodeNumber, 12);
    EXPECT_EQ(state.Row, 3);
    EXPECT_EQ(state.Column, 4);
    EXPECT_EQ(state.NodeX, 30);
    EXPECT_EQ(state.NodeY, 0);
    // The last node (30, 0) gathers all three points: point 3 at 6.7, then
    // point 1 at 19.70 and point 2 at 19.80.
    ASSERT_EQ(state.NeighbourCount, 3);
    EXPECT_EQ(state.NeighbourList[0].Id, 3);
    EXPECT_EQ(state.NeighbourList[1].Id, 1);
    EXPECT_EQ(state.NeighbourList[2].Id, 2);
    EXPECT_DOUBLE_EQ(state.NeighbourList[0].Distance, std::sqrt(45.0));
    EXPECT_EQ(state.CandidateCells[5], 6);  // the south-east cell, at position 6
  }
}

}  // namespace
}  // namespace dtm::testing
