// The grid's loops take their exact products from the fused multiply-add
// where the processor has it, and from Dekker's product elsewhere
// (FusedProducts.h). On a processor with FMA both can run: the loops as the
// processor gets them, and the baseline loops forced for the test, must give
// the same distances and the same estimates to the last bit, and so the same
// DTM text byte for byte. The DTM text alone would hide most differences
// behind its two decimals, so the full-precision estimates are compared too.
#include "base/FusedProducts.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "GridFixtures.h"
#include "RandomSurvey.h"
#include "grid/CrossValidation.h"
#include "grid/Distances.h"
#include "base/ExactPower.h"
#include "interactive/CreateGrid.h"
#include "grid/NeighbourGathering.h"
#include "grid/RowSweep.h"
#include "grid/GridRun.h"
#include "base/Failure.h"

namespace dtm::testing {
namespace {

// Dekker's product for every grid loop started while it lives.
class SplitProducts {
 public:
  SplitProducts() { testing_only::ForceSplitProducts(true); }
  ~SplitProducts() { testing_only::ForceSplitProducts(false); }
  SplitProducts(const SplitProducts&) = delete;
  SplitProducts& operator=(const SplitProducts&) = delete;
};

bool SameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

const char* Name(Products products) { return products == Products::Fused ? "fused" : "split"; }

// Without both kinds there is nothing to compare.
#define SKIP_WITHOUT_FMA()                                                                  \
  if (!ProcessorHasFma()) GTEST_SKIP() << "this processor has no FMA: only Dekker's product can run"

TEST(FmaPath, TheLoopsTakeTheInstructionWhereTheProcessorHasIt) {
#if defined(__x86_64__) || defined(__i386__)
  // Asked of the processor directly: the instruction (CPUID 1, ECX bit 12)
  // and AVX, whose encoding it uses (bit 28), with the system saving the
  // AVX registers (OSXSAVE, bit 27, and XCR0 bits 1 and 2). A check that
  // wrongly said no would leave the fused loops untried by every test here.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  bool expected = __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_FMA) && (ecx & bit_AVX) &&
                  (ecx & bit_OSXSAVE);
  if (expected) {
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    expected = (low & 6) == 6;
  }
  EXPECT_EQ(ProcessorHasFma(), expected);
#endif
  const Products own = ProcessorHasFma() ? Products::Fused : Products::Split;
  struct Case {
    const char* name;
    bool forced;
    Products expected;
  };
  const Case cases[] = {{"as the processor has it", false, own},
                        {"forced", true, Products::Split},
                        {"no longer forced", false, own}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_only::ForceSplitProducts(c.forced);
    EXPECT_EQ(Name(LoopProducts()), std::string(Name(c.expected)));
  }
  testing_only::ForceSplitProducts(false);
}

// Keeps the full-precision estimates a run hands its sinks.
class KeptValues : public GridSink {
 public:
  void Begin(const GridShape&, int64_t, int64_t) override { values.clear(); }
  void Values(int64_t, std::span<const double> v, std::span<const uint8_t>) override {
    values.insert(values.end(), v.begin(), v.end());
  }
  void Commit() override {}
  void Abandon() noexcept override {}
  std::vector<double> values;
};

struct RunResult {
  std::string text;  // the DTM text, or the failure
  std::vector<double> values;
};

struct RunChoice {
  double exponent;
  int32_t block;
  int threads;
  bool panel;  // with the node view, prompting stopped at node stopAt
  int stopAt;
};

RunResult Run(ProgramState& state, const std::string& dtm, const RunChoice& choice) {
  ScriptedPlatform platform;
  platform.withPanel = choice.panel;
  platform.maxExhausted = 1 << 30;
  for (int i = 1; i < choice.stopAt; ++i) platform.answers.push_back("");
  platform.answers.push_back("-1");
  KeptValues kept;
  GridSink* more[] = {&kept};
  state.DtmPath = dtm;
  GridOptions options;
  options.threads = choice.threads;
  options.method = IdwMethod(choice.exponent, choice.block);
  options.moreSinks = more;
  const Outcome outcome = CreateGrid(state, platform, options);
  if (!outcome.ok) return {"failed: " + outcome.message, {}};
  return {ReadFile(dtm), kept.values};
}

void ExpectSameRuns(ProgramState& state, const std::string& dtm, const RunChoice& choice) {
  SCOPED_TRACE("exponent " + std::to_string(choice.exponent) + ", block " + std::to_string(choice.block) + ", " +
               std::to_string(choice.threads) + " threads" +
               (choice.panel ? ", node view up to node " + std::to_string(choice.stopAt) : std::string()));
  const RunResult fused = Run(state, dtm, choice);
  RunResult split;
  {
    SplitProducts forced;
    split = Run(state, dtm, choice);
  }
  EXPECT_EQ(fused.text, split.text);
  ASSERT_EQ(fused.values.size(), split.values.size());
  for (size_t i = 0; i < fused.values.size(); ++i) {
    ASSERT_TRUE(SameBits(fused.values[i], split.values[i]))
        << "node " << i + 1 << ": " << fused.values[i] << " fused, " << split.values[i] << " split";
  }
}

// Whole exponents take the fast paths (0 to 8), the others pow, which both
// kinds share.
const double kExponents[] = {2, 1, 3, 4, 5, 6, 7, 8, 0, -1, -2.5, 1.5};

std::string Scale(double scale) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", scale);
  return text;
}

// A database written directly over a grid of any extent, its cells about
// `scale` on a side, points on nodes and anywhere. Unlike a built survey's,
// its node coordinates are seldom exact products, so a product fused where
// it must not be shows in the distances.
struct WrittenSurvey {
  TempDir dir;
  ProgramState state;

