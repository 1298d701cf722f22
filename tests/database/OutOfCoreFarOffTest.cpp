// The far-off search of a build in bands against FindFarOffPoints over the
// whole survey, with the points looked at in shuffled groups as buckets of
// cells bring them; and the layout of the buckets.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "database/FarOffPoints.h"
#include "database/OutOfCoreBuckets.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

// One survey of the table; `what` goes into the trace, so a failure names the survey it came from.
struct Survey {
  std::string what;
  std::vector<PointRecord> points;
};

// Ids run from 1 in file order. The generator is seeded afresh on each call and x is drawn before
// y, so one seed gives the same points every time, and a larger n only adds points at the end. A
// height of 0 puts every point on Y 5000.
std::vector<PointRecord> Bulk(unsigned seed, size_t n, double width, double height) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> x(1000, 1000 + width), y(5000, 5000 + height);
  std::vector<PointRecord> points;
  for (size_t i = 0; i < n; ++i) points.push_back({static_cast<int32_t>(i + 1), x(rng), y(rng), 1, 0, 0});
  return points;
}

// `far` points far east, north-west and south of the bulk, at places
// spread through the survey.
std::vector<PointRecord> WithFar(std::vector<PointRecord> points, size_t far, double distance) {
  // The seed is fixed, so two calls with equally many bulk points insert their far points at the
  // same places.
  std::mt19937 rng(99);
  for (size_t k = 0; k < far; ++k) {
    // Each far point starts at the lower left corner of the bulk, and the distance counts from
    // there: with a width of 100 and a distance of 350 the eastern one lands on X 1350, only 250
    // beyond the bulk. Ids from 900000 stay clear of the bulk's.
    PointRecord p{static_cast<int32_t>(900000 + k), 1000, 5000, 2, 0, 0};
    switch (k % 3) {
      case 0: p.X += distance; break;
      case 1: p.X -= distance; p.Y += distance; break;
      default: p.Y -= distance; break;
    }
    // The upper bound is the size itself, so a far point may also become the last of the survey.
    const size_t at = std::uniform_int_distribution<size_t>(0, points.size())(rng);
    points.insert(points.begin() + static_cast<std::ptrdiff_t>(at), p);
  }
  return points;
}

// Everything here is seeded, so each call returns the same surveys, which the count at the end of
// the first test relies on.
std::vector<Survey> Surveys() {
  std::vector<Survey> s;
  s.push_back({"19 points", WithFar(Bulk(1, 18, 100, 100), 1, 1e5)});
  s.push_back({"20 points", WithFar(Bulk(1, 19, 100, 100), 1, 1e5)});
  s.push_back({"a small survey, one far", WithFar(Bulk(2, 3000, 100, 80), 1, 1e4)});
  s.push_back({"three far", WithFar(Bulk(3, 5000, 100, 80), 3, 1e4)});
  s.push_back({"eleven far among 5000", WithFar(Bulk(4, 5000, 100, 80), 11, 1e4)});
  // The same bulk and the same insertions as the survey before, short of the last far point, so
  // the two differ by that one point only.
  s.push_back({"ten far among 5000", WithFar(Bulk(4, 5000, 100, 80), 10, 1e4)});
  s.push_back({"none far", Bulk(5, 5000, 100, 80)});
  s.push_back({"not far enough to shrink the grid", WithFar(Bulk(6, 5000, 100, 80), 2, 350)});
  s.push_back({"a sample that thins out", WithFar(Bulk(7, 200000, 300, 200), 5, 1e5)});
  s.push_back({"many far: a second site", WithFar(Bulk(8, 200000, 300, 200), 201, 1e5)});
  std::vector<PointRecord> line = Bulk(9, 3000, 100, 0);
  // The one far point moves east only, so it stays on Y 5000 too and the whole survey has no
  // height.
  s.push_back({"a line of points", WithFar(line, 1, 1e4)});
  // Equal places at the ends of the extent, and zeros of both signs.
  std::vector<PointRecord> ties = WithFar(Bulk(10, 4000, 100, 80), 2, 1e4);
  // The two zeros compare equal though their bits differ, which makes a tie in X some 1000 west of
  // the bulk.
  ties[10].X = -0.0;
  ties[20].X = 0.0;
  s.push_back({"signed zeros", ties});
  return s;
}

