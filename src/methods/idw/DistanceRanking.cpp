#include "methods/idw/DistanceRanking.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "base/ExactPower.h"
#include "base/FusedProducts.h"
#include "grid/Distances.h"
#include "base/Failure.h"
#include "grid/Neighbour.h"

namespace dtm {

namespace {

// Up to this many entries the exchange sort itself is the quickest way to
// its own order (measured with bench/RankBench.cpp).
constexpr std::size_t kLiteralLimit = 32;
static_assert(kLiteralLimit < 64 && kLiteralLimit % 2 == 0,
              "the places of a short list are bits of one word, its distances whole vectors");

// Fenwick trees of counts, kept in plain arrays so that many small trees can
// share one buffer. tree[0 .. size-1] holds the 1-based tree nodes 1 .. size.
template <typename Index>
struct CountTree {
  static Index LowBit(Index i) { return i & (~i + 1); }

  // Every position counted once, in linear time.
  static void FillOnes(Index* tree, Index size) {
    std::fill(tree, tree + size, Index{0});
    for (Index i = 1; i <= size; ++i) {
      tree[i - 1] += 1;
      const Index parent = i + LowBit(i);
      if (parent <= size) tree[parent - 1] += tree[i - 1];
    }
  }

  static void Add(Index* tree, Index size, Index position) {
    for (Index i = position + 1; i <= size; i += LowBit(i)) tree[i - 1] += 1;
  }

  static void Remove(Index* tree, Index size, Index position) {
    for (Index i = position + 1; i <= size; i += LowBit(i)) tree[i - 1] -= 1;
  }

  // Sum of the counts at positions 0 .. position.
  static Index CountUpTo(const Index* tree, Index position) {
    Index sum = 0;
    for (Index i = position + 1; i > 0; i -= LowBit(i)) sum += tree[i - 1];
    return sum;
  }

