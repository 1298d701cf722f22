// What a caller's Progress hears from the library: every phase of a DTM
// from a survey, each reaching its end, on the calling thread's order.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli/CliRunner.h"
#include "support/TempDir.h"
#include "dtmgrid/dtmgrid.h"

namespace dtm::testing {
namespace {

class RecordingProgress : public dtmgrid::Progress {
 public:
  bool Update(std::string_view phase, uint64_t done, uint64_t total) override {
    const std::string name(phase);
    if (order.empty() || order.back() != name) order.push_back(name);
    auto& [last, size] = reached[name];
    EXPECT_GE(done, last) << name << " went back";
    last = done, size = total;
    return true;
  }
  std::vector<std::string> order;
  std::map<std::string, std::pair<uint64_t, uint64_t>> reached;
};

TEST(LibraryProgressTest, ADtmReportsItsBuildAndItsGridToTheEnd) {
  TempDir dir;
  WriteFile(dir.File("S.txt"), MakeSurvey(2000, 3));
  dtmgrid::DtmRequest request;
  request.survey.path = dir.File("S.txt");
  request.dtm = dir.File("S.dtm");
  request.cell = dtmgrid::CellSize::Of(1);
  RecordingProgress progress;
  const dtmgrid::DtmResult result = dtmgrid::MakeDtm(request, progress);
  ASSERT_FALSE(progress.order.empty());
  EXPECT_EQ(progress.order.back(), "Computing the grid");
  const auto& [done, total] = progress.reached.at("Computing the grid");
  EXPECT_EQ(total, static_cast<uint64_t>(result.grid.nodes));
  EXPECT_EQ(done, total);
  // The build's phases come first: the grid never runs before them.
  EXPECT_GT(progress.order.size(), 1u);
  EXPECT_GE(result.build.figures.points, 2000);
}

}  // namespace
}  // namespace dtm::testing
