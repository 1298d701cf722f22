// The fast grid run (cell index, fast ranking, parallel nodes, buffered
// number formatting) against the literal one in LiteralGrid, byte for byte
// on the DTM text, over random surveys.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "GridFixtures.h"
#include "interactive/NodeSteps.h"
#include "LiteralGrid.h"
#include "RandomSurvey.h"
#include "grid/Distances.h"
#include "methods/idw/DistanceRanking.h"
#include "interactive/CreateGrid.h"
#include "grid/NeighbourGathering.h"
#include "grid/GridRun.h"

namespace dtm::testing {
namespace {

// A grid run of the engine; with a node view, the step prompt is answered
// with Enter up to node `stopAt` and with -1 there.
std::string EngineText(ProgramState& state, const std::string& dtm, int16_t exponent, int threads, bool panel,
                       int stopAt) {
  ScriptedPlatform platform;
  platform.withPanel = panel;
  platform.maxExhausted = 1 << 30;
  for (int i = 1; i < stopAt; ++i) platform.answers.push_back("");
  platform.answers.push_back("-1");
  return RunGrid(state, platform, dtm, exponent, threads);
}

void CompareWithLiteral(ProgramState& state, const std::string& dbPath, const std::string& dtm,
                        const std::vector<int16_t>& exponents, SurveyMaker& maker) {
  std::vector<std::string> expected = LiteralDtmTexts(ReadLiteralDatabase(dbPath), exponents);
  for (size_t i = 0; i < exponents.size(); ++i) {
    bool panel = maker.Pick(0, 3) == 0;
    int stopAt = maker.Pick(1, state.NodeCount + 1);
    int threads = maker.Pick(1, 4);
    std::string actual = EngineText(state, dtm, exponents[i], threads, panel, stopAt);
    ASSERT_EQ(actual, expected[i]) << "exponent " << exponents[i] << ", threads " << threads
                                   << (panel ? ", node view, prompting stopped at node " + std::to_string(stopAt)
                                             : std::string());
  }
}

const std::vector<int16_t> kLiteralExponents = {-1, 0, 1, 2, 3};

TEST(GridAgainstLiteral, BuiltSurveysGiveTheSameDtmText) {
  SurveyMaker maker(7321);
  for (int survey = 0; survey < 240; ++survey) {
    SCOPED_TRACE("survey " + std::to_string(survey));
    RandomBuild built(maker);
    auto& [dir, state, platform] = built;
    CompareWithLiteral(state, state.DbPath, dir.File("grid.txt"), kLiteralExponents, maker);
    if (HasFatalFailure()) return;
  }
}

TEST(GridAgainstLiteral, BodiesOutOfCellOrderGiveTheSameDtmText) {
  // Databases written directly, their records in any order and their cells
  // numbered at will (some outside the grid), points anywhere near it.
  SurveyMaker maker(99017);
  for (int survey = 0; survey < 60; ++survey) {
    SCOPED_TRACE("survey " + std::to_string(survey));
    int32_t nr = maker.Pick(2, 9), nc = maker.Pick(2, 9);
    double cell = maker.Pick(1, 4) * 2.5;
    double x0 = maker.Pick(-20, 20) * cell, y0 = maker.Pick(-20, 20) * cell;
    DatabaseHeader header = GridHeader(x0, x0 + (nc - 1) * cell, y0, y0 + (nr - 1) * cell, nr, nc);
    header.Zmin = maker.Elevation();
    std::vector<PointRecord> body;
    int count = maker.Pick(1, 100);  // an empty body is " Data base is empty"
    for (int i = 0; i < count; ++i) {
      int32_t cellNumber = maker.Pick(0, 7) == 0 ? maker.Pick(-1, (nr - 1) * (nc - 1) + 2)
                                                  : maker.Pick(1, (nr - 1) * (nc - 1));
      double x = maker.Pick(0, 3) == 0 ? x0 + maker.Pick(-1, nc) * cell : maker.Uniform(x0 - cell, header.Xmax + cell);
      double y = maker.Pick(0, 3) == 0 ? y0 + maker.Pick(-1, nr) * cell : maker.Uniform(y0 - cell, header.Ymax + cell);
      body.push_back({i + 1, x, y, maker.Elevation(), cellNumber, 1});
    }
    header.PointCount = static_cast<int32_t>(body.size());
    TempDir dir;
    WriteRawDatabase(dir.File("grid.raf"), header, body);
    ProgramState state;
    ScriptedPlatform platform;
    LoadAsWritten(state, dir.File("grid.raf"));
    CompareWithLiteral(state, dir.File("grid.raf"), dir.File("grid.txt"), kLiteralExponents, maker);
    if (HasFatalFailure()) return;
  }
}

TEST(GridAgainstLiteral, EveryNodeGathersMeasuresAndRanksAsTheLiteralRun) {
  // The steps of a node as the run takes them on ProgramState, compared to
  // the last bit of every distance: a distance computed another way (a
  // multiplication for the general power function) seldom shows in the DTM
  // text, but it moves ties and weights.
  SurveyMaker maker(60606);
  for (int survey = 0; survey < 60; ++survey) {
    SCOPED_TRACE("survey " + std::to_string(survey));
    RandomBuild built(maker);
    auto& [dir, state, platform] = built;
    LiteralDatabase literal = ReadLiteralDatabase(state.DbPath);
    state.Dx = (state.Xmax - state.Xmin) / (state.Nc - 1);
    state.Dy = (state.Ymax - state.Ymin) / (state.Nr - 1);
    for (state.Row = 1; state.Row <= state.Nr; ++state.Row) {
      for (state.Column = 1; state.Column <= state.Nc; ++state.Column) {
        GatherNeighbours(state);
        state.NodeX = (state.Column - 1) * state.Dx + state.Xmin;
        state.NodeY = state.Ymax - (state.Row - 1) * state.Dy;
        MeasureDistances(state);
        RankNeighbours(state);
        std::vector<Neighbour> expected = LiteralRankedNeighbours(literal, state.Row, state.Column);
        ASSERT_EQ(state.NeighbourCount, static_cast<int32_t>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
          ASSERT_EQ(state.NeighbourList[i].Id, expected[i].Id) << "node " << state.Row << ", " << state.Column;
          ASSERT_EQ(state.NeighbourList[i].Distance, expected[i].Distance)
              << "node " << state.Row << ", " << state.Column << ", entry " << i + 1;
        }
      }
    }
  }
}

// Keeps what a run hands its sinks: the full-precision estimates and the
// empty-block flags.
class KeptNodes : public GridSink {
 public:
  void Begin(const GridShape&, int64_t, int64_t) override {
    values.clear();
    empty.clear();
  }
  void Values(int64_t, std::span<const double> v, std::span<const uint8_t> e) override {
    values.insert(values.end(), v.begin(), v.end());
    empty.insert(empty.end(), e.begin(), e.end());
  }
  void Commit() override {}
  void Abandon() noexcept override {}
  std::vector<double> values;
  std::vector<uint8_t> empty;
};

// Every node of a run against the literal estimate of the literal ranked
// list, to the last bit, for the exponents and blocks given.
void ExpectLiteralEstimates(ProgramState& state, const std::string& dbPath, SurveyMaker& maker) {
  const LiteralDatabase literal = ReadLiteralDatabase(dbPath);
  const GridShape shape = GridShapeOf(state);
  const double exponents[] = {-1, 0, 1, 2, 2.5, 3, 5};
  for (int32_t block : {2, 4, 6}) {
    for (double exponent : exponents) {
      SCOPED_TRACE("block " + std::to_string(block) + ", exponent " + std::to_string(exponent));
      GridRequest request{*state.Database, shape, IdwMethod(exponent, block), maker.Pick(1, 3)};
      KeptNodes kept;
      GridSink* sinks[] = {&kept};
      RunGrid(request, sinks);
      ASSERT_EQ(kept.values.size(), static_cast<size_t>(shape.NodeCount));
      size_t node = 0;
      for (int32_t row = 1; row <= shape.Nr; ++row) {
        for (int32_t column = 1; column <= shape.Nc; ++column, ++node) {
          const std::vector<Neighbour> ranked = LiteralRankedNeighbours(literal, row, column, block);
          const double expected = LiteralEstimate(ranked, exponent, literal.Zmin);
          ASSERT_EQ(std::bit_cast<uint64_t>(kept.values[node]), std::bit_cast<uint64_t>(expected))
              << "node " << row << ", " << column << " (" << ranked.size() << " points): " << kept.values[node]
              << " against " << expected;
          ASSERT_EQ(kept.empty[node] != 0, ranked.empty()) << "node " << row << ", " << column;
        }
      }
    }
  }
}

TEST(GridAgainstLiteral, EveryEstimateIsTheLiteralOneToTheLastBit) {
  // The DTM text shows two decimals of each value; the run's own values
  // show the rest: the order the points are weighed in, equal distances,
  // points on the node, lists short and long, and empty blocks. Built
  // surveys (points on nodes, on grid lines, on one spot), and lattices,
  // whose points lie at a few distances from every node, many of them
  // equal, and crowd some blocks with far more than 32 points.
  SurveyMaker maker(4242);
  for (int survey = 0; survey < 40; ++survey) {
    SCOPED_TRACE("built survey " + std::to_string(survey));
    RandomBuild built(maker);
    ExpectLiteralEstimates(built.state, built.state.DbPath, maker);
    if (HasFatalFailure()) return;
  }
  for (int survey = 0; survey < 12; ++survey) {
    SCOPED_TRACE("lattice " + std::to_string(survey));
    const int32_t nr = maker.Pick(2, 6), nc = maker.Pick(2, 6);
    const double cell = maker.Pick(0, 1) == 0 ? 1.0 : 2.5;
    const double x0 = 480000, y0 = 4210000;
    const int steps = maker.Pick(1, 4);  // lattice points a cell on a side
    std::vector<SurveyPoint> points;
    for (int i = 0; i <= (nc - 1) * steps; ++i) {
      for (int j = 0; j <= (nr - 1) * steps; ++j) {
        if (maker.Pick(0, 4) == 0) continue;
        points.push_back({static_cast<int32_t>(points.size() + 1), x0 + i * cell / steps, y0 + j * cell / steps,
                          maker.Elevation()});
      }
    }
    if (points.empty()) points.push_back({1, x0, y0, maker.Elevation()});
    TempDir dir;
    ProgramState state;
    WriteGridDatabase(dir.File("grid.raf"), GridHeader(x0, x0 + (nc - 1) * cell, y0, y0 + (nr - 1) * cell, nr, nc),
                      points);
    LoadAsWritten(state, dir.File("grid.raf"));
    ExpectLiteralEstimates(state, dir.File("grid.raf"), maker);
    if (HasFatalFailure()) return;
  }
}

TEST(GridAgainstLiteral, ExtremeExponentsGiveTheSameDtmText) {
  // Powers that overflow or underflow for some or all distances: the
  // engine's rescaled weights against the literal rule.
  SurveyMaker maker(5150);
  const std::vector<int16_t> exponents = {-32768, -32767, -400, -150, 150, 400, 32767};
  for (int survey = 0; survey < 40; ++survey) {
    SCOPED_TRACE("survey " + std::to_string(survey));
    RandomBuild built(maker);
    auto& [dir, state, platform] = built;
    CompareWithLiteral(state, state.DbPath, dir.File("grid.txt"), exponents, maker);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace dtm::testing
