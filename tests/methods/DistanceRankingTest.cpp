#include "grid/Distances.h"
#include "interactive/NodeSteps.h"
#include "methods/idw/DistanceRanking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/ExactPower.h"
#include "base/FusedProducts.h"
#include "base/Failure.h"
#include "interactive/ProgramState.h"

namespace dtm {
namespace {

// An entry whose coordinates are derived from its Id, so a test can tell
// whether all five fields moved together.
Neighbour Entry(int32_t id, double distance) {
  Neighbour entry;
  entry.Id = id;
  entry.X = 1000.0 + id;
  entry.Y = 2000.0 - id;
  entry.Z = 0.5 * id;
  entry.Distance = distance;
  return entry;
}

// Entries with Ids 1, 2, ... in gathering order.
std::vector<Neighbour> ListOf(const std::vector<double>& distances) {
  std::vector<Neighbour> list;
  for (size_t i = 0; i < distances.size(); ++i) {
    list.push_back(Entry(static_cast<int32_t>(i + 1), distances[i]));
  }
  return list;
}

std::vector<int32_t> Ids(const std::vector<Neighbour>& list) {
  std::vector<int32_t> ids;
  for (const Neighbour& entry : list) ids.push_back(entry.Id);
  return ids;
}

// Every entry still carries the fields it was made with.
void ExpectWholeEntries(const std::vector<Neighbour>& list, const std::vector<double>& distances) {
  for (const Neighbour& entry : list) {
    const Neighbour original = Entry(entry.Id, distances.at(static_cast<size_t>(entry.Id - 1)));
    EXPECT_EQ(entry.X, original.X) << "Id " << entry.Id;
    EXPECT_EQ(entry.Y, original.Y) << "Id " << entry.Id;
    EXPECT_EQ(entry.Z, original.Z) << "Id " << entry.Id;
    if (std::isnan(original.Distance)) {
      EXPECT_TRUE(std::isnan(entry.Distance)) << "Id " << entry.Id;
    } else {
      EXPECT_EQ(entry.Distance, original.Distance) << "Id " << entry.Id;
    }
  }
}

std::vector<int32_t> RankedIds(std::vector<double> distances, bool literal) {
  std::vector<Neighbour> list = ListOf(distances);
  if (literal) {
    RankNeighboursLiteral(list);
  } else {
    RankNeighbours(list);
  }
  ExpectWholeEntries(list, distances);
  return Ids(list);
}

std::string Describe(const std::vector<double>& distances) {
  std::string text;
  for (double d : distances) text += std::to_string(d) + " ";
  return text;
}

// Whether RankDistinct must rank the list: at most its limit of entries,
// and with two or more no two distances equal (as == compares them, so 0
// and -0 are equal) and none a NaN.
bool DistinctRankable(const std::vector<double>& distances) {
  if (distances.size() > kDistinctRankLimit) return false;
  if (distances.size() <= 1) return true;
  for (size_t i = 0; i < distances.size(); ++i) {
    if (std::isnan(distances[i])) return false;
    for (size_t j = i + 1; j < distances.size(); ++j)
      if (distances[i] == distances[j]) return false;
  }
  return true;
}

// RankDistinct in every kind this processor runs: it ranks exactly the
// lists it must, in the exchange sort's order.
void ExpectDistinctRankAsLiteral(const std::vector<double>& distances, const std::vector<int32_t>& literalIds) {
  std::vector<Products> kinds = {Products::Split};
  if (ProcessorHasFma()) kinds.push_back(Products::Fused);
  for (Products kind : kinds) {
    SCOPED_TRACE(kind == Products::Fused ? "RankDistinct, four at a time" : "RankDistinct, two at a time");
    std::vector<std::uint32_t> order(distances.size() + 1, 7777);
    const bool ranked = RankDistinct(distances, order.data(), kind);
    ASSERT_EQ(ranked, DistinctRankable(distances))
        << "n = " << distances.size() << ", distances " << (distances.size() <= 60 ? Describe(distances) : "");
    EXPECT_EQ(order.back(), 7777u) << "written past the list";
    if (!ranked) continue;
    std::vector<int32_t> ids;
    for (size_t k = 0; k < distances.size(); ++k) ids.push_back(static_cast<int32_t>(order[k]) + 1);
    ASSERT_EQ(ids, literalIds) << "n = " << distances.size();
  }
}

// Compares the fast ranking, the order RankOrder gives without moving the
// entries, and RankDistinct's where it ranks, with the exchange sort,
// entry by entry.
void ExpectSameAsLiteral(const std::vector<double>& distances) {
  std::vector<Neighbour> fast = ListOf(distances);
  std::vector<Neighbour> literal = fast;
  std::vector<Neighbour> ordered = fast;
  RankNeighbours(fast);
  RankNeighboursLiteral(literal);
  ASSERT_EQ(Ids(fast), Ids(literal)) << "n = " << distances.size() << ", distances "
                                     << (distances.size() <= 60 ? Describe(distances) : "");
  ExpectWholeEntries(fast, distances);
  std::vector<std::uint32_t> order;
  RankOrder(ordered, order);
  ASSERT_EQ(order.size(), ordered.size());
  std::vector<Neighbour> through;
  for (std::uint32_t k : order) through.push_back(ordered.at(k));
  ASSERT_EQ(Ids(through), Ids(literal)) << "RankOrder, n = " << distances.size();
  ExpectWholeEntries(through, distances);
  ExpectDistinctRankAsLiteral(distances, Ids(literal));
}

struct TieCase {
  const char* name;
  std::vector<double> distances;  // of A, B, C, ... in gathering order
  std::vector<int32_t> expected;  // Ids after ranking: A = 1, B = 2, ...
};

TEST(RankNeighbours, OrdersEqualDistancesAsTheExchangeSortDoes) {
  const std::vector<TieCase> cases = {
      {"A=B", {2, 2}, {2, 1}},
      {"A=B=C", {4, 4, 4}, {3, 2, 1}},
      {"A3 B3 C5", {3, 3, 5}, {1, 2, 3}},
      {"A5 B3 C3", {5, 3, 3}, {3, 2, 1}},
      {"A3 B5 C3", {3, 5, 3}, {3, 1, 2}},
      {"two points on the node", {0, 0}, {2, 1}},
      {"points on the node first", {7, 0, 2, 0}, {4, 2, 3, 1}},
      {"distinct", {9, 1, 5, 3}, {2, 4, 3, 1}},
  };
  for (const TieCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RankedIds(c.distances, true), c.expected) << "exchange sort";
    EXPECT_EQ(RankedIds(c.distances, false), c.expected) << "fast ranking";
  }
}

TEST(RankNeighbours, LeavesEmptyAndSingleListsUnchanged) {
  for (bool literal : {true, false}) {
    std::vector<Neighbour> empty;
    if (literal) {
      RankNeighboursLiteral(empty);
    } else {
      RankNeighbours(empty);
    }
    EXPECT_TRUE(empty.empty());

    std::vector<Neighbour> single = {Entry(42, 3.5)};
    if (literal) {
      RankNeighboursLiteral(single);
    } else {
      RankNeighbours(single);
    }
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].Id, 42);
    EXPECT_EQ(single[0].X, Entry(42, 0).X);
    EXPECT_EQ(single[0].Distance, 3.5);
  }
}

