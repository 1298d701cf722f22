#pragma once
// The order inverse-distance weighting sums a node's points in: nearest
// first, points at equal distance as the exchange sort leaves them, since
// the sums in that order are what the DTM values are.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dtm {

struct Neighbour;
enum class Products : unsigned char;

// The longest list RankDistinct ranks.
inline constexpr std::size_t kDistinctRankLimit = 32;

// Orders the entries exactly as the exchange sort does (passes 1 .. n-1,
// exchange on greater-than-or-equal, no early stop), so points at equal
// distance end in the same order; without its quadratic cost.
void RankNeighbours(std::span<Neighbour> list);

// The same order without moving the entries where it can: on return, the
// k-th ranked entry is list[order[k]]. A short list of distinct distances
// (the usual node) only gets its order; any other list is ranked in place
// by RankNeighbours, and order is then 0, 1, 2, ...
void RankOrder(std::span<Neighbour> list, std::vector<std::uint32_t>& order);

// The order of a short list of distances, when they are all different:
// order[k] becomes the index of the k-th entry of the exchange sort's
// order, which for distinct distances is the ascending one. False, with
// order[0 .. n-1] left undefined, for a list longer than
// kDistinctRankLimit, or of two entries or more with two equal distances or
// one that is not a number: their order is RankNeighbours'. With the fused kind of products the
// counting runs four distances at a time, on the processor's AVX registers
// (which every processor with the instruction has); the order is the same.
bool RankDistinct(std::span<const double> distance, std::uint32_t* order, Products products);

// The exchange sort itself, step by step. Used for small lists, where it is
// fastest, and by the tests as the reference.
void RankNeighboursLiteral(std::span<Neighbour> list);


}  // namespace dtm