  WrittenSurvey(std::mt19937& rng, double scale) {
    auto real = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng); };
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    const int32_t nr = pick(2, 7), nc = pick(2, 7);
    const double xmin = real(-3, 3) * scale, ymin = real(-3, 3) * scale;
    const double xmax = xmin + (nc - 1) * real(0.3, 3) * scale, ymax = ymin + (nr - 1) * real(0.3, 3) * scale;
    std::vector<SurveyPoint> points;
    for (int i = pick(3, 60); i > 0; --i) {
      const double x = pick(0, 4) == 0 ? xmin + (xmax - xmin) * pick(0, nc - 1) / (nc - 1) : real(xmin, xmax);
      const double y = pick(0, 4) == 0 ? ymin + (ymax - ymin) * pick(0, nr - 1) / (nr - 1) : real(ymin, ymax);
      points.push_back({static_cast<int32_t>(points.size() + 1), x, y, real(-20, 400)});
    }
    WriteGridDatabase(dir.File("grid.raf"), GridHeader(xmin, xmax, ymin, ymax, nr, nc), points);
    LoadAsWritten(state, dir.File("grid.raf"));
  }
};

TEST(FmaPath, BothKindsGiveTheSameEstimatesAndDtmTextOnRandomSurveys) {
  SKIP_WITHOUT_FMA();
  SurveyMaker maker(17041);
  std::mt19937 rng(17042);
  auto compare = [&](ProgramState& state, const std::string& dtm) {
    for (double exponent : kExponents) {
      const RunChoice choice{exponent, std::vector<int32_t>{2, 4, 6, 8}[static_cast<size_t>(maker.Pick(0, 3))],
                             maker.Pick(1, 4), maker.Pick(0, 5) == 0, maker.Pick(1, state.NodeCount)};
      ExpectSameRuns(state, dtm, choice);
      if (::testing::Test::HasFatalFailure()) return;
    }
  };
  // Twenty of each kind: every exponent of the table on each, with a block,
  // a thread count and a stop of the node view drawn at random.
  for (int survey = 0; survey < 20; ++survey) {
    SCOPED_TRACE("built survey " + std::to_string(survey));
    RandomBuild built(maker);
    compare(built.state, built.dir.File("grid.txt"));
    if (HasFatalFailure()) return;
  }
  for (int survey = 0; survey < 20; ++survey) {
    SCOPED_TRACE("written survey " + std::to_string(survey));
    WrittenSurvey written(rng, std::ldexp(maker.Uniform(1, 2), maker.Pick(-4, 10)));
    compare(written.state, written.dir.File("grid.txt"));
    if (HasFatalFailure()) return;
  }
}