  // The position of the k-th (0-based) counted unit, all counts being 0 or 1.
  static Index FindNth(const Index* tree, Index size, Index k) {
    Index step = std::bit_floor(size);
    Index position = 0;  // positions skipped so far
    for (; step > 0; step /= 2) {
      const Index next = position + step;
      if (next <= size && tree[next - 1] <= k) {
        position = next;
        k -= tree[next - 1];
      }
    }
    return position;
  }
};

// A distance as an unsigned key with the same order and the same equalities
// (both zeros give one key). Distances are never NaN here.
std::uint64_t SortKey(double distance) {
  if (distance == 0) distance = 0.0;
  const auto bits = std::bit_cast<std::uint64_t>(distance);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// The entries in ascending distance, equal distances in gathering order: a
// least-significant-digit radix sort of the keys, stable by construction.
// On return keys[i] is the key of entry order[i].
template <typename Index>
void SortByDistance(std::span<const Neighbour> list, std::vector<std::uint64_t>& keys,
                    std::vector<Index>& order) {
  const std::size_t n = list.size();
  constexpr int kDigits = 8;
  constexpr int kBuckets = 256;
  keys.resize(n);
  order.resize(n);
  std::vector<std::array<Index, kBuckets>> counts(kDigits);
  for (auto& count : counts) count.fill(0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t key = SortKey(list[i].Distance);
    keys[i] = key;
    order[i] = static_cast<Index>(i);
    for (int d = 0; d < kDigits; ++d) ++counts[d][(key >> (8 * d)) & 0xFF];
  }
  std::vector<std::uint64_t> otherKeys(n);
  std::vector<Index> otherOrder(n);
  for (int d = 0; d < kDigits; ++d) {
    auto& count = counts[d];
    const int shift = 8 * d;
    // A digit that all keys share leaves the order as it is.
    if (count[(keys[0] >> shift) & 0xFF] == n) continue;
    Index sum = 0;
    for (Index& c : count) sum += std::exchange(c, sum);
    for (std::size_t i = 0; i < n; ++i) {
      const Index to = count[(keys[i] >> shift) & 0xFF]++;
      otherKeys[to] = keys[i];
      otherOrder[to] = order[i];
    }
    keys.swap(otherKeys);
    order.swap(otherOrder);
  }
}

// Puts entry order[i] at position i, moving each entry once.
template <typename Index>
void Permute(std::span<Neighbour> list, std::vector<Index>& order) {
  for (std::size_t start = 0; start < list.size(); ++start) {
    if (order[start] == start) continue;
    const Neighbour first = list[start];
    std::size_t to = start;
    while (order[to] != start) {
      const std::size_t from = order[to];
      list[to] = list[from];
      order[to] = static_cast<Index>(to);
      to = from;
    }
    list[to] = first;
    order[to] = static_cast<Index>(to);
  }
}

// The exchange sort's order for a list with equal distances among its
// entries, in O(n log n).
//
// Pass F of the exchange sort carries one entry c along: for each next entry
// y, if c >= y then y is written behind and c goes on, otherwise c is written
// and y goes on; at the end c is left at position n-F+1, which no later pass
// touches. What pass F reads is exactly what pass F-1 wrote, so the whole
// sort is a pipeline of n-1 one-entry buffers fed with the list in its
// gathering order. The buffers always hold descending distances (each keeps
// the largest it has seen, the earlier one among equals), so they form runs
// of equal distance ("groups"). Feeding entry x of distance v:
//   - it passes every buffer of distance >= v and takes the slot of the first
//     buffer of a smaller distance: it joins the end of the group of v;
//   - the entry it pushes out is the first of the next group down, which
//     passes the rest of its own group and takes the first slot of the next
//     group again: each group below v moves its first member to its end;
//   - what comes out of the last group goes into the next empty buffer,
//     except for the last entry fed, when all n-1 buffers are full: then it
//     falls out of the pipeline to position 1.
// Finally buffer F goes to position n-F+1: the groups read backwards.
//
// A group only changes when a larger entry arrives (one rotation), when an
// entry of its own distance arrives (one insertion), and at the end. Its
// members keep their cyclic order under rotation, so a group is an array
// plus the index of its first member: rotation moves that index, and
// appending inserts just before it. Rotations are counted lazily with a
// Fenwick tree over the distance ranks; the insertion places are resolved
// afterwards, newest first, as "the p-th slot still free".
template <typename Index>
void RankWithTies(std::span<Neighbour> list, const std::vector<std::uint64_t>& keys,
                  std::vector<Index>& sorted) {
  const std::size_t n = list.size();

  // Distance rank of every entry (0 for the smallest distance), and where
  // each group begins in the ascending order. That order holds each group's
  // members in arrival order, so it doubles as the list of group members.
  std::vector<Index> rank(n);
  std::vector<Index> groupStart = {0};
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && keys[i] != keys[i - 1]) groupStart.push_back(static_cast<Index>(i));
    rank[sorted[i]] = static_cast<Index>(groupStart.size() - 1);
  }
  const auto groupCount = static_cast<Index>(groupStart.size());
  groupStart.push_back(static_cast<Index>(n));

  // The smallest distance among all entries but the last one fed.
  Index smallestEarlier = rank[0];
  for (std::size_t k = 1; k + 1 < n; ++k) smallestEarlier = std::min(smallestEarlier, rank[k]);
  const bool lastFallsOut = rank[n - 1] <= smallestEarlier;
  const std::size_t fedCount = lastFallsOut ? n - 1 : n;

  struct Group {
    Index size = 0;
    Index head = 0;        // array index of the first member
    Index largerSeen = 0;  // larger arrivals already applied as rotations
  };
  std::vector<Group> groups(groupCount);
  // For the j-th member of group g, at groupStart[g] + j: the array index at
  // which it was inserted.
  std::vector<Index> insertAt(n);

