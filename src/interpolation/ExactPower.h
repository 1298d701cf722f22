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

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace dtm {

// GeneralPower(x, 2.0) for every x.
inline double ExactSquare(double x) noexcept;
// GeneralPower(d, p) for every d and p: fast for p = 0, 1, 2 and 3.
inline double ExactWeight(double d, double p) noexcept;

// Whether ExactSquare(x) answers without pow.
inline bool ExactSquareIsFast(double x) noexcept;

// The way a run's exponent is raised, chosen once per run rather than per
// weight.
enum class PowerPath : unsigned char { Zero, One, Square, Cube, General };

struct PowerRule {
  PowerPath Path;
  double Exponent;
};

inline PowerRule RuleFor(double exponent) noexcept;
// GeneralPower(d, rule.Exponent), bit for bit.
inline double Weight(const PowerRule& rule, double d) noexcept;
// Whether Weight(rule, d) answers without pow.
inline bool WeightIsFast(const PowerRule& rule, double d) noexcept;

// The out-of-line fallbacks: GeneralPower itself. noexcept matters to the
// callers' loops: with a call that might throw, GCC keeps a running sum in
// memory across iterations, and the store and reload cost more than the
// fast path itself.
double SquareByPow(double x) noexcept;
double WeightByPow(double d, double exponent) noexcept;

namespace exact_power {

// The proof needs every double operation rounded once to double; on a
// target that evaluates in wider precision the fast paths stay off.
inline constexpr bool kEnabled = FLT_EVAL_METHOD == 0;

// The fast paths take |x| in [2^-128, 2^128): every rounding error below is
// then a normal double, nothing overflows, and pow's error model is at its
// tightest. Distances lie far inside.
inline constexpr double kLowest = 0x1p-128;
inline constexpr double kBeyond = 0x1p128;

inline bool InRange(double x) {
  const double a = std::fabs(x);
  return a >= kLowest && a < kBeyond;  // false for 0, subnormals, inf, NaN
}

// a * b == Value + Error exactly (inside the range above).
struct Product {
  double Value;
  double Error;
};

#if defined(__FP_FAST_FMA)
// Hardware fused multiply-add: the error of a product in one exact step.
inline Product TwoProduct(double a, double b) {
  const double value = a * b;
  return {value, std::fma(a, b, -value)};
}
#else
// No fused multiply-add instruction (the baseline x86-64 target), where
// std::fma would be a library call: Dekker's product with Veltkamp's
// splitting, exact in round-to-nearest when nothing overflows or underflows.
// With no fused instruction the compiler cannot contract these operations.
struct Halves {
  double High;  // the 26 leading bits
  double Low;   // the rest, exactly
};

inline Halves Split(double a) {
  const double scaled = 134217729.0 * a;  // 2^27 + 1
  const double high = scaled - (scaled - a);
  return {high, a - high};
}

inline Product TwoProduct(double a, double b) {
  const double value = a * b;
  const Halves x = Split(a);
  const Halves y = Split(b);
  const double error =
      ((x.High * y.High - value) + x.High * y.Low + x.Low * y.High) + x.Low * y.Low;
  return {value, error};
}
#endif

// Whether pow must return `value` when the true result is value + residual
// (the residual known to within 2^-50 of an ulp of value): value is a normal
// double that is not a power of two, and |residual| <= 29/64 of its ulp.
inline bool Decides(double value, double residual) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const std::uint64_t fraction = bits & 0x000fffffffffffffULL;
  // 2^e for value in [2^e, 2^(e+1)); times 29 * 2^-58 it is 29/64 of the
  // ulp 2^(e-52), exactly.
  const double binade = std::bit_cast<double>(bits & 0x7ff0000000000000ULL);
  return fraction != 0 && std::fabs(residual) <= binade * 0x1.dp-54;
}

// An answer and whether it is proven to be pow's.
struct Attempt {
  double Value;
  bool Proven;
};

inline Attempt Square(double x) {
  if (!kEnabled || !InRange(x)) return {0, false};
  const Product square = TwoProduct(x, x);
  return {square.Value, Decides(square.Value, square.Error)};
}

inline Attempt Cube(double x) {
  if (!kEnabled || !InRange(x)) return {0, false};
  const Product square = TwoProduct(x, x);           // x^2 = s + t exactly
  const Product head = TwoProduct(square.Value, x);  // s x = c + f exactly
  // x^3 - c = f + t x; t x is rounded here, a negligible error (see the .cpp).
  const double residual = head.Error + square.Error * x;
  // s was already rounded, so c can be a neighbour of the double nearest to
  // x^3 (|residual| up to 1.5 ulp): step to c + residual rounded, and keep
  // what is left exactly (|residual| is far below |c|).
  const double nearest = head.Value + residual;
  const double rest = residual - (nearest - head.Value);
  return {nearest, Decides(nearest, rest)};
}

inline Attempt Identity(double x) {
  // x^1 is x itself: exact, so pow returns it unless x sits at a binade edge.
  if (!kEnabled || !InRange(x)) return {0, false};
  return {x, Decides(x, 0.0)};
}

inline Attempt Unit(double x) {
  // x^0 is 1 for every x but a NaN (the library turns a signalling NaN into
  // a quiet one).
  return {1.0, !std::isnan(x)};
}

inline Attempt Try(const PowerRule& rule, double d) {
  switch (rule.Path) {
    case PowerPath::Zero: return Unit(d);
    case PowerPath::One: return Identity(d);
    case PowerPath::Square: return Square(d);
    case PowerPath::Cube: return Cube(d);
    case PowerPath::General: break;
  }
  return {0, false};
}

}  // namespace exact_power

inline bool ExactSquareIsFast(double x) noexcept { return exact_power::Square(x).Proven; }

inline double ExactSquare(double x) noexcept {
  const exact_power::Attempt a = exact_power::Square(x);
  return a.Proven ? a.Value : SquareByPow(x);
}

inline PowerRule RuleFor(double exponent) noexcept {
  // -0.0 == 0.0: x^-0 is 1 as well.
  if (exponent == 0) return {PowerPath::Zero, exponent};
  if (exponent == 1) return {PowerPath::One, exponent};
  if (exponent == 2) return {PowerPath::Square, exponent};
  if (exponent == 3) return {PowerPath::Cube, exponent};
  return {PowerPath::General, exponent};
}

inline bool WeightIsFast(const PowerRule& rule, double d) noexcept {
  return exact_power::Try(rule, d).Proven;
}

inline double Weight(const PowerRule& rule, double d) noexcept {
  const exact_power::Attempt a = exact_power::Try(rule, d);
  return a.Proven ? a.Value : WeightByPow(d, rule.Exponent);
}

inline double ExactWeight(double d, double p) noexcept { return Weight(RuleFor(p), d); }

}  // namespace dtm