// Long lists, so that the ranking does not simply fall back on the exchange
// sort: every point at one spot ends in reverse gathering order, distinct
// distances end ascending.
TEST(RankNeighbours, ReversesLongListOfEqualDistances) {
  for (size_t n : {33u, 100u, 10000u}) {
    const std::vector<double> distances(n, 1.25);
    std::vector<int32_t> expected;
    for (size_t i = n; i >= 1; --i) expected.push_back(static_cast<int32_t>(i));
    EXPECT_EQ(RankedIds(distances, false), expected) << "n = " << n;
  }
}

TEST(RankNeighbours, SortsLongListOfDistinctDistancesAscending) {
  std::mt19937 random(7);
  std::vector<double> distances(5000);
  for (size_t i = 0; i < distances.size(); ++i) distances[i] = static_cast<double>(i) * 0.75;
  std::shuffle(distances.begin(), distances.end(), random);
  std::vector<Neighbour> list = ListOf(distances);
  RankNeighbours(list);
  ExpectWholeEntries(list, distances);
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].Distance, i * 0.75);
}

// The fast ranking against the exchange sort on many random lists: few
// distinct distances (many ties), all equal, all distinct, and mixtures.
TEST(RankNeighbours, MatchesExchangeSortOnRandomLists) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<size_t> sizeOf(0, 300);
  for (int round = 0; round < 3000; ++round) {
    const size_t n = sizeOf(random);
    std::vector<double> distances(n);
    const int kind = round % 4;
    if (kind == 0 || kind == 1) {
      // Values from a small set: 1 to 8 distinct distances.
      std::uniform_int_distribution<int> valueOf(0, 1 + round % 8);
      for (double& d : distances) d = valueOf(random);
    } else if (kind == 2) {
      // Mostly one distance, a few others above and below it.
      std::uniform_int_distribution<int> valueOf(0, 9);
      for (double& d : distances) {
        const int v = valueOf(random);
        d = v < 7 ? 5.0 : v;
      }
    } else {
      std::uniform_real_distribution<double> valueOf(0.0, 100.0);
      for (double& d : distances) d = valueOf(random);
      if (round % 8 == 3) {
        std::fill(distances.begin(), distances.end(), 2.0);
      }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsLiteral(distances)) << "round " << round;
  }
}

