#pragma once
// Squares and weights that are bit for bit what the general power function
// returns, for every input, but without calling it for most inputs.
//
// The DTM file is defined by the library pow's results, and pow(x, 2) is not
// always x * x (the library is not correctly rounded). These functions
// compute the rounded product together with its exact rounding error and
// answer without pow only when that error proves that pow can return nothing
// else; every other input goes to GeneralPower. ExactPower.cpp holds the
// proof and the fallbacks.
//
// The checks are inline so that the grid's loops in other files inline them;
// only the fallbacks are out of line.
//
// Every function here comes in two kinds, one for each way of taking an
// exact product (Products below). They give the same bits: the proof holds
// for both. The grid's loops take the processor's fused multiply-add where
// it has one (FusedProducts.h); every other caller gets the build target's.

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <span>

// The grid's loops need all of this inline, however large the switch over
// the exponents grows: a call per weight keeps the loops' running sums in
// memory across it, and costs more than most fast paths save. GCC stopped
// inlining Weight into the grid's loops by its own measure once the switch
// held the powers up to 8.
#if defined(__GNUC__)
#define DTM_ALWAYS_INLINE [[gnu::always_inline]]
#else
#define DTM_ALWAYS_INLINE
#endif

namespace dtm {

// How an exact product a * b = value + error is taken. Both ways give the
// same two doubles, the rounded product and its exact error.
enum class Products : unsigned char {
  // Dekker's product with Veltkamp's splitting: some 15 plain operations,
  // on any processor.
  Split,
  // std::fma: one instruction in code compiled for a processor that has it
  // (a build whose target has it, or a function marked DTM_FUSED_TARGET,
  // FusedProducts.h); anywhere else a call to the library's fma, as exact
  // but far slower.
  Fused,
};

// The kind a caller gets when it does not choose: the build target's
// instruction where it has one.
#if defined(__FP_FAST_FMA)
inline constexpr Products kBuildProducts = Products::Fused;
#else
inline constexpr Products kBuildProducts = Products::Split;
#endif

// GeneralPower(x, 2.0) for every x.
template <Products P = kBuildProducts>
inline double ExactSquare(double x) noexcept;
// GeneralPower(d, p) for every d and p: fast for the whole numbers p = 0 to 8.
template <Products P = kBuildProducts>
inline double ExactWeight(double d, double p) noexcept;

// Whether ExactSquare(x) answers without pow.
template <Products P = kBuildProducts>
inline bool ExactSquareIsFast(double x) noexcept;

// The way a run's exponent is raised, chosen once per run rather than per
// weight.
enum class PowerPath : unsigned char {
  Zero, One, Square, Cube, Fourth, Fifth, Sixth, Seventh, Eighth, General
};

struct PowerRule {
  PowerPath Path;
  double Exponent;
};

inline PowerRule RuleFor(double exponent) noexcept;
// GeneralPower(d, rule.Exponent), bit for bit.
template <Products P = kBuildProducts>
inline double Weight(const PowerRule& rule, double d) noexcept;
// Whether Weight(rule, d) answers without pow.
template <Products P = kBuildProducts>
inline bool WeightIsFast(const PowerRule& rule, double d) noexcept;

// The out-of-line fallbacks: GeneralPower itself. noexcept matters to the
// callers' loops: with a call that might throw, GCC keeps a running sum in
// memory across iterations, and the store and reload cost more than the
// fast path itself.
double SquareByPow(double x) noexcept;
double WeightByPow(double d, double exponent) noexcept;

// out[i] = ExactSquare<products>(x[i]) and Weight<products>(rule, d[i]), out
// as long as the input, compiled as the grid's loops are (FusedProducts.h):
// the fused kind takes the instruction where the processor has it, the
// library's fma elsewhere, and there decides squares four at a time. The
// grid's estimate takes its weights a node at a time from here; the tests
// and bench/PowerCheck check both kinds against pow on one machine.
void ExactSquares(Products products, std::span<const double> x, std::span<double> out) noexcept;
void Weights(Products products, const PowerRule& rule, std::span<const double> d, std::span<double> out) noexcept;

namespace exact_power {

// The proof needs every double operation rounded once to double; on a
// target that evaluates in wider precision the fast paths stay off.
inline constexpr bool kEnabled = FLT_EVAL_METHOD == 0;

// The fast path for x^k takes |x| with |x|^k inside [2^-768, 2^768]:
// |x| in [2^-128, 2^128) up to k = 6, in [2^-96, 2^96) for k = 7 and 8.
// Every product of the leading parts is then a normal double far from
// overflow, with an exact error, and the result is normal. Distances, and
// their ratios, lie far inside.
inline constexpr double kLowest = 0x1p-128;
inline constexpr double kBeyond = 0x1p128;
inline constexpr double kLowestHigh = 0x1p-96;
inline constexpr double kBeyondHigh = 0x1p96;

template <int K>
DTM_ALWAYS_INLINE inline bool InRange(double x) {
  static_assert(K >= 1 && K <= 8);
  // Doubles of one sign are ordered as their bits, so one unsigned
  // comparison of |x|'s bits does: below the range it wraps round to a
  // large number. False for 0, subnormals, inf and NaN.
  const std::uint64_t lowest = std::bit_cast<std::uint64_t>(K <= 6 ? kLowest : kLowestHigh);
  const std::uint64_t beyond = std::bit_cast<std::uint64_t>(K <= 6 ? kBeyond : kBeyondHigh);
  const std::uint64_t magnitude = std::bit_cast<std::uint64_t>(x) & 0x7fffffffffffffffULL;
  return magnitude - lowest < beyond - lowest;
}

// a * b == Value + Error exactly (inside the range above).
struct Product {
  double Value;
  double Error;
};

// Dekker's product splits each factor in two halves whose products are all
// exact.
struct Halves {
  double High;  // the 26 leading bits
  double Low;   // the rest, exactly
};

// Veltkamp's splitting.
DTM_ALWAYS_INLINE inline Halves Split(double a) {
  const double scaled = 134217729.0 * a;  // 2^27 + 1
  const double high = scaled - (scaled - a);
  return {high, a - high};
}

template <Products P>
DTM_ALWAYS_INLINE inline Product TwoProduct(double a, double b) {
  const double value = a * b;
  if constexpr (P == Products::Fused) {
    // The error of a product in one exact step.
    return {value, std::fma(a, b, -value)};
  } else {
    // Exact in round-to-nearest when nothing overflows or underflows, and
    // only as written: where the target has a fused multiply-add, the
    // engine's -ffp-contract=off (CMakeLists.txt) keeps the compiler from
    // fusing these operations.
    const Halves x = Split(a);
    const Halves y = Split(b);
    const double error =
        ((x.High * y.High - value) + x.High * y.Low + x.Low * y.High) + x.Low * y.Low;
    return {value, error};
  }
}

// The margins of the rule in ExactPower.cpp, in ulps of the result: the
// threshold below, pow's worst error, and the worst error of the computed
// residual (the bound for x^8, the largest of all the powers here).
inline constexpr double kThreshold = 29.0 / 64;
inline constexpr double kPowError = 0.5435;
inline constexpr double kResidualError = 0x1p-47;
static_assert(kThreshold + kPowError + kResidualError < 1, "pow's result would not be the only candidate");

// Whether pow must return `value` when the true result is value + residual
// (the residual known to within kResidualError of an ulp of value): value is
// a normal double that is not a power of two, and |residual| <= 29/64 of its
// ulp.
DTM_ALWAYS_INLINE inline bool Decides(double value, double residual) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const std::uint64_t fraction = bits & 0x000fffffffffffffULL;
  // 2^e for value in [2^e, 2^(e+1)); times 29 * 2^-58 it is 29/64 of the
  // ulp 2^(e-52), exactly.
  const double binade = std::bit_cast<double>(bits & 0x7ff0000000000000ULL);
  return fraction != 0 && std::fabs(residual) <= binade * 0x1.dp-54;
}
static_assert(0x1.dp-54 * 0x1p52 == kThreshold, "Decides tests the threshold above");

// An answer and whether it is proven to be pow's.
struct Attempt {
  double Value;
  bool Proven;
};

template <Products P = kBuildProducts>
DTM_ALWAYS_INLINE inline Attempt Square(double x) {
  if (!kEnabled || !InRange<2>(x)) return {0, false};
  const Product square = TwoProduct<P>(x, x);
  return {square.Value, Decides(square.Value, square.Error)};
}

// x^k carried as a leading double and a small tail: x^k = Head + Tail up to
// an error far below an ulp of Head, bounded for each k in the .cpp.
struct Expansion {
  double Head;
  double Tail;
};

// (h + l)^2 = h^2 + 2 h l + l^2: h^2 exactly as a product and its error,
// 2 h l rounded, l^2 (below 2^-100 of h^2) left out.
template <Products P>
DTM_ALWAYS_INLINE inline Expansion Squared(const Expansion& a) {
  const Product head = TwoProduct<P>(a.Head, a.Head);
  return {head.Value, head.Error + 2 * a.Head * a.Tail};
}

// (h + l) x = h x + l x: h x exactly as a product and its error, l x rounded.
template <Products P>
DTM_ALWAYS_INLINE inline Expansion TimesBase(const Expansion& a, double x) {
  const Product head = TwoProduct<P>(a.Head, x);
  return {head.Value, head.Error + a.Tail * x};
}

// x^k by squaring and multiplying by x: x^2 exactly, then x^3 = x^2 x,
// x^4 = (x^2)^2, x^5 = x^4 x, x^6 = (x^3)^2, x^7 = x^6 x, x^8 = (x^4)^2.
template <int K, Products P>
DTM_ALWAYS_INLINE inline Expansion Expand(double x) {
  static_assert(K >= 2 && K <= 8);
  if constexpr (K == 2) {
    const Product square = TwoProduct<P>(x, x);
    return {square.Value, square.Error};
  } else if constexpr (K % 2 == 0) {
    return Squared<P>(Expand<K / 2, P>(x));
  } else {
    return TimesBase<P>(Expand<K - 1, P>(x), x);
  }
}

// The tail can be several ulps of the head, since every head but that of
// x^2 was the product of rounded heads: step to head + tail rounded, the
// double nearest to x^k or a neighbour of it, and keep what is left exactly
// (the tail is far below the head, so the two-sum below is exact).
DTM_ALWAYS_INLINE inline Attempt Rounded(const Expansion& a) {
  const double nearest = a.Head + a.Tail;
  const double rest = a.Tail - (nearest - a.Head);
  return {nearest, Decides(nearest, rest)};
}

template <int K, Products P = kBuildProducts>
DTM_ALWAYS_INLINE inline Attempt Power(double x) {
  if (!kEnabled || !InRange<K>(x)) return {0, false};
  return Rounded(Expand<K, P>(x));
}

DTM_ALWAYS_INLINE inline Attempt Identity(double x) {
  // x^1 is x itself: exact, so pow returns it unless x sits at a binade edge.
  if (!kEnabled || !InRange<1>(x)) return {0, false};
  return {x, Decides(x, 0.0)};
}

DTM_ALWAYS_INLINE inline Attempt Unit(double x) {
  // x^0 is 1 for every x but a NaN (the library turns a signalling NaN into
  // a quiet one).
  return {1.0, !std::isnan(x)};
}

template <Products P>
DTM_ALWAYS_INLINE inline Attempt Try(const PowerRule& rule, double d) {
  switch (rule.Path) {
    case PowerPath::Zero: return Unit(d);
    case PowerPath::One: return Identity(d);
    case PowerPath::Square: return Square<P>(d);
    case PowerPath::Cube: return Power<3, P>(d);
    case PowerPath::Fourth: return Power<4, P>(d);
    case PowerPath::Fifth: return Power<5, P>(d);
    case PowerPath::Sixth: return Power<6, P>(d);
    case PowerPath::Seventh: return Power<7, P>(d);
    case PowerPath::Eighth: return Power<8, P>(d);
    case PowerPath::General: break;
  }
  return {0, false};
}

}  // namespace exact_power

