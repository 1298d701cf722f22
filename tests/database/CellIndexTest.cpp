// The index from cell number to the first run of records of that cell,
// built on all cores: against the plain scan of the body, on bodies large
// enough to be counted and filled in parts, with runs across the parts'
// borders, in cell order or not.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "database/PointDatabase.h"
#include "base/Parallel.h"

namespace dtm {
namespace {

// The plain reading: a cell's run is the first unbroken run of records
// carrying its number.
std::map<int32_t, CellRun> LiteralRuns(const std::vector<PointRecord>& body) {
  std::map<int32_t, CellRun> runs;
  for (size_t i = 0; i < body.size();) {
    size_t j = i + 1;
    while (j < body.size() && body[j].Cell == body[i].Cell) ++j;
    runs.emplace(body[i].Cell, CellRun{body[i].Cell, static_cast<int32_t>(i), static_cast<int32_t>(j - i)});
    i = j;
  }
  return runs;
}

bool operator==(const CellRun& a, const CellRun& b) {
  return a.cell == b.cell && a.first == b.first && a.count == b.count;
}

std::vector<PointRecord> Body(std::mt19937& rng, size_t count, bool ordered, size_t longestRun) {
  std::vector<PointRecord> body;
  body.reserve(count);
  int32_t cell = 1;
  while (body.size() < count) {
    const size_t run = std::min(count - body.size(), 1 + rng() % longestRun);
    cell = ordered ? cell + 1 + static_cast<int32_t>(rng() % 3) : 1 + static_cast<int32_t>(rng() % 500);
    for (size_t k = 0; k < run; ++k) body.push_back({static_cast<int32_t>(body.size()), 0, 0, 0, cell, 1});
  }
  return body;
}

TEST(CellIndex, GivesTheFirstRunOfEveryCellAsThePlainScanDoes) {
  std::mt19937 rng(606);
  struct Case {
    size_t count;
    bool ordered;
    size_t longestRun;
  };
  const Case cases[] = {
      {1, true, 1},          {5, false, 2},          {400000, true, 3},      {400000, true, 60000},
      {400000, false, 40},   {400000, false, 90000}, {1000003, true, 1},     {300000, true, 300000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " records, " + (c.ordered ? "in cell order" : "in any order") +
                 ", runs of up to " + std::to_string(c.longestRun));
    const std::vector<PointRecord> body = Body(rng, c.count, c.ordered, c.longestRun);
    const std::map<int32_t, CellRun> expected = LiteralRuns(body);
    const CellIndex index(body);
    ASSERT_EQ(index.RunCount(), expected.size());
    const int32_t last = expected.rbegin()->first;
    for (int32_t cell = 0; cell <= last + 1; ++cell) {
      const auto it = expected.find(cell);
      const CellRun found = index.Find(cell);
      if (it == expected.end()) {
        ASSERT_EQ(found.count, 0) << "cell " << cell;
      } else {
        ASSERT_TRUE(found == it->second) << "cell " << cell << ": first " << found.first << ", count " << found.count;
      }
    }
    // A range holds the runs of its cells in cell order.
    for (int trial = 0; trial < 50; ++trial) {
      const int32_t from = static_cast<int32_t>(rng() % static_cast<uint32_t>(last + 1));
      const int32_t to = from + static_cast<int32_t>(rng() % 40);
      std::vector<CellRun> literal;
      for (auto it = expected.lower_bound(from); it != expected.end() && it->first <= to; ++it)
        literal.push_back(it->second);
      const std::span<const CellRun> range = index.Range(from, to);
      ASSERT_EQ(range.size(), literal.size()) << from << " to " << to;
      for (size_t k = 0; k < range.size(); ++k) ASSERT_TRUE(range[k] == literal[k]) << from << " to " << to;
    }
  }
  EXPECT_EQ(CellIndex(std::span<const PointRecord>()).RunCount(), 0u);
}

// A body in cell order but for one record that carries the first cell
// again: that second run must be dropped, wherever it stands, also right
// on the border of two parts of the index, where no part sees the step
// back by itself.
TEST(CellIndex, ACellMetAgainOnAPartsBorderIsDropped) {
  const size_t n = 400000;
  std::vector<size_t> places;
  for (int parts = 1; parts <= 8; ++parts)
    for (int t = 1; t < parts; ++t) places.push_back(PartBegin(n, parts, t));
  places.push_back(n - 1);
  for (size_t at : places) {
    std::vector<PointRecord> body(n);
    for (size_t i = 0; i < n; ++i) body[i].Cell = static_cast<int32_t>(i + 1);
    body[at].Cell = 1;
    const CellIndex index(body);
    EXPECT_EQ(index.RunCount(), n - 1) << "at " << at;
    const CellRun first = index.Find(1);
    EXPECT_EQ(first.first, 0) << "at " << at;
    EXPECT_EQ(first.count, 1) << "at " << at;
    EXPECT_EQ(index.Find(static_cast<int32_t>(at + 1)).count, 0) << "at " << at;
    const std::span<const CellRun> range = index.Range(static_cast<int32_t>(at), static_cast<int32_t>(at + 2));
    for (const CellRun& run : range) EXPECT_NE(run.cell, 1) << "at " << at;
  }
}

}  // namespace
}  // namespace dtm