// Needs at least one point, as the extent starts from the first.
PlaneExtent ExtentOf(const std::vector<PointRecord>& points) {
  PlaneExtent e{points[0].X, points[0].X, points[0].Y, points[0].Y};
  for (const PointRecord& p : points) {
    if (p.X > e.Xmax) e.Xmax = p.X;
    if (p.X < e.Xmin) e.Xmin = p.X;
    if (p.Y > e.Ymax) e.Ymax = p.Y;
    if (p.Y < e.Ymin) e.Ymin = p.Y;
  }
  return e;
}

TEST(OutOfCoreFarOff, PointsInAnyOrderGiveWhatTheWholeSurveyGives) {
  for (const Survey& s : Surveys()) {
    const std::optional<FarOff> whole = FindFarOffPoints(s.points);
    // Order 0 keeps the file order, order 1 shuffles and hands the indexes over in Placed, order 2
    // shuffles and looks at groups as large as can be.
    for (unsigned order = 0; order < 3; ++order) {
      SCOPED_TRACE(s.what + ", order " + std::to_string(order));
      const uint64_t n = s.points.size();
      FarOffSearch search(n);
      for (uint64_t i = 0; i < n; ++i)
        if (search.InSample(i)) search.Sample(i, s.points[i].X, s.points[i].Y);
      // The search is driven in fixed steps: the sample in file order, Settle, the looks in
      // whatever order, then Finish.
      search.Settle();
      // Groups of points of random sizes in a random order, as buckets.
      std::vector<uint64_t> indexes(n);
      std::iota(indexes.begin(), indexes.end(), 0);
      std::mt19937 rng(order);
      if (order > 0) std::shuffle(indexes.begin(), indexes.end(), rng);
      for (size_t at = 0; at < n;) {
        // The minimum keeps the last group inside the survey. In order 2 a survey of 200201 points
        // comes as a group of 200000 and one of 201; the smaller surveys come whole.
        const size_t size = std::min<size_t>(n - at, order == 2 ? 200000 : std::uniform_int_distribution<size_t>(1, 900)(rng));
        std::vector<PointRecord> group;
        std::vector<uint64_t> groupIndexes(indexes.begin() + static_cast<std::ptrdiff_t>(at),
                                           indexes.begin() + static_cast<std::ptrdiff_t>(at + size));
        for (uint64_t i : groupIndexes) group.push_back(s.points[i]);
        if (order == 1) {
          // This call gets no list of indexes, so each record must carry its own. Only the copies
          // in the group are changed, and the largest index, about 200000, fits the field.
          for (size_t k = 0; k < group.size(); ++k) group[k].Placed = static_cast<int32_t>(groupIndexes[k]);
          search.LookIndexedByPlaced(group);
        } else {
          search.Look(group, groupIndexes);
        }
        at += size;
      }
      const std::optional<FarOffFound> found = search.Finish(ExtentOf(s.points));
      // Both must agree on whether there is anything far off before either result is opened below.
      ASSERT_EQ(found.has_value(), whole.has_value());
      if (!whole) continue;
      ASSERT_EQ(found->points.size(), whole->points.size());
      for (size_t k = 0; k < whole->points.size(); ++k) {
        // Compared place by place, so Finish has to give the points in the order of the
        // whole-survey search, however the looks were shuffled.
        EXPECT_EQ(found->points[k].index, whole->points[k]);
        // Placed carries the index in order 1.
        const PointRecord &a = found->points[k].point, &b = s.points[whole->points[k]];
        EXPECT_EQ(a.Id, b.Id);
        EXPECT_EQ(a.X, b.X);
        EXPECT_EQ(a.Y, b.Y);
      }
      EXPECT_EQ(found->Xmin, whole->Xmin);
      EXPECT_EQ(found->Xmax, whole->Xmax);
      EXPECT_EQ(found->Ymin, whole->Ymin);
      EXPECT_EQ(found->Ymax, whole->Ymax);
    }
  }
  // The table holds both outcomes.
  int withFar = 0;
  for (const Survey& s : Surveys()) withFar += FindFarOffPoints(s.points).has_value();
  // With twelve surveys, between four and eight must have far-off points. Otherwise the comparison
  // above could pass while hardly testing one of the two outcomes.
  EXPECT_GE(withFar, 4);
  EXPECT_LE(withFar, static_cast<int>(Surveys().size()) - 4);
}

