#include "base/ExactPower.h"

#include <cstddef>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define DTM_POWER_VECTORS 1
#else
#define DTM_POWER_VECTORS 0
#endif

#include "base/FusedProducts.h"
#include "base/Power.h"

// Why the fast paths in ExactPower.h return exactly what pow returns.
//
// What we rely on. glibc's pow (the implementation in use since glibc 2.28;
// this machine has glibc 2.36) states its error in its source
// (sysdeps/ieee754/dbl-64/e_pow.c), in round-to-nearest, as
//     ulperr_exp + |y log x| * relerr_log * 2^53  ULP,
// with ulperr_exp = 0.509 ULP and relerr_log = 1.3 * 2^-68 (0.511 ULP and
// 1.5 * 2^-68 in the build without fused multiply-add), and states the worst
// case over all finite results as 0.54 ULP (|y log x| <= 1024 ln 2). Taking
// the larger constants of the two builds, whichever one the library picks at
// run time:
//     B = 0.511 + 1024 ln 2 * 1.5 * 2^-15 = 0.5435 ULP   for every input.
// Here the ULP is that of the true result t; for t strictly inside a binade
// [2^e, 2^(e+1)) every usual definition gives u = 2^(e-52). The program
// never changes the rounding mode, so round-to-nearest holds throughout.
//
// The rule. Let c be a double and t = c + r the true result, where r is
// known to within delta u, u = ulp(c): the code has r' with |r - r'| <=
// delta u. Let c be normal and not a power of two, and |r'| <= T u, so
// |r| <= (T + delta) u with T + delta < 1/2. Then t lies strictly inside c's
// binade (c is at least u from both of its ends), so ulp(t) = u, and every
// double other than c is at least u - |r| >= (1 - T - delta) u from t. pow's
// result lies within B u of t; if T + delta + B < 1, the only double there
// is c. We take T = 29/64 = 0.453125 (exact in binary, so the bound T * u is
// computed without rounding). With delta <= 2^-47 for every power below,
// T + delta + B = 0.99663 < 1 for the bound above (the header checks this
// sum at compile time); and as every result here has |x|^k in
// [2^-768, 2^768], so |y log x| <= 768 ln 2, the same model gives in fact
// B <= 0.5354, T + delta + B < 0.989. About 29/32 of inputs with a random
// rounding error pass, the rest fall back.
//
// The residuals. Write u for 2^-53 from here on (half an ulp relative to the
// value, at most). Each rounded operation gives fl(y) = y (1 + e) + z with
// |e| <= u and |z| <= 2^-1075, z nonzero only where the result is
// subnormal. The fast path for x^k takes |x|^k in [2^-768, 2^768] (|x| in
// [2^-128, 2^128) up to k = 6, in [2^-96, 2^96) for 7 and 8), and as
// rounding is monotonic every leading part below lies in [2^-768, 2^768]
// too. So in every product a * b of leading parts the exponents add up to
// at least -770, far above the -969 where the error of a product can stop
// being a double, and nothing comes near overflow, the splitting constant's
// product included: a * b = P + E exactly, by fused multiply-add
// (Products::Fused) or by Dekker's product (Products::Split: Veltkamp's
// split, exact in round-to-nearest without overflow or underflow), the same
// P and E either way, with |E| <= u |P|.
//
// x^m is carried as (h, l) with |l| <= L_m |h| and |h + l - x^m| <= D_m |h|.
// - x^2: s = x * x rounded and t = x^2 - s exactly: L_2 = u, D_2 = 0; the
//   square is decided on (s, t) directly, r' = r = t.
// - (h, l) squared: h^2 = P + E; the tail is fl(E + fl(2 h l)), or one
//   rounding where a compiler fuses it (2 h is exact). With C = 2 h l, the
//   tail is E + C + q, |q| <= u |E| + u (2 + u) |C| + 3 * 2^-1075, and the
//   last term is below 2^-300 |P| as |P| >= 2^-768. From
//   (h + l - d)^2 = h^2 + 2 h l + l^2 - 2 d (h + l) + d^2 (|d| <= D_m |h|)
//   and h^2 <= (1 + u) |P|:
//     L_2m = u + 2 L_m (1 + u) + Q,
//     D_2m = Q + (1 + u) (L_m^2 + 2 D_m (1 + L_m) + D_m^2),
//     Q = u^2 + 2 u (2 + u) (1 + u) L_m + 2^-300   (q <= Q |P|).
//   l^2 is the one term left out; it sits in D_2m.
// - (h, l) times x: h x = P + E; the tail is fl(E + fl(l x)), or one
//   rounding. (h + l - d) x = P + E + l x - d x, so
//     L_m+1 = u + L_m (1 + u) + Q,   D_m+1 = Q + D_m (1 + u),
//     Q = u^2 + u (2 + u) (1 + u) L_m + 2^-300.
// - The powers are built as x^3 = x^2 x, x^4 = (x^2)^2, x^5 = x^4 x,
//   x^6 = (x^3)^2, x^7 = x^6 x, x^8 = (x^4)^2. To first order the
//   recurrences read L_2m = u + 2 L_m, D_2m = u^2 + 4 u L_m + L_m^2 + 2 D_m,
//   L_m+1 = u + L_m, D_m+1 = u^2 + 2 u L_m + D_m, which give the whole
//   numbers below by hand; the other terms each carry a further factor u
//   (or are the 2^-300), and evaluated in exact rational arithmetic they add
//   less than 2^-40 of u, or of u^2:
//     k          3    4    5    6    7    8
//     L_k / u    2    3    4    5    6    7     (each + 2^-40)
//     D_k / u^2  3    6   13   19   30   34     (each + 2^-40)
// - The answer: (P, l) for x^k has the tail several ulps of P at most
//   (P is the product of rounded parts, so it can be a neighbour of the
//   double nearest to x^k). c = fl(P + l) and r' = l - (c - P), exact by
//   Fast2Sum as |l| < |P|: P + l = c + r', so x^k - c = r' - d with
//   |d| <= D_k |P|. |c| >= (1 - L_k)(1 - u) |P| and ulp(c) > u |c| for c
//   normal, so |d| < D_k / (u (1 - L_k)(1 - u)) ulp(c) = delta_k ulp(c):
//     delta_k <= (d_k + 2^-40) 2^-53   (d_k the table's D_k / u^2),
//   3 * 2^-53 for x^3 up to 34 * 2^-53 < 2^-47 for x^8.
//   Deciding on |r'| <= T ulp(c) then proves c is pow's result.
// - x^1: the true result is x itself, r = 0.
// - x^0: no bound needed: pow(x, +-0) is 1 for every x that is not a NaN
//   (C, Annex F), and glibc turns a signalling NaN into a NaN there, so NaNs
//   fall back.
// A negative x changes nothing: the bound holds for pow(-x, k) as for any
// input, and every bound above is on magnitudes.
//
// Why each fallback: zero, subnormals, infinities, NaNs and |x| outside
// the ranges above are where the error terms could stop being exact, where
// results overflow or become subnormal (an ulp there is no longer relative
// to the result, and pow takes its special-case paths) or where pow has
// special cases of its own; a result that is a
// power of two has an ulp below it half the size of the ulp above, so the
// rule does not apply; a residual beyond T u leaves two candidates that only
// pow can choose between; and every other exponent (negative ones, fractions,
// whole numbers beyond 8) has no proof here.
//
// Speed: the grid's loops compile these checks inline. Without the FMA
// instruction at the baseline target std::fma would be a library call, so
// code compiled for that target takes Dekker's product, exact too; the
// loops have a second copy compiled for the instruction, which the
// processors that have it run (FusedProducts.h).