  std::vector<Index> arrivals(groupCount, 0);  // counts by rank, as a Fenwick tree
  using Tree = CountTree<Index>;
  for (std::size_t k = 0; k < fedCount; ++k) {
    const Index g = rank[k];
    Group& group = groups[g];
    const Index larger = static_cast<Index>(k) - Tree::CountUpTo(arrivals.data(), g);
    if (group.size > 0) {
      const Index rotations = larger - group.largerSeen;
      group.head = static_cast<Index>((group.head + rotations % group.size) % group.size);
    }
    insertAt[groupStart[g] + group.size] = group.head;
    group.head += 1;
    group.size += 1;
    group.largerSeen = larger;
    Tree::Add(arrivals.data(), groupCount, g);
  }

  // Resolve the insertions into each group's final array, newest first. The
  // free-slot trees of all groups share the buffer of the ranks.
  std::vector<Index> slots(n);
  Index* freeSlots = rank.data();
  for (Index g = 0; g < groupCount; ++g) {
    const Index begin = groupStart[g];
    const Index size = groups[g].size;
    if (size == 1) slots[begin] = sorted[begin];
    if (size <= 1) continue;
    Index* tree = freeSlots + begin;
    Tree::FillOnes(tree, size);
    for (Index j = size; j-- > 0;) {
      const Index slot = Tree::FindNth(tree, size, insertAt[begin + j]);
      slots[begin + slot] = sorted[begin + j];
      Tree::Remove(tree, size, slot);
    }
  }

  // The final order, into the buffer of the sorted order.
  std::vector<Index>& ranked = sorted;
  std::size_t next = 0;
  if (lastFallsOut) ranked[next++] = static_cast<Index>(n - 1);

  const auto fedTotal = static_cast<Index>(fedCount);
  for (Index g = 0; g < groupCount; ++g) {
    const Group& group = groups[g];
    const Index size = group.size;
    if (size == 0) continue;
    const Index* members = slots.data() + groupStart[g];
    Index rotations = fedTotal - Tree::CountUpTo(arrivals.data(), g) - group.largerSeen;
    Index head = group.head;
    Index count = size;
    if (!lastFallsOut && g == smallestEarlier) {
      // The last arrival pushes this group's first member out instead of
      // round to its end: it is the entry that ends first. This is the
      // lowest group, so it is the first entry written.
      head = static_cast<Index>((head + (rotations - 1) % size) % size);
      ranked[next++] = members[head];
      head = static_cast<Index>((head + 1) % size);
      count = size - 1;
      rotations = 0;
    }
    head = static_cast<Index>((head + rotations % size) % size);
    // The group in buffer order starts at head; it ends the list backwards.
    for (Index m = 0; m < count; ++m) {
      ranked[next++] = members[(head + count - 1 - m) % size];
    }
  }
  Permute(list, ranked);
}

template <typename Index>
void RankFast(std::span<Neighbour> list) {
  std::vector<std::uint64_t> keys;
  std::vector<Index> order;
  SortByDistance(std::span<const Neighbour>(list), keys, order);
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (keys[i] == keys[i - 1]) {
      RankWithTies(list, keys, order);
      return;
    }
  }
  // Without equal distances the exchange test ">=" never meets equality, so
  // the sort is an ordinary bubble sort: after n-1 passes the list is in
  // ascending order, and for distinct keys that order is unique.
  Permute(list, order);
}

}  // namespace

void RankNeighboursLiteral(std::span<Neighbour> list) {
  const std::size_t n = list.size();
  for (std::size_t pass = 1; pass < n; ++pass) {
    for (std::size_t i = 0; i < n - pass; ++i) {
      if (list[i].Distance >= list[i + 1].Distance) std::swap(list[i], list[i + 1]);
    }
  }
}