// Every point is looked at twice with ForgetLooks in between. Sampling and Settle are not
// repeated, so forgetting must drop the looks alone and keep what was settled; looks that stayed
// would count the far points twice.
TEST(OutOfCoreFarOff, LooksForgottenAreNotCounted) {
  const std::vector<PointRecord> points = WithFar(Bulk(3, 5000, 100, 80), 3, 1e4);
  FarOffSearch search(points.size());
  for (uint64_t i = 0; i < points.size(); ++i)
    if (search.InSample(i)) search.Sample(i, points[i].X, points[i].Y);
  search.Settle();
  std::vector<uint64_t> indexes(points.size());
  std::iota(indexes.begin(), indexes.end(), 0);
  search.Look(points, indexes);
  search.ForgetLooks();
  search.Look(points, indexes);
  const std::optional<FarOffFound> found = search.Finish(ExtentOf(points));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->points.size(), FindFarOffPoints(points)->points.size());
}

// ------------------------------------------------------------ buckets

TEST(OutOfCoreBuckets, BucketsHoldAboutTheirShare) {
  std::mt19937 rng(4);
  struct Case {
    const char* what;
    std::vector<int32_t> cells;
    int32_t last;
  };
  std::vector<Case> cases;
  {
    std::vector<int32_t> cells;
    for (int i = 0; i < 100000; ++i) cells.push_back(std::uniform_int_distribution<int32_t>(1, 5000)(rng));
    cases.push_back({"uniform", cells, 5000});
  }
  {
    std::vector<int32_t> cells;
    for (int i = 0; i < 100000; ++i)
      cells.push_back(i % 3 == 0 ? 77 : std::uniform_int_distribution<int32_t>(1, 1000000)(rng));
    cases.push_back({"a third in one cell", cells, 1000000});
  }
  {
    std::vector<int32_t> cells;
    // The last cell is close to the largest 32-bit number, so adding two such cell numbers in that
    // type would overflow.
    for (int i = 0; i < 50000; ++i) cells.push_back(i % 2 == 0 ? 1 : 2000000000);
    cases.push_back({"two cells far apart", cells, 2000000000});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The sample is the full set of cells here, so the counts below are exact and not estimates.
    const std::vector<int32_t> firsts = PlanBuckets(c.cells, c.cells.size(), 1000, 1, c.last);
    // Has to hold before the counting below: a cell before the first start would give an index of
    // -1.
    ASSERT_EQ(firsts.front(), 1);
    EXPECT_TRUE(std::is_sorted(firsts.begin(), firsts.end()));
    EXPECT_EQ(std::adjacent_find(firsts.begin(), firsts.end()), firsts.end());
    // Every range of more than one cell holds about its share; a crowded
    // cell is a bucket of its own.
    std::vector<uint64_t> counts(firsts.size(), 0);
    // upper_bound finds the first start beyond the cell, and the bucket is the one before it. With
    // starts 1, 10 and 50, cell 10 finds 50 at index 2 and so belongs to bucket 1.
    for (int32_t cell : c.cells)
      ++counts[static_cast<size_t>(std::upper_bound(firsts.begin(), firsts.end(), cell) - firsts.begin() - 1)];
    for (size_t j = 0; j < firsts.size(); ++j) {
      const int32_t last = j + 1 < firsts.size() ? firsts[j + 1] - 1 : c.last;
      // A cell cannot be split, so a bucket of a single cell may hold any number; the others may
      // reach twice the 1000 asked for.
      if (last > firsts[j]) {
        EXPECT_LE(counts[j], 2000u) << "bucket " << firsts[j] << " to " << last;
      }
    }
  }
}