TEST(RankNeighbours, MatchesExchangeSortOnLargeListsWithTies) {
  std::mt19937 random(99);
  for (int distinctValues : {2, 30, 1000}) {
    std::uniform_int_distribution<int> valueOf(0, distinctValues - 1);
    std::vector<double> distances(3000);
    for (double& d : distances) d = std::sqrt(static_cast<double>(valueOf(random)));
    SCOPED_TRACE(distinctValues);
    ExpectSameAsLiteral(distances);
  }
  // Groups arriving in runs, ascending and descending.
  std::vector<double> runs;
  for (int i = 0; i < 3000; ++i) runs.push_back(i / 100);
  ExpectSameAsLiteral(runs);
  std::reverse(runs.begin(), runs.end());
  ExpectSameAsLiteral(runs);
}

// Distances that are equal though not identical (signed zeros) and infinite
// ones are ranked as the exchange sort compares them; a NaN compares false
// both ways and must not throw the ranking off either.
TEST(RankNeighbours, MatchesExchangeSortOnSpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::mt19937 random(5);
  for (const std::vector<double>& values :
       {std::vector<double>{0.0, -0.0, 1.0}, std::vector<double>{inf, 3.0, inf, 0.0},
        std::vector<double>{nan, 1.0, 2.0, 1.0}}) {
    std::uniform_int_distribution<size_t> pick(0, values.size() - 1);
    for (size_t n : {5u, 40u, 200u}) {
      std::vector<double> distances(n);
      for (double& d : distances) d = values[pick(random)];
      ExpectSameAsLiteral(distances);
    }
  }
}

// The short lists RankDistinct counts, at every length around its
// vectors' widths and its limit: distances a single ulp apart, equal pairs
// at every pair of places (in one vector and across two), and a zero, an
// infinity or a NaN at each place, alone and twice in a row. (Signed zeros
// together come with the special values above.)
TEST(RankDistinct, RanksExactlyTheListsOfDistinctDistancesAsTheExchangeSortDoes) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::mt19937 random(3141);
  for (size_t n = 0; n <= kDistinctRankLimit + 2; ++n) {
    SCOPED_TRACE("n = " + std::to_string(n));
    // Neighbouring doubles in a random order.
    std::vector<double> adjacent(n);
    double d = 17.25;
    for (double& a : adjacent) a = d = std::nextafter(d, inf);
    std::shuffle(adjacent.begin(), adjacent.end(), random);
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsLiteral(adjacent));
    if (n > 12) continue;  // the places below, for lists of every vector count
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = i + 1; j < n; ++j) {
        std::vector<double> tied = adjacent;
        tied[j] = tied[i];
        ASSERT_NO_FATAL_FAILURE(ExpectSameAsLiteral(tied)) << "equal at " << i << " and " << j;
      }
      const struct {
        const char* name;
        double value;
      } specials[] = {{"NaN", nan}, {"infinity", inf}, {"zero", 0.0}, {"negative zero", -0.0}};
      for (const auto& special : specials) {
        std::vector<double> with = adjacent;
        with[i] = special.value;
        ASSERT_NO_FATAL_FAILURE(ExpectSameAsLiteral(with)) << special.name << " at " << i;
        if (i + 1 < n) {
          with[i + 1] = special.value;
          ASSERT_NO_FATAL_FAILURE(ExpectSameAsLiteral(with)) << "two of " << special.name << " from " << i;
        }
      }
    }
  }
}