template <Products P>
inline bool ExactSquareIsFast(double x) noexcept { return exact_power::Square<P>(x).Proven; }

template <Products P>
DTM_ALWAYS_INLINE inline double ExactSquare(double x) noexcept {
  const exact_power::Attempt a = exact_power::Square<P>(x);
  return a.Proven ? a.Value : SquareByPow(x);
}

inline PowerRule RuleFor(double exponent) noexcept {
  // The whole numbers 0 to 8 however they were written (4, 4.0, 4e0 are the
  // same double); -0.0 == 0.0, and x^-0 is 1 as well. Negative exponents,
  // fractions and NaN are left to pow. Plain comparisons rather than a
  // conversion to int: where ExactWeight picks the rule on every call, they
  // measured faster.
  if (exponent == 0) return {PowerPath::Zero, exponent};
  if (exponent == 1) return {PowerPath::One, exponent};
  if (exponent == 2) return {PowerPath::Square, exponent};
  if (exponent == 3) return {PowerPath::Cube, exponent};
  if (exponent == 4) return {PowerPath::Fourth, exponent};
  if (exponent == 5) return {PowerPath::Fifth, exponent};
  if (exponent == 6) return {PowerPath::Sixth, exponent};
  if (exponent == 7) return {PowerPath::Seventh, exponent};
  if (exponent == 8) return {PowerPath::Eighth, exponent};
  return {PowerPath::General, exponent};
}

template <Products P>
inline bool WeightIsFast(const PowerRule& rule, double d) noexcept {
  return exact_power::Try<P>(rule, d).Proven;
}

template <Products P>
DTM_ALWAYS_INLINE inline double Weight(const PowerRule& rule, double d) noexcept {
  const exact_power::Attempt a = exact_power::Try<P>(rule, d);
  return a.Proven ? a.Value : WeightByPow(d, rule.Exponent);
}

template <Products P>
DTM_ALWAYS_INLINE inline double ExactWeight(double d, double p) noexcept { return Weight<P>(RuleFor(p), d); }

}  // namespace dtm

#undef DTM_ALWAYS_INLINE
