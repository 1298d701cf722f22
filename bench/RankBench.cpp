// Times the neighbour ranking on large and tied lists, and the exchange sort
// against the fast ranking on short lists (where the cut-over between them
// belongs).
//
//   g++ -std=c++20 -O2 -Isrc bench/RankBench.cpp src/methods/idw/DistanceRanking.cpp -o rank-bench
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "methods/idw/DistanceRanking.h"
#include "interactive/ProgramState.h"

namespace {

using Clock = std::chrono::steady_clock;

// Ids run from 1 in input order and X holds the input index, so entries with equal distances can
// still be told apart.
std::vector<dtm::Neighbour> ListOf(const std::vector<double>& distances) {
  std::vector<dtm::Neighbour> list(distances.size());
  for (size_t i = 0; i < list.size(); ++i) {
    list[i].Id = static_cast<int32_t>(i + 1);
    list[i].X = static_cast<double>(i);
    list[i].Distance = distances[i];
  }
  return list;
}

// Best of a few runs, in milliseconds.
double TimeRanking(const std::vector<double>& distances, int runs,
                   const std::function<void(std::span<dtm::Neighbour>)>& rank) {
  // The starting value exceeds any real timing, so the first run replaces it; with runs at 0 it
  // would be returned as it is.
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    // Each run gets a new list, built before the clock starts, because the ranking works on the
    // elements through the span and a reused list would arrive already ranked.
    std::vector<dtm::Neighbour> list = ListOf(distances);
    const auto start = Clock::now();
    rank(list);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    best = std::min(best, ms);
  }
  return best;
}

void Large(const char* name, const std::vector<double>& distances) {
  const double ms = TimeRanking(distances, 3, [](auto list) { dtm::RankNeighbours(list); });
  std::printf("%-46s n = %8zu  %9.1f ms\n", name, distances.size(), ms);
}

}  // namespace

int main() {
  // The fixed seed repeats the same inputs from run to run with the same standard library.
  std::mt19937_64 random(1);
  const size_t million = 1000000;

  std::vector<double> distinct(million);
  for (size_t i = 0; i < million; ++i) distinct[i] = 0.001 * static_cast<double>(i);
  std::shuffle(distinct.begin(), distinct.end(), random);
  Large("distinct distances", distinct);

  // Points on an integer grid around an integer node: sqrt of sums of
  // squares repeat a lot.
  std::vector<double> grid(million);
  // Mirrored and swapped offsets share a distance: (3, 4), (-3, 4) and (4, 3) all give 5.
  std::uniform_int_distribution<int> offset(-700, 700);
  for (double& d : grid) {
    const double dx = offset(random), dy = offset(random);
    d = std::sqrt(std::pow(dx, 2.0) + std::pow(dy, 2.0));
  }
  Large("integer grid offsets (many ties)", grid);

  // With a million entries, each value is shared by about 500000, 1000 or 33 of them.
  for (int values : {2, 1000, 30000}) {
    std::vector<double> tied(million);
    std::uniform_int_distribution<int> value(0, values - 1);
    for (double& d : tied) d = value(random);
    char name[64];
    std::snprintf(name, sizeof name, "%d distinct values, random order", values);
    Large(name, tied);
  }

  std::vector<double> rounds(million);
  // The sequence 0 to 999 repeats 1000 times, so equal distances lie 1000 places apart; reversing
  // it makes each stretch run from 999 down to 0.
  for (size_t i = 0; i < million; ++i) rounds[i] = static_cast<double>(i % 1000);
  Large("1000 values, round robin ascending", rounds);
  std::reverse(rounds.begin(), rounds.end());
  Large("1000 values, round robin descending", rounds);

  Large("all on one spot", std::vector<double>(10000, 0.0));
  Large("all on one spot", std::vector<double>(million, 0.0));

  // Where the exchange sort stops being the quicker one.
  for (bool distinctValues : {false, true}) {
    std::printf("\nshort lists, %s: exchange sort vs fast ranking (us per list)\n",
                distinctValues ? "distinct distances" : "ties among 4 values");
    for (size_t n : {8u, 16u, 24u, 32u, 40u, 48u, 64u, 128u, 900u}) {
      // Fewer lists are made as n grows, which bounds the work per row: 24390 lists for n = 8, 547
      // for n = 900.
      const int lists = static_cast<int>(2000000 / (n * 4 + 50));
      std::vector<std::vector<double>> inputs(static_cast<size_t>(lists), std::vector<double>(n));
      std::uniform_int_distribution<int> value(0, 3);
      std::uniform_real_distribution<double> real(0.0, 50.0);
      for (auto& input : inputs)
        for (double& d : input) d = distinctValues ? real(random) : value(random);
      // All copies are made before the clock starts, and both rankings get the same unranked
      // inputs. One pass over many lists is timed and divided by their number, since a single
      // short list is too brief to measure.
      auto timeAll = [&](auto rank) {
        std::vector<std::vector<dtm::Neighbour>> copies;
        for (auto& input : inputs) copies.push_back(ListOf(input));
        const auto start = Clock::now();
        // The explicit span matters: given the vector itself, the lambdas' auto parameter would
        // copy it, and that copying would be timed too.
        for (auto& list : copies) rank(std::span<dtm::Neighbour>(list));
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / lists;
      };
      const double literal = timeAll([](auto list) { dtm::RankNeighboursLiteral(list); });
      const double fast = timeAll([](auto list) { dtm::RankNeighbours(list); });
      std::printf("n = %4zu  exchange %9.3f  fast %9.3f\n", n, literal, fast);
    }
  }
  return 0;
}