struct DistanceCase {
  const char* name;
  double x, y, nodeX, nodeY;
  double expected;
};

TEST(MeasureDistances, GivesHorizontalDistanceFromNode) {
  const std::vector<DistanceCase> cases = {
      {"3-4-5", 3, 4, 0, 0, 5},
      {"west and south of the node", 497.0, 996.0, 500.0, 1000.0, 5},
      {"on the node", 1234.5, 678.25, 1234.5, 678.25, 0},
      {"due north", 10, 30, 10, 20, 10},
      {"large coordinates", 600000.5, 5200000.25, 600003.5, 5200004.25, 5},
  };
  for (const DistanceCase& c : cases) {
    std::vector<Neighbour> list = {Entry(1, -1)};
    list[0].X = c.x;
    list[0].Y = c.y;
    MeasureDistances(list, c.nodeX, c.nodeY);
    EXPECT_EQ(list[0].Distance, c.expected) << c.name;
    EXPECT_EQ(list[0].X, c.x) << c.name;
    EXPECT_EQ(list[0].Y, c.y) << c.name;
    EXPECT_EQ(list[0].Id, 1) << c.name;
  }
}

TEST(MeasureDistances, FailsWhenTheDistanceIsNotFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  struct FailCase {
    double x, y, nodeX, nodeY;
    const char* phrase;
    const char* point;  // the point named in the message
  };
  const std::vector<FailCase> cases = {
      {1e200, 0, -1e200, 0, "too far apart", "point 17"},
      {0, 1e160, 0, 0, "too far apart", "point 17"},
      {inf, 0, 0, 0, "not a finite number", "point 17"},
      {0, 0, 0, std::nan(""), "not a finite number", "point 1"},
  };
  for (const FailCase& c : cases) {
    // The first entry lies on the node, the second is the troublesome one.
    std::vector<Neighbour> list = {Entry(1, 0), Entry(17, 0)};
    list[0].X = c.nodeX;
    list[0].Y = c.nodeY;
    list[1].X = c.x;
    list[1].Y = c.y;
    try {
      MeasureDistances(list, c.nodeX, c.nodeY);
      ADD_FAILURE() << "no failure for " << c.x << ", " << c.y;
    } catch (const Failure& failure) {
      const std::string message = failure.what();
      EXPECT_NE(message.find(c.phrase), std::string::npos) << message;
      EXPECT_NE(message.find(c.point), std::string::npos) << message;
    }
  }
}

TEST(DistanceRankingOnState, MeasuresAndRanksTheGatheredEntriesOnly) {
  ProgramState state;
  state.NodeX = 100;
  state.NodeY = 200;
  // Gathered: Id 1 at distance 5, Id 2 at 3, Id 3 at 5, Id 4 at 5; entry 5
  // lies beyond NeighbourCount and must not be touched.
  state.NeighbourList = {Entry(1, 0), Entry(2, 0), Entry(3, 0), Entry(4, 0), Entry(5, -7)};
  const double at[][2] = {{103, 204}, {100, 197}, {95, 200}, {104, 197}, {0, 0}};
  for (size_t i = 0; i < 5; ++i) {
    state.NeighbourList[i].X = at[i][0];
    state.NeighbourList[i].Y = at[i][1];
  }
  state.NeighbourCount = 4;

  MeasureDistances(state);
  EXPECT_EQ(state.NeighbourList[0].Distance, 5);
  EXPECT_EQ(state.NeighbourList[1].Distance, 3);
  EXPECT_EQ(state.NeighbourList[4].Distance, -7);

  RankNeighbours(state);
  // The exchange sort of 5, 3, 5, 5 (A B C D) gives B, D, C, A.
  EXPECT_EQ(Ids(state.NeighbourList), (std::vector<int32_t>{2, 4, 3, 1, 5}));
  EXPECT_EQ(state.NeighbourList[1].X, 104);
  EXPECT_EQ(state.NeighbourList[4].Distance, -7);
}

TEST(DistanceRankingOnState, RejectsACountBeyondTheList) {
  ProgramState state;
  state.NeighbourList = {Entry(1, 1)};
  for (int32_t count : {2, -1}) {
    state.NeighbourCount = count;
    EXPECT_THROW(MeasureDistances(state), Failure) << count;
    EXPECT_THROW(RankNeighbours(state), Failure) << count;
  }
}

}  // namespace
}  // namespace dtm