namespace dtm {

// The exponent reaches GeneralPower as an argument, never as a constant the
// compiler could turn into a multiplication.
double SquareByPow(double x) noexcept { return GeneralPower(x, 2.0); }

double WeightByPow(double d, double exponent) noexcept { return GeneralPower(d, exponent); }

namespace {

template <Products P>
DTM_LOOP_INLINE void SquaresWith(std::span<const double> x, std::span<double> out) {
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = ExactSquare<P>(x[i]);
}

// The rule fixed for the whole loop, so that its switch is decided once.
template <Products P, PowerPath Path>
DTM_LOOP_INLINE void WeightsAlong(double exponent, std::span<const double> d, std::span<double> out) {
  const PowerRule rule{Path, exponent};
  for (std::size_t i = 0; i < d.size(); ++i) out[i] = Weight<P>(rule, d[i]);
}

template <Products P>
DTM_LOOP_INLINE void WeightsWith(const PowerRule& rule, std::span<const double> d, std::span<double> out) {
  const double e = rule.Exponent;
  switch (rule.Path) {
    case PowerPath::Zero: return WeightsAlong<P, PowerPath::Zero>(e, d, out);
    case PowerPath::One: return WeightsAlong<P, PowerPath::One>(e, d, out);
    case PowerPath::Square: return WeightsAlong<P, PowerPath::Square>(e, d, out);
    case PowerPath::Cube: return WeightsAlong<P, PowerPath::Cube>(e, d, out);
    case PowerPath::Fourth: return WeightsAlong<P, PowerPath::Fourth>(e, d, out);
    case PowerPath::Fifth: return WeightsAlong<P, PowerPath::Fifth>(e, d, out);
    case PowerPath::Sixth: return WeightsAlong<P, PowerPath::Sixth>(e, d, out);
    case PowerPath::Seventh: return WeightsAlong<P, PowerPath::Seventh>(e, d, out);
    case PowerPath::Eighth: return WeightsAlong<P, PowerPath::Eighth>(e, d, out);
    case PowerPath::General: break;
  }
  for (std::size_t i = 0; i < d.size(); ++i) out[i] = WeightByPow(d[i], e);
}

// exact_power::Square<Products::Fused> four inputs at a time: the same
// product and the same error (a * b - c in one rounding is fma(a, b, -c)),
// and the same decision, its tests on the bits written as comparisons of
// doubles: InRange<2> is 2^-128 <= |x| < 2^128, false for a NaN as the
// comparisons are; Decides's fraction is not 0 exactly where |value|
// differs from its binade, value being normal there. So the same bits as
// ExactSquare<Products::Fused>, and pow for the inputs it leaves
// undecided.
DTM_FUSED_TARGET void SquaresFused(std::span<const double> x, std::span<double> out) {
  std::size_t i = 0;
#if DTM_POWER_VECTORS
  if constexpr (exact_power::kEnabled) {
    const __m256d magnitudeBits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const __m256d exponentBits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7ff0000000000000LL));
    const __m256d lowest = _mm256_set1_pd(exact_power::kLowest);
    const __m256d beyond = _mm256_set1_pd(exact_power::kBeyond);
    const __m256d threshold = _mm256_set1_pd(0x1.dp-54);  // Decides' 29/64 of an ulp
    for (; i + 4 <= x.size(); i += 4) {
      const __m256d v = _mm256_loadu_pd(x.data() + i);
      const __m256d magnitude = _mm256_and_pd(v, magnitudeBits);
      const __m256d inRange = _mm256_and_pd(_mm256_cmp_pd(magnitude, lowest, _CMP_GE_OQ),
                                            _mm256_cmp_pd(magnitude, beyond, _CMP_LT_OQ));
      const __m256d square = _mm256_mul_pd(v, v);
      const __m256d error = _mm256_fmsub_pd(v, v, square);
      const __m256d binade = _mm256_and_pd(square, exponentBits);
      const __m256d notPowerOfTwo = _mm256_cmp_pd(_mm256_and_pd(square, magnitudeBits), binade, _CMP_NEQ_OQ);
      const __m256d small = _mm256_cmp_pd(_mm256_and_pd(error, magnitudeBits), _mm256_mul_pd(binade, threshold),
                                          _CMP_LE_OQ);
      const int decided = _mm256_movemask_pd(_mm256_and_pd(inRange, _mm256_and_pd(notPowerOfTwo, small)));
      if (decided == 0xF) {
        _mm256_storeu_pd(out.data() + i, square);
        continue;
      }
      // The inputs from the register: out may be x itself.
      alignas(32) double input[4], result[4];
      _mm256_store_pd(input, v);
      _mm256_store_pd(result, square);
      for (int k = 0; k < 4; ++k)
        if (!(decided & (1 << k))) result[k] = SquareByPow(input[k]);
      _mm256_storeu_pd(out.data() + i, _mm256_load_pd(result));
    }
  }
#endif
  for (; i < x.size(); ++i) out[i] = ExactSquare<Products::Fused>(x[i]);
}

DTM_FUSED_TARGET void WeightsFused(const PowerRule& rule, std::span<const double> d, std::span<double> out) {
  // x^2 is the square, with the same fallback: pow(d, 2), as the rule's
  // exponent is 2.
  if (rule.Path == PowerPath::Square && rule.Exponent == 2) SquaresFused(d, out);
  else WeightsWith<Products::Fused>(rule, d, out);
}

}  // namespace

void ExactSquares(Products products, std::span<const double> x, std::span<double> out) noexcept {
  if (products == Products::Split) SquaresWith<Products::Split>(x, out);
  else if (ProcessorHasFma()) SquaresFused(x, out);
  else SquaresWith<Products::Fused>(x, out);
}

void Weights(Products products, const PowerRule& rule, std::span<const double> d, std::span<double> out) noexcept {
  if (products == Products::Split) WeightsWith<Products::Split>(rule, d, out);
  else if (ProcessorHasFma()) WeightsFused(rule, d, out);
  else WeightsWith<Products::Fused>(rule, d, out);
}

}  // namespace dtm