namespace {

// A short list whose distances are all different ends in ascending order,
// whatever the sort: each entry's place is the count of smaller distances.
// The counts have no branches to mispredict, unlike the exchange sort's
// comparisons, and run over whole vectors. Two equal distances get the
// same place, and so does a distance that is not a number (nothing is
// smaller than it) with the smallest one: then the places do not cover the
// list, and false comes back, for the exchange sort to give its own order.
//
// `Distances` is a vector of doubles in the compilers' vector types, as
// wide as the registers of the processor the caller is compiled for; a
// comparison of one distance with a vector of others gives a mask of -1
// (smaller) or 0 for each, and each count is kept as a double, a whole
// number far below 2^53, so that every step is an instruction of that
// width even where the processor has no integer ones of it (AVX without
// AVX2). `Blocks` vectors hold the list; they stay in registers.
template <typename Distances, std::size_t Blocks>
DTM_LOOP_INLINE bool PlacesIn(const double* distance, std::size_t n, std::int64_t* place) {
  // What a comparison of two such vectors gives: 64-bit integers.
  using Mask = decltype(Distances{} < Distances{});
  constexpr std::size_t kWidth = sizeof(Distances) / sizeof(double);
  // The list a vector at a time, straight from its place; the last vector
  // padded with a distance nothing is larger than, which counts for no
  // one. Blocks is fixed, so the loop unrolls into plain loads.
  Distances others[Blocks];
  for (std::size_t b = 0; b < Blocks; ++b) {
    if ((b + 1) * kWidth <= n) {
      std::memcpy(&others[b], distance + b * kWidth, sizeof(Distances));
    } else {
      double last[kWidth];
      for (std::size_t k = 0; k < kWidth; ++k)
        last[k] = b * kWidth + k < n ? distance[b * kWidth + k] : std::numeric_limits<double>::infinity();
      std::memcpy(&others[b], last, sizeof(Distances));
    }
  }
  // A cast between vector types of one size keeps the bits.
  const Mask one = (Mask)(Distances{} + 1.0);
  Distances smaller[Blocks];
  for (std::size_t b = 0; b < Blocks; ++b) smaller[b] = Distances{};
  for (std::size_t j = 0; j < n; ++j) {
    const Distances d = Distances{} + distance[j];
    for (std::size_t b = 0; b < Blocks; ++b) smaller[b] += (Distances)((d < others[b]) & one);
  }
  std::uint64_t taken = 0;
  for (std::size_t b = 0; b < Blocks; ++b) {
    for (std::size_t k = 0; k < kWidth && b * kWidth + k < n; ++k) {
      const auto count = static_cast<std::int64_t>(smaller[b][k]);
      place[b * kWidth + k] = count;
      taken |= std::uint64_t{1} << count;
    }
  }
  return taken == (std::uint64_t{1} << n) - 1;
}

template <typename Distances>
DTM_LOOP_INLINE bool PlacesOf(const double* distance, std::size_t n, std::int64_t* place) {
  constexpr std::size_t kWidth = sizeof(Distances) / sizeof(double);
  constexpr std::size_t kBlocks = kLiteralLimit / kWidth;
  static_assert(kLiteralLimit % kWidth == 0);
  // The number of vectors fixed for each case, so that the list and the
  // counts are registers rather than arrays in memory.
  switch ((n + kWidth - 1) / kWidth) {
#define DTM_PLACES_CASE(k) \
  case k:                  \
    if constexpr (k <= kBlocks) return PlacesIn<Distances, k>(distance, n, place); \
    break;
    DTM_PLACES_CASE(1)
    DTM_PLACES_CASE(2)
    DTM_PLACES_CASE(3)
    DTM_PLACES_CASE(4)
    DTM_PLACES_CASE(5)
    DTM_PLACES_CASE(6)
    DTM_PLACES_CASE(7)
    DTM_PLACES_CASE(8)
    DTM_PLACES_CASE(9)
    DTM_PLACES_CASE(10)
    DTM_PLACES_CASE(11)
    DTM_PLACES_CASE(12)
    DTM_PLACES_CASE(13)
    DTM_PLACES_CASE(14)
    DTM_PLACES_CASE(15)
    DTM_PLACES_CASE(16)
#undef DTM_PLACES_CASE
  }
  return false;
}

// Two doubles at a time: the baseline processor's registers.
using NarrowDistances = double __attribute__((vector_size(16)));
// Four at a time, in the functions compiled for a processor with the fused
// multiply-add and so with AVX (FusedProducts.h).
using WideDistances = double __attribute__((vector_size(32)));

bool ShortListPlaces(std::span<const Neighbour> list, std::int64_t* place) {
  double distance[kLiteralLimit];
  for (std::size_t i = 0; i < list.size(); ++i) distance[i] = list[i].Distance;
  return PlacesOf<NarrowDistances>(distance, list.size(), place);
}

DTM_FUSED_TARGET bool WidePlaces(const double* distance, std::size_t n, std::int64_t* place) {
  return PlacesOf<WideDistances>(distance, n, place);
}

bool NarrowPlaces(const double* distance, std::size_t n, std::int64_t* place) {
  return PlacesOf<NarrowDistances>(distance, n, place);
}

// Room for the places of the longest short list, padded to whole vectors.
constexpr std::size_t kPlaces = kLiteralLimit + 2;

bool RankDistinctShortList(std::span<Neighbour> list) {
  std::int64_t place[kPlaces];
  if (!ShortListPlaces(list, place)) return false;
  const std::size_t n = list.size();
  // Neighbour is plain data: placed by copying its bytes, into a buffer
  // that needs no initialising first.
  alignas(Neighbour) unsigned char ranked[kLiteralLimit * sizeof(Neighbour)];
  for (std::size_t i = 0; i < n; ++i)
    std::memcpy(ranked + static_cast<std::size_t>(place[i]) * sizeof(Neighbour), &list[i], sizeof(Neighbour));
  std::memcpy(list.data(), ranked, n * sizeof(Neighbour));
  return true;
}

}  // namespace