// An overfull bucket that came back as one range would be just as large after sorting it out
// again, so a range of several cells must be cut whatever the sample says.
TEST(OutOfCoreBuckets, ARangeIsAlwaysCutWhenMoreThanOneBucketIsWanted) {
  struct Case {
    std::vector<int32_t> sample;
    int32_t first, last;
  };
  const std::vector<Case> cases = {
      {{5, 5, 5, 5}, 5, 9},       // all of it in the first cell
      {{}, 5, 9},                 // no sample
      {{9, 9, 9}, 5, 9},          // all in the last
      {{7, 7, 7, 7}, 5, 9},       // one crowded cell inside
      {{1, 2}, 5, 6},             // outside the range
  };
  for (const Case& c : cases) {
    const std::vector<int32_t> firsts = PlanBuckets(c.sample, 100, 10, c.first, c.last);
    // 100 records at 10 a bucket call for ten buckets, but these ranges have only five or two
    // cells, so no more than a cut is demanded.
    ASSERT_GE(firsts.size(), 2u);
    EXPECT_EQ(firsts.front(), c.first);
    EXPECT_LE(firsts.back(), c.last);
    EXPECT_TRUE(std::is_sorted(firsts.begin(), firsts.end()));
  }
  // One bucket wanted: the whole range.
  EXPECT_EQ(PlanBuckets({1, 2, 3}, 10, 10, 1, 9), std::vector<int32_t>{1});
  // Ten buckets are wanted here as well, but a single cell leaves nothing to cut.
  EXPECT_EQ(PlanBuckets({4, 4}, 100, 10, 4, 4), std::vector<int32_t>{4});
}

TEST(OutOfCoreBuckets, RecordsComeBackByBucketInTheOrderTheyCame) {
  TempDir dir;
  BucketFile file(dir.Path().string(), "buckets-", "the buckets");
  // The starts and the last cell 99 make the buckets 1 to 9, 10 alone, 11 to 49 and 50 to 99.
  CellDistributor distributor(file, {1, 10, 11, 50}, 99);
  std::vector<std::vector<PointRecord>> expected(4);
  std::mt19937 rng(5);
  std::vector<PointRecord> all;
  for (int32_t i = 0; i < 500; ++i) {
    PointRecord r{i, i * 0.5, -i * 0.25, i % 7 * 1.0, std::uniform_int_distribution<int32_t>(1, 99)(rng), i};
    all.push_back(r);
    // Repeats the distributor's starts by hand, here and in the loop below; change them together.
    expected[r.Cell < 10 ? 0 : r.Cell < 11 ? 1 : r.Cell < 50 ? 2 : 3].push_back(r);
  }
  // Batches of all sizes, from one record to more than the parts of a
  // batch that are sorted out side by side.
  for (size_t at = 0, size = 1; at < all.size(); at += size, size = size * 3 + 1)
    distributor.Add(std::span<const PointRecord>(all).subspan(at, std::min(size, all.size() - at)));
  std::vector<PointRecord> many;
  for (int32_t i = 0; i < 200000; ++i) {
    // Ids go on from 500, so every record stays distinct and a swap within a bucket would show.
    PointRecord r{i + 500, i * 0.5, 1, 2, std::uniform_int_distribution<int32_t>(1, 99)(rng), i};
    many.push_back(r);
    expected[r.Cell < 10 ? 0 : r.Cell < 11 ? 1 : r.Cell < 50 ? 2 : 3].push_back(r);
  }
  // From here `all` holds the 200500 records of every batch, which the check of the file size
  // needs.
  all.insert(all.end(), many.begin(), many.end());
  distributor.Add(many);
  const std::vector<CellBucket> buckets = distributor.Finish();
  ASSERT_EQ(buckets.size(), 4u);
  const int32_t lasts[] = {9, 10, 49, 99};
  for (size_t j = 0; j < 4; ++j) {
    EXPECT_EQ(buckets[j].lastCell, lasts[j]);
    EXPECT_EQ(buckets[j].count, expected[j].size());
    RecordBlock block = file.Load(buckets[j]);
    EXPECT_EQ(std::vector<PointRecord>(block.data(), block.data() + block.size()), expected[j]);
    std::vector<PointRecord> pieces;
    // Reading piece by piece must give the same records in the same order as loading the bucket
    // whole.
    file.ForEachPiece(buckets[j], [&](std::span<const PointRecord> r) { pieces.insert(pieces.end(), r.begin(), r.end()); });
    EXPECT_EQ(pieces, expected[j]);
  }
  // The file holds the records and nothing else, with no header or padding between buckets.
  EXPECT_EQ(file.Bytes(), all.size() * kRecordSize);
}

}  // namespace
}  // namespace dtm::testing
