#include "interpolation/ExactPower.h"

#include "interpolation/Power.h"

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
// The rule. Let c be a double and t = c + r the true result, with c normal,
// not a power of two, |r| <= T u where u = ulp(c) and T < 1/2. Then t lies
// strictly inside c's binade (c is at least u from both of its ends), so
// ulp(t) = u, and every double other than c is at least u - |r| >= (1 - T) u
// from t. pow's result lies within B u of t; if T + B < 1, the only double
// there is c. We take T = 29/64 = 0.453125 (exact in binary, so the bound
// T * u is computed without rounding): T + B = 0.9966 < 1 for the bound above,
// and within our range (|x| in [2^-128, 2^128), so |y log x| <= 3 * 128 ln 2)
// the same model gives B <= 0.5232, T + B < 0.977. About 29/32 of inputs
// with a random rounding error pass, the rest fall back.
//
// The residuals, for x in that range (everything below is then a normal
// double: x^3 >= 2^-384, its rounding errors >= 2^-490, and nothing comes
// near overflow, the splitting constant's product included):
// - x^2: s = x * x rounded and t = x^2 - s exactly, by fused multiply-add
//   where the hardware has it, else by Dekker's product (Veltkamp's split,
//   exact in round-to-nearest without overflow or underflow). r = t, exactly.
// - x^3: x^2 = s + t as above; s x = c + f exactly by the same product; so
//   x^3 - c = f + t x. The code computes q = fl(f + fl(t x)), or with one
//   rounding where a compiler fuses it. |t| <= ulp(s)/2 <= 2^-53 s, so
//   |t x| <= 2^-53 (1 + 2^-53) |c| < 1.01 u, and |f| <= u/2; each rounding
//   is off by at most 2^-53 of its result (at most 1.51 u), so q is within
//   2^-51 u of the true x^3 - c. As s was rounded, c itself may be a
//   neighbour of the nearest double, so the answer is c' = fl(c + q) with
//   q' = q - (c' - c), exact by Fast2Sum (|q| is far below |c|): x^3 - c'
//   differs from q' by what x^3 - c differs from q, and ulp(c) <= 2 ulp(c'),
//   so by at most 2^-50 ulp(c'). Deciding on |q'| <= T ulp(c') leaves
//   |x^3 - c'| <= (T + 2^-50) ulp(c'), and T + 2^-50 + B < 1 still.
// - x^1: the true result is x itself, r = 0.
// - x^0: no bound needed: pow(x, +-0) is 1 for every x that is not a NaN
//   (C, Annex F), and glibc turns a signalling NaN into a NaN there, so NaNs
//   fall back.
// A negative x changes nothing: the bound holds for pow(-x, 2) and
// pow(-x, 3) as for any input, and the residuals are computed the same way.
//
// Why each fallback: zero, subnormals, infinities, NaNs and |x| outside
// [2^-128, 2^128) are where the error terms could stop being exact, where
// results overflow or become subnormal (an ulp there is no longer relative
// to the result, and pow takes its special-case paths) or where pow has
// special cases of its own; a result that is a
// power of two has an ulp below it half the size of the ulp above, so the
// rule does not apply; a residual beyond T u leaves two candidates that only
// pow can choose between; and every other exponent has no proof here.
//
// Speed: the grid's loops compile these checks inline. Without the FMA
// instruction at the baseline target std::fma would be a library call, so
// the header uses Dekker's product there, exact too.

namespace dtm {

// The exponent reaches GeneralPower as an argument, never as a constant the
// compiler could turn into a multiplication.
double SquareByPow(double x) noexcept { return GeneralPower(x, 2.0); }

double WeightByPow(double d, double exponent) noexcept { return GeneralPower(d, exponent); }

}  // namespace dtm
