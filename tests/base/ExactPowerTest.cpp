// The squares and weights of ExactPower must be the library pow's very bits
// for every input, the fast paths must carry most ordinary distances, and the
// sample must hold inputs on which a plain product differs from pow, so that
// a fast path that skipped its check would be caught.
#include "base/ExactPower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace dtm::testing {
namespace {

using U128 = unsigned __int128;

// pow with an exponent the compiler cannot see, so that it never becomes a
// multiplication.
double LibraryPow(double x, double y) {
  volatile double exponent = y;
  return std::pow(x, exponent);
}

// Bit for bit, but any NaN matches any NaN.
bool SameResult(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

std::string Hex(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

// The largest j in [0, limit] with f(j) <= target, f increasing.
template <typename F>
std::uint64_t LargestAtMost(F f, U128 target, std::uint64_t limit) {
  std::uint64_t low = 0, high = limit;
  while (low < high) {
    const std::uint64_t mid = low + (high - low + 1) / 2;
    if (f(mid) <= target) low = mid;
    else high = mid - 1;
  }
  return low;
}

// x = k * 2^(e-52) for a 53-bit k, either sign.
double FromMantissa(std::uint64_t k, int e, bool negative) {
  const double x = std::ldexp(static_cast<double>(k), e - 52);
  return negative ? -x : x;
}

// Inputs whose square or cube lies exactly on, or within a tiny fraction of
// an ulp of, a rounding midpoint or the edge of the fast path's band: where
// pow and the rounded product part ways.
void AddAdversarial(std::vector<double>& out, std::mt19937_64& rng) {
  auto below = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
  auto exponent = [&] { return static_cast<int>(below(61)) - 30; };
  auto sign = [&] { return below(2) == 1; };
  const double fractions[] = {0.5, 29.0 / 64, 35.0 / 64};  // of an ulp
  auto target = [&](std::uint64_t n, double fraction, int shift) {
    return (static_cast<U128>(n) << shift) + static_cast<U128>(std::ldexp(fraction, shift));
  };
  for (int i = 0; i < 1500; ++i) {
    for (double fraction : fractions) {
      // k = 2^52 + j: k^2 = 2^104 + 2^53 j + j^2 lies in [2^104, 2^105), its
      // ulp is 2^52, and the part below the ulp is j^2 mod 2^52. With j below
      // 2^36 consecutive j are 2^-15 ulp apart there.
      const std::uint64_t n = below(std::uint64_t{1} << 20);
      const std::uint64_t j = LargestAtMost([](std::uint64_t v) { return static_cast<U128>(v) * v; },
                                            target(n, fraction, 52), std::uint64_t{1} << 51);
      // k = 2^53 - j: k^2 = 2^106 - 2^54 j + j^2, ulp 2^53, part below j^2 mod 2^53.
      const std::uint64_t m = below(std::uint64_t{1} << 20);
      const std::uint64_t h = LargestAtMost([](std::uint64_t v) { return static_cast<U128>(v) * v; },
                                            target(m, fraction, 53), std::uint64_t{1} << 51);
      // k = 2^52 + j: k^3 = 2^156 + 3 2^104 j + 3 2^52 j^2 + j^3 in [2^156, 2^157),
      // ulp 2^104, part below (3 2^52 j^2 + j^3) mod 2^104; j < 2^34 here,
      // consecutive j 2^-15 ulp apart.
      const std::uint64_t c = below(std::uint64_t{1} << 16);
      const std::uint64_t g = LargestAtMost(
          [](std::uint64_t v) { return (static_cast<U128>(3) * v * v << 52) + static_cast<U128>(v) * v * v; },
          target(c, fraction, 104), std::uint64_t{1} << 37);
      for (std::uint64_t step = 0; step < 3; ++step) {
        out.push_back(FromMantissa((std::uint64_t{1} << 52) + j + step, exponent(), sign()));
        out.push_back(FromMantissa((std::uint64_t{1} << 53) - h - step, exponent(), sign()));
        out.push_back(FromMantissa((std::uint64_t{1} << 52) + g + step, exponent(), sign()));
      }
    }
    // Exact midpoints: an odd 27-bit k with k^2 of 54 bits, an odd 18-bit k
    // with k^3 of 54 bits.
    const std::uint64_t square = 94906267 + 2 * below(19000000);  // >= 2^26.5, < 2^27
    const std::uint64_t cube = 208065 + 2 * below(27000);         // >= 2^(53/3), < 2^18
    out.push_back(std::ldexp(static_cast<double>(square), exponent()) * (sign() ? -1 : 1));
    out.push_back(std::ldexp(static_cast<double>(cube), exponent()) * (sign() ? -1 : 1));
  }
}

// Unsigned integers of up to 512 bits in 64-bit limbs, lowest first: room
// for (2^52 + j)^8 < 2^425.
struct Wide {
  std::array<std::uint64_t, 8> limbs{};
};

// v * 2^shift.
Wide Shifted(U128 v, int shift) {
  Wide w;
  const int limb = shift / 64, bit = shift % 64;
  const U128 low = v << bit;  // bit < 64 and v < 2^64 below, so nothing is lost
  w.limbs[limb] = static_cast<std::uint64_t>(low);
  w.limbs[limb + 1] = static_cast<std::uint64_t>(low >> 64);
  return w;
}

Wide Times(const Wide& a, std::uint64_t m) {
  Wide w;
  U128 carry = 0;
  for (std::size_t i = 0; i < a.limbs.size(); ++i) {
    const U128 t = static_cast<U128>(a.limbs[i]) * m + carry;
    w.limbs[i] = static_cast<std::uint64_t>(t);
    carry = t >> 64;
  }
  return w;
}

bool AtMost(const Wide& a, const Wide& b) {
  for (std::size_t i = a.limbs.size(); i-- > 0;) {
    if (a.limbs[i] != b.limbs[i]) return a.limbs[i] < b.limbs[i];
  }
  return true;
}

// Inputs whose k-th power, k = 4 to 8, lies on or within a tiny fraction of
// an ulp of a rounding midpoint or of the edge of the fast path's band.
void AddAdversarialPowers(std::vector<double>& out, std::mt19937_64& rng) {
  auto below = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
  // Scales across the fast path's range, |x|^k up to about 2^+-768, where
  // pow's own error is largest.
  auto exponent = [&](int k) {
    const int most = std::min(768 / k, k <= 6 ? 128 : 96) - 2;
    return static_cast<int>(below(2 * most + 1)) - most;
  };
  auto sign = [&] { return below(2) == 1; };
  const std::uint64_t sixtyFourths[] = {32, 29, 35};  // 0.5, 29/64 and 35/64 of an ulp
  for (int k = 4; k <= 8; ++k) {
    // m = 2^52 + j: m^k = sum of C(k, i) 2^(52 (k - i)) j^i lies in
    // [2^52k, 2^(52k + 1)) for j < 2^40, its ulp is 2^(52 (k - 1)), and the
    // terms i = 0, 1 are whole ulps. So m^k <= 2^(52 (k - 1)) (2^52 + k j + n
    // + f) holds for j up to the one whose part below the ulp comes nearest
    // below n + f ulps, and that part grows with j. n small puts consecutive
    // j close together in ulps (about sqrt(2 n k (k - 1)) 2^-26 apart).
    for (int i = 0; i < 300; ++i) {
      for (std::uint64_t f : sixtyFourths) {
        const std::uint64_t n = below(std::uint64_t{1} << (1 + below(20)));
        auto fits = [&](std::uint64_t j) {
          Wide power = Shifted(1, 0);
          for (int e = 0; e < k; ++e) power = Times(power, (std::uint64_t{1} << 52) + j);
          const U128 bound = 64 * (static_cast<U128>(std::uint64_t{1} << 52) + k * j + n) + f;
          return AtMost(power, Shifted(bound, 52 * (k - 1) - 6));
        };
        std::uint64_t low = 0, high = std::uint64_t{1} << 40;
        while (low < high) {
          const std::uint64_t mid = low + (high - low + 1) / 2;
          if (fits(mid)) low = mid;
          else high = mid - 1;
        }
        for (std::uint64_t step = 0; step < 3; ++step) {
          out.push_back(FromMantissa((std::uint64_t{1} << 52) + low + step, exponent(k), sign()));
        }
      }
    }
    // Exact midpoints: odd m with m^k of 54 bits.
    for (std::uint64_t m = 3; m < (std::uint64_t{1} << 14); m += 2) {
      U128 power = 1;
      for (int e = 0; e < k; ++e) power *= m;
      if (power >> 53 != 1) continue;
      for (int copy = 0; copy < 4; ++copy) {
        out.push_back(std::ldexp(static_cast<double>(m), exponent(k)) * (sign() ? -1 : 1));
      }
    }
  }
}

// Typical distances, coordinate differences of both signs, and doubles of
// any bit pattern.
std::vector<double> Distances(std::mt19937_64& rng, int count) {
  std::uniform_real_distribution<double> exponent(-3, 5);
  std::vector<double> out;
  for (int i = 0; i < count; ++i) out.push_back(std::pow(10.0, exponent(rng)));
  return out;
}

std::vector<double> Differences(std::mt19937_64& rng, int count) {
  // Points to the centimetre on map coordinates, nodes every 2.5 m.
  std::uniform_int_distribution<std::int64_t> point(50000000, 50200000);
  std::uniform_int_distribution<int> node(0, 800);
  std::vector<double> out;
  for (int i = 0; i < count; ++i) {
    const double x = static_cast<double>(point(rng)) / 100;
    out.push_back(x - (500000 + 2.5 * node(rng)));
  }
  return out;
}

void AddAnyBits(std::vector<double>& out, std::mt19937_64& rng, int count) {
  for (int i = 0; i < count; ++i) out.push_back(std::bit_cast<double>(rng()));
}

void AddEdges(std::vector<double>& out) {
  const double inf = std::numeric_limits<double>::infinity();
  const double edges[] = {0.0, 1.0, DBL_MAX, DBL_MIN, std::numeric_limits<double>::denorm_min(),
                          std::nextafter(DBL_MIN, 0.0), std::sqrt(DBL_MAX), std::cbrt(DBL_MAX),
                          std::sqrt(DBL_MIN), std::cbrt(DBL_MIN), 0x1p-128, 0x1p128, 0x1p-96, 0x1p96,
                          0x1p-64, 0x1p64, std::pow(DBL_MAX, 0.125), std::pow(DBL_MIN, 0.125)};
  for (double e : edges) {
    for (double x : {e, std::nextafter(e, 0.0), std::nextafter(e, inf)}) {
      out.push_back(x);
      out.push_back(-x);
    }
  }
  for (int k = -1074; k <= 1023; ++k) {
    const double p = std::ldexp(1.0, k);
    for (double x : {p, std::nextafter(p, 0.0), std::nextafter(p, inf)}) {
      out.push_back(x);
      out.push_back(-x);
    }
  }
  out.push_back(inf);
  out.push_back(-inf);
  out.push_back(std::numeric_limits<double>::quiet_NaN());
  out.push_back(-std::numeric_limits<double>::quiet_NaN());
  out.push_back(std::bit_cast<double>(std::uint64_t{0x7ff0000000000001}));  // signalling
  out.push_back(std::bit_cast<double>(std::uint64_t{0xfff4000000000000}));  // signalling, negative
}

const std::vector<double>& Sample() {
  static const std::vector<double> sample = [] {
    std::mt19937_64 rng(0x5eed2026);
    std::vector<double> out = Distances(rng, 100000);
    const std::vector<double> differences = Differences(rng, 100000);
    out.insert(out.end(), differences.begin(), differences.end());
    AddAnyBits(out, rng, 60000);
    AddAdversarial(out, rng);
    AddAdversarialPowers(out, rng);
    AddEdges(out);
    return out;
  }();
  return sample;
}

TEST(ExactPower, SquareIsPowBitForBit) {
  int mismatches = 0, productDiffers = 0;
  for (double x : Sample()) {
    const double expected = LibraryPow(x, 2.0);
    if (!SameResult(x * x, expected)) ++productDiffers;
    if (!SameResult(ExactSquare(x), expected) && ++mismatches <= 10) {
      ADD_FAILURE() << "x = " << Hex(x) << ": " << Hex(ExactSquare(x)) << ", pow gives " << Hex(expected);
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The sample holds squares that the rounded product gets wrong.
  EXPECT_GT(productDiffers, 100);
}

TEST(ExactPower, WeightIsPowBitForBitForEveryExponent) {
  const double exponents[] = {0,   -0.0, 1,   2,  3,  4,   5,   6,   7,   8,    1.5,
                              -1,  -2,   -3,  -4, -5, -8,  0.5, 9,   7.5, 2.0000000000000004,
                              std::nextafter(4.0, 0.0), std::nextafter(8.0, 9.0)};
  for (double p : exponents) {
    SCOPED_TRACE("p = " + Hex(p));
    const PowerRule rule = RuleFor(p);
    int mismatches = 0;
    for (double d : Sample()) {
      const double expected = LibraryPow(d, p);
      const double byRule = Weight(rule, d);
      if ((!SameResult(byRule, expected) || !SameResult(ExactWeight(d, p), expected)) && ++mismatches <= 10) {
        ADD_FAILURE() << "d = " << Hex(d) << ": " << Hex(byRule) << ", pow gives " << Hex(expected);
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// Both kinds of exact product, compiled as the grid's loops compile them
// (the fused kind takes the instruction on a processor with FMA), give
// pow's very bits on the whole sample, and so each other's.
TEST(ExactPower, BothKindsOfProductArePowBitForBit) {
  struct Kind {
    const char* name;
    Products products;
  };
  const Kind kinds[] = {{"Dekker's product", Products::Split}, {"fused multiply-add", Products::Fused}};
  const double exponents[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, -2, 1.5};
  const std::vector<double>& sample = Sample();
  std::vector<double> out(sample.size());
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    int mismatches = 0;
    ExactSquares(kind.products, sample, out);
    for (std::size_t i = 0; i < sample.size(); ++i) {
      const double expected = LibraryPow(sample[i], 2.0);
      if (!SameResult(out[i], expected) && ++mismatches <= 10) {
        ADD_FAILURE() << "square of " << Hex(sample[i]) << ": " << Hex(out[i]) << ", pow gives " << Hex(expected);
      }
    }
    for (double p : exponents) {
      SCOPED_TRACE("p = " + Hex(p));
      Weights(kind.products, RuleFor(p), sample, out);
      for (std::size_t i = 0; i < sample.size(); ++i) {
        const double expected = LibraryPow(sample[i], p);
        if (!SameResult(out[i], expected) && ++mismatches <= 10) {
          ADD_FAILURE() << "d = " << Hex(sample[i]) << ": " << Hex(out[i]) << ", pow gives " << Hex(expected);
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(ExactPower, RuleForRecognisesTheWholeNumbersUpToEight) {
  struct Case {
    double exponent;
    PowerPath path;
  };
  const double quiet = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0, PowerPath::Zero},       {-0.0, PowerPath::Zero},     {1, PowerPath::One},
      {2, PowerPath::Square},     {3, PowerPath::Cube},        {4.0, PowerPath::Fourth},
      {5.0, PowerPath::Fifth},    {6.0, PowerPath::Sixth},     {7.0, PowerPath::Seventh},
      {8.0, PowerPath::Eighth},   {4e0, PowerPath::Fourth},    {16.0 / 2, PowerPath::Eighth},
      {-1, PowerPath::General},   {-4, PowerPath::General},    {-8, PowerPath::General},
      {9, PowerPath::General},    {16, PowerPath::General},    {0.5, PowerPath::General},
      {7.5, PowerPath::General},  {std::nextafter(4.0, 0.0), PowerPath::General},
      {std::nextafter(8.0, 9.0), PowerPath::General},          {std::nextafter(0.0, 1.0), PowerPath::General},
      {quiet, PowerPath::General}, {inf, PowerPath::General},  {-inf, PowerPath::General},
  };
  for (const Case& c : cases) {
    const PowerRule rule = RuleFor(c.exponent);
    EXPECT_EQ(static_cast<int>(rule.Path), static_cast<int>(c.path)) << "p = " << Hex(c.exponent);
    EXPECT_TRUE(SameResult(rule.Exponent, c.exponent)) << "p = " << Hex(c.exponent);
  }
}

// For each power, the sample must hold inputs on which the fast path's own
// candidate (before its check) is not pow's result: otherwise a path that
// skipped its check would pass the bit-for-bit tests above.
TEST(ExactPower, SampleHoldsInputsTheCheckMustReject) {
  struct Case {
    int k;
    exact_power::Attempt (*attempt)(double);
  };
  const Case cases[] = {{2, exact_power::Square},    {3, exact_power::Power<3>}, {4, exact_power::Power<4>},
                        {5, exact_power::Power<5>},  {6, exact_power::Power<6>}, {7, exact_power::Power<7>},
                        {8, exact_power::Power<8>}};
  for (const Case& c : cases) {
    SCOPED_TRACE("k = " + std::to_string(c.k));
    int wrong = 0;
    for (double d : Sample()) {
      const exact_power::Attempt a = c.attempt(d);
      // Out of range there is no candidate (and the value is 0).
      if (a.Value != 0 && !SameResult(a.Value, LibraryPow(d, c.k))) ++wrong;
    }
    EXPECT_GT(wrong, 20);
  }
}

TEST(ExactPower, SampleHoldsCubesTheRoundedProductGetsWrong) {
  int differs = 0;
  for (double d : Sample()) {
    if (!SameResult((d * d) * d, LibraryPow(d, 3.0))) ++differs;
  }
  EXPECT_GT(differs, 100);
}

TEST(ExactPower, FastPathCarriesMostDistances) {
  struct Case {
    const char* name;
    double exponent;
    double least;             // share of random distances answered without pow
    double leastDifferences;  // share of coordinate differences
  };
  // A rounding error spread evenly passes the check with probability 29/32;
  // x^1 and x^0 need no check but at powers of two and zero. Coordinate
  // differences to the centimetre have few low bits, so their squares'
  // rounding errors bunch, some just beyond the band: they pass less often.
  const Case cases[] = {{"p = 0", 0, 0.999, 0.999}, {"p = 1", 1, 0.999, 0.999}, {"p = 2", 2, 0.9, 0.85},
                        {"p = 3", 3, 0.9, 0.85},     {"p = 4", 4, 0.89, 0.85},    {"p = 5", 5, 0.89, 0.85},
                        {"p = 6", 6, 0.89, 0.85},    {"p = 7", 7, 0.89, 0.85},    {"p = 8", 8, 0.89, 0.85}};
  std::mt19937_64 rng(7);
  const std::vector<double> distances = Distances(rng, 20000);
  const std::vector<double> differences = Differences(rng, 20000);
  auto share = [](const std::vector<double>& inputs, auto isFast) {
    int fast = 0;
    for (double d : inputs) fast += isFast(d);
    return fast / static_cast<double>(inputs.size());
  };
  EXPECT_GE(share(distances, ExactSquareIsFast<>), 0.9);
  EXPECT_GE(share(differences, ExactSquareIsFast<>), 0.85);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PowerRule rule = RuleFor(c.exponent);
    auto isFast = [&](double d) { return WeightIsFast(rule, d); };
    EXPECT_GE(share(distances, isFast), c.least);
    EXPECT_GE(share(differences, isFast), c.leastDifferences);
  }
}

}  // namespace
}  // namespace dtm::testing