void RankOrder(std::span<Neighbour> list, std::vector<std::uint32_t>& order) {
  const std::size_t n = list.size();
  order.resize(n);
  std::int64_t place[kPlaces];
  if (n > 1 && n <= kLiteralLimit && ShortListPlaces(list, place)) {
    for (std::size_t i = 0; i < n; ++i) order[static_cast<std::size_t>(place[i])] = static_cast<std::uint32_t>(i);
    return;
  }
  RankNeighbours(list);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
}

bool RankDistinct(std::span<const double> distance, std::uint32_t* order, Products products) {
  const std::size_t n = distance.size();
  static_assert(kDistinctRankLimit == kLiteralLimit);
  if (n > kDistinctRankLimit) return false;
  if (n <= 1) {
    // Any sort leaves one entry where it is.
    if (n == 1) order[0] = 0;
    return true;
  }
  std::int64_t place[kPlaces];
  const bool distinct = products == Products::Fused ? WidePlaces(distance.data(), n, place)
                                                    : NarrowPlaces(distance.data(), n, place);
  if (!distinct) return false;
  for (std::size_t i = 0; i < n; ++i) order[static_cast<std::size_t>(place[i])] = static_cast<std::uint32_t>(i);
  return true;
}

void RankNeighbours(std::span<Neighbour> list) {
  const std::size_t n = list.size();
  if (n <= kLiteralLimit) {
    if (n > 1 && !RankDistinctShortList(list)) RankNeighboursLiteral(list);
    return;
  }
  // A distance that is not a number compares false both ways, so the
  // exchange sort's order is not a sorted order at all; only the exchange
  // sort itself gives it. Measured distances are never NaN.
  for (const Neighbour& entry : list) {
    if (std::isnan(entry.Distance)) {
      RankNeighboursLiteral(list);
      return;
    }
  }
  // 32-bit indices while sums of two of them cannot overflow.
  if (n <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    RankFast<std::uint32_t>(list);
  } else {
    RankFast<std::size_t>(list);
  }
}

}  // namespace dtm