TEST(FmaPath, BothKindsGiveTheSameEstimatesWherePowersOverflowOrUnderflow) {
  // Distances so small or so large that the plain powers leave the doubles
  // for some exponents (the weights are then rescaled and still taken by the
  // fast paths), or that a square does (the run fails, alike).
  SKIP_WITHOUT_FMA();
  const double scales[] = {1e-160, 1e-42, 1e-20, 1e30, 1e40, 1e150, 1e160};
  std::mt19937 rng(8128);
  for (double scale : scales) {
    for (int survey = 0; survey < 4; ++survey) {
      SCOPED_TRACE("scale " + Scale(scale) + ", survey " + std::to_string(survey));
      WrittenSurvey written(rng, scale);
      for (double exponent : kExponents) {
        ExpectSameRuns(written.state, written.dir.File("grid.txt"),
                       {exponent, 4, std::uniform_int_distribution<int>(1, 3)(rng), false, 1});
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The sweep's distances, with every cell row's squares kept and with none,
// and measuring node by node, in both kinds.
TEST(FmaPath, BothKindsMeasureTheSameDistances) {
  SKIP_WITHOUT_FMA();
  SurveyMaker maker(3301);
  std::mt19937 rng(3302);
  auto compare = [](ProgramState& state) {
    const GridShape shape = GridShapeOf(state);
    const SweepGrid grid{shape.Nr, shape.Nc, shape.Xmin, shape.Ymax, shape.Dx, shape.Dy};
    for (size_t cachedPoints : {size_t{0}, size_t{1} << 20}) {
      SCOPED_TRACE(cachedPoints == 0 ? "squares taken node by node" : "squares kept");
      RowSweep fusedSweep(*state.Database, grid, cachedPoints);
      std::optional<RowSweep> splitSweep;
      {
        SplitProducts forced;
        splitSweep.emplace(*state.Database, grid, cachedPoints);
      }
      std::vector<Neighbour> fused, split, fusedOne, splitOne;
      for (int32_t row = 1; row <= shape.Nr; ++row) {
        for (int32_t column = 1; column <= shape.Nc; ++column) {
          SCOPED_TRACE("node " + std::to_string(row) + ", " + std::to_string(column));
          fusedSweep.Measure(row, column, fused);
          splitSweep->Measure(row, column, split);
          GatherNeighbours(*state.Database, row, column, shape.Nr, shape.Nc, fusedOne);
          splitOne = fusedOne;
          MeasureDistances(fusedOne, NodeX(grid, column), NodeY(grid, row));
          {
            SplitProducts forced;
            MeasureDistances(splitOne, NodeX(grid, column), NodeY(grid, row));
          }
          ASSERT_EQ(fused.size(), split.size());
          ASSERT_EQ(fused.size(), fusedOne.size());
          for (size_t i = 0; i < fused.size(); ++i) {
            ASSERT_TRUE(SameBits(fused[i].Distance, split[i].Distance)) << "entry " << i;
            ASSERT_TRUE(SameBits(fusedOne[i].Distance, splitOne[i].Distance)) << "entry " << i;
            ASSERT_TRUE(SameBits(fused[i].Distance, fusedOne[i].Distance)) << "entry " << i;
          }
        }
      }
    }
  };
  for (int survey = 0; survey < 30; ++survey) {
    SCOPED_TRACE("built survey " + std::to_string(survey));
    RandomBuild built(maker);
    compare(built.state);
    if (HasFatalFailure()) return;
  }
  for (int survey = 0; survey < 30; ++survey) {
    SCOPED_TRACE("written survey " + std::to_string(survey));
    WrittenSurvey written(rng, std::ldexp(maker.Uniform(1, 2), maker.Pick(-4, 10)));
    compare(written.state);
    if (HasFatalFailure()) return;
  }
}

TEST(FmaPath, BothKindsReportADistanceThatCannotBeComputedAlike) {
  SKIP_WITHOUT_FMA();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double farX, farY;
    const char* why;
  };
  const Case cases[] = {{"a square overflows", 1e200, 2, "too large to compute"},
                        {"the sum of the squares overflows", 1.2e154, 1.2e154, "too large to compute"},
                        {"a coordinate is infinite", inf, 2, "not a finite number"},
                        {"a coordinate is not a number", 1, std::nan(""), "not a finite number"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Neighbour> list = {{1, 1, 5, 1, 0}, {3, 4, 6, 2, 0}, {c.farX, c.farY, 7, 3, 0},
                                         {2, 2, 8, 4, 0}};
    std::vector<Neighbour> measured[2] = {list, list};
    std::string failure[2];
    for (int split = 0; split < 2; ++split) {
      std::optional<SplitProducts> forced;
      if (split == 1) forced.emplace();
      try {
        MeasureDistances(measured[split], 0.5, 0.25);
      } catch (const Failure& f) {
        failure[split] = f.what();
      }
    }
    EXPECT_NE(failure[0].find(c.why), std::string::npos) << failure[0];
    EXPECT_NE(failure[0].find("point 3"), std::string::npos) << failure[0];
    EXPECT_EQ(failure[0], failure[1]);
    // The entries before it are measured, those from it on untouched.
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_TRUE(SameBits(measured[0][i].Distance, measured[1][i].Distance)) << "entry " << i;
      EXPECT_EQ(measured[0][i].Distance != 0, i < 2) << "entry " << i;
    }
  }
}

TEST(FmaPath, BothKindsEstimateTheSamePointsForCrossValidation) {
  SKIP_WITHOUT_FMA();
  SurveyMaker maker(2718);
  for (int survey = 0; survey < 30; ++survey) {
    SCOPED_TRACE("survey " + std::to_string(survey));
    RandomBuild built(maker);
    auto& [dir, state, platform] = built;
    const GridShape shape = GridShapeOf(state);
    const std::span<const PointRecord> body = state.Database->Body();
    for (double exponent : kExponents) {
      for (size_t i = 0; i < body.size(); ++i) {
        const double fused = EstimateAtPosition(*state.Database, shape, body[i].X, body[i].Y, exponent, i);
        double split = 0;
        {
          SplitProducts forced;
          split = EstimateAtPosition(*state.Database, shape, body[i].X, body[i].Y, exponent, i);
        }
        ASSERT_TRUE(SameBits(fused, split)) << "exponent " << exponent << ", point " << body[i].Id << ": " << fused
                                            << " fused, " << split << " split";
      }
    }
  }
}

}  // namespace
}  // namespace dtm::testing
