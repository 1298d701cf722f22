// Checks ExactSquare and the exponents 1 to 8 of ExactWeight against the
// library pow, bit for bit, on N inputs (default 10^9) on every core, with
// both kinds of exact product as the grid's loops run them (Dekker's, and
// the fused multiply-add, by the instruction where the processor has it),
// and times pow against them on one core.
//
//   power_check [N] [--threads T]
//
// The inputs, one kind after another: distances from 1 mm to 100 km, map
// coordinate differences to the centimetre of both signs, doubles of any
// bits between 2^-140 and 2^140 (across the edges of the fast paths), and
// inputs whose square, cube or k-th power (k = 4 to 8) lies on or within a
// tiny fraction of an ulp of a rounding midpoint or of the edge of the fast
// paths' band. Each input comes from its index alone, so a run is the same
// on any number of threads.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/ExactPower.h"
#include "base/FusedProducts.h"

namespace {

using U128 = unsigned __int128;
using Clock = std::chrono::steady_clock;

// Exponents the compiler cannot see, so that pow is never turned into a
// multiplication.
volatile double opaqueExponents[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};

double Exponent(int p) { return opaqueExponents[p]; }

std::uint64_t Mix(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Random numbers for one input.
struct Draw {
  std::uint64_t state;
  std::uint64_t Next() { return state = Mix(state); }
  std::uint64_t Below(std::uint64_t n) { return Next() % n; }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1p-53; }
  bool Coin() { return (Next() & 1) != 0; }
};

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

double FromMantissa(std::uint64_t k, int e, bool negative) {
  const double x = std::ldexp(static_cast<double>(k), e - 52);
  return negative ? -x : x;
}

// Unsigned integers of up to 512 bits in 64-bit limbs, lowest first: room
// for (2^52 + j)^8 < 2^425.
struct Wide {
  std::array<std::uint64_t, 8> limbs{};
};

// v * 2^shift, v < 2^64.
Wide Shifted(U128 v, int shift) {
  Wide w;
  const U128 low = v << (shift % 64);
  w.limbs[shift / 64] = static_cast<std::uint64_t>(low);
  w.limbs[shift / 64 + 1] = static_cast<std::uint64_t>(low >> 64);
  return w;
}

// a * m, where the product fits in `used` limbs.
Wide Times(const Wide& a, std::uint64_t m, std::size_t used) {
  Wide w;
  U128 carry = 0;
  for (std::size_t i = 0; i < used; ++i) {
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

// For k = 4 to 8, the odd m whose k-th power has 54 bits: m^k lies exactly
// on a rounding midpoint.
const std::vector<std::uint64_t>& Midpoints(int k) {
  static const std::array<std::vector<std::uint64_t>, 9> lists = [] {
    std::array<std::vector<std::uint64_t>, 9> out;
    for (int power = 4; power <= 8; ++power) {
      for (std::uint64_t m = 3; m < (std::uint64_t{1} << 14); m += 2) {
        U128 v = 1;
        for (int e = 0; e < power; ++e) v *= m;
        if (v >> 53 == 1) out[power].push_back(m);
      }
    }
    return out;
  }();
  return lists[k];
}

enum Kind { Distance, Difference, AnyBits, NearSquare, NearCube, NearPower, Kinds };
const char* const kKindNames[Kinds] = {"distances 1e-3..1e5",   "coordinate differences",
                                       "any bits, 2^-140..2^140", "near-midpoint squares",
                                       "near-midpoint cubes",    "near-midpoint x^4..x^8"};

Kind KindOf(std::uint64_t index) {
  switch (index % 16) {
    case 0: case 1: case 2: case 3: return Distance;
    case 4: case 5: case 6: case 7: return Difference;
    case 8: return AnyBits;
    case 9: case 10: return NearSquare;
    case 11: return NearCube;
    default: return NearPower;
  }
}

// A fraction of an ulp to aim at: the midpoint, or either edge of the band.
double AimedFraction(Draw& draw) {
  static const double fractions[] = {0.5, 29.0 / 64, 35.0 / 64};
  return fractions[draw.Below(3)];
}

U128 Target(std::uint64_t n, double fraction, int shift) {
  return (static_cast<U128>(n) << shift) + static_cast<U128>(std::ldexp(fraction, shift));
}

double Input(std::uint64_t index) {
  Draw draw{Mix(index ^ 0x5eed2026ULL)};
  const int exponent = static_cast<int>(draw.Below(81)) - 40;
  switch (KindOf(index)) {
    case Distance:
      return std::pow(10.0, -3 + 8 * draw.Unit());
    case Difference: {
      const double x = static_cast<double>(50000000 + draw.Below(200001)) / 100;
      return x - (500000 + 2.5 * static_cast<double>(draw.Below(801)));
    }
    case AnyBits: {
      const std::uint64_t fraction = draw.Next() & 0x000fffffffffffffULL;
      const std::uint64_t biased = 1023 - 140 + draw.Below(281);
      return std::bit_cast<double>(fraction | biased << 52 | (draw.Next() & 1) << 63);
    }
    case NearSquare: {
      // Closer to the aim for small n: consecutive j are about
      // 2^(log2 n / 2 - 25) ulp apart.
      const std::uint64_t n = draw.Below(std::uint64_t{1} << (1 + draw.Below(28)));
      const std::uint64_t step = draw.Below(3);
      switch (draw.Below(3)) {
        case 0: {  // k = 2^52 + j: the part of k^2 below its ulp is j^2 mod 2^52
          const std::uint64_t j = LargestAtMost([](std::uint64_t v) { return static_cast<U128>(v) * v; },
                                                Target(n, AimedFraction(draw), 52), std::uint64_t{1} << 41);
          return FromMantissa((std::uint64_t{1} << 52) + j + step, exponent, draw.Coin());
        }
        case 1: {  // k = 2^53 - j: j^2 mod 2^53
          const std::uint64_t j = LargestAtMost([](std::uint64_t v) { return static_cast<U128>(v) * v; },
                                                Target(n, AimedFraction(draw), 53), std::uint64_t{1} << 41);
          return FromMantissa((std::uint64_t{1} << 53) - j - step, exponent, draw.Coin());
        }
        default: {  // an odd 27-bit k: k^2 exactly on a midpoint
          const double k = static_cast<double>(94906267 + 2 * draw.Below(19000000));
          return std::ldexp(draw.Coin() ? -k : k, exponent);
        }
      }
    }
    case NearPower: {
      const int k = 4 + static_cast<int>(draw.Below(5));
      // Scales across the fast path's range, |x|^k up to about 2^+-768.
      const int most = std::min(768 / k, k <= 6 ? 128 : 96) - 2;
      const int scale = static_cast<int>(draw.Below(2 * most + 1)) - most;
      if (draw.Below(8) == 0) {
        const std::vector<std::uint64_t>& odd = Midpoints(k);
        const double m = static_cast<double>(odd[draw.Below(odd.size())]);
        return std::ldexp(draw.Coin() ? -m : m, scale);
      }
      // m = 2^52 + j: m^k = sum of C(k, i) 2^(52 (k - i)) j^i lies in
      // [2^52k, 2^(52k + 1)) for j < 2^40, its ulp is 2^(52 (k - 1)), and
      // the terms i = 0, 1 are whole ulps. So m^k <= 2^(52 (k - 1)) (2^52 +
      // k j + n + f) holds up to the j whose part below the ulp comes
      // nearest below n + f ulps, that part growing with j; consecutive j
      // are about sqrt(2 n k (k - 1)) 2^-26 ulp apart.
      const std::uint64_t n = draw.Below(std::uint64_t{1} << (1 + draw.Below(20)));
      const std::uint64_t f = static_cast<std::uint64_t>(64 * AimedFraction(draw));
      const std::size_t used = static_cast<std::size_t>(53 * k / 64 + 2);
      auto fits = [&](std::uint64_t j) {
        Wide power = Shifted(1, 0);
        for (int e = 0; e < k; ++e) power = Times(power, (std::uint64_t{1} << 52) + j, used);
        const U128 bound = 64 * (static_cast<U128>(std::uint64_t{1} << 52) + k * j + n) + f;
        return AtMost(power, Shifted(bound, 52 * (k - 1) - 6));
      };
      std::uint64_t low = 0, high = std::uint64_t{1} << 40;
      while (low < high) {
        const std::uint64_t mid = low + (high - low + 1) / 2;
        if (fits(mid)) low = mid;
        else high = mid - 1;
      }
      return FromMantissa((std::uint64_t{1} << 52) + low + draw.Below(3), scale, draw.Coin());
    }
    case NearCube:
    default: {
      if (draw.Below(8) == 0) {  // an odd 18-bit k: k^3 exactly on a midpoint
        const double k = static_cast<double>(208065 + 2 * draw.Below(27000));
        return std::ldexp(draw.Coin() ? -k : k, exponent);
      }
      // k = 2^52 + j: the part of k^3 below its ulp 2^104 is
      // (3 2^52 j^2 + j^3) mod 2^104; j < 2^35 here.
      const std::uint64_t n = draw.Below(std::uint64_t{1} << (1 + draw.Below(18)));
      const std::uint64_t j = LargestAtMost(
          [](std::uint64_t v) { return (static_cast<U128>(3) * v * v << 52) + static_cast<U128>(v) * v * v; },
          Target(n, AimedFraction(draw), 104), std::uint64_t{1} << 36);
      return FromMantissa((std::uint64_t{1} << 52) + j + draw.Below(3), exponent, draw.Coin());
    }
  }
}

bool SameResult(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// What is checked: the square, then the weights with p = 1 to 8.
constexpr int kChecks = 9;
const char* const kCheckNames[kChecks] = {"ExactSquare", "p = 1", "p = 2", "p = 3", "p = 4",
                                          "p = 5",       "p = 6", "p = 7", "p = 8"};

// The fast path's answer for x^p, p = 2 to 8, before its check (0 outside
// its range).
double Candidate(int p, double x) {
  namespace ep = dtm::exact_power;
  switch (p) {
    case 2: return ep::Square(x).Value;
    case 3: return ep::Power<3>(x).Value;
    case 4: return ep::Power<4>(x).Value;
    case 5: return ep::Power<5>(x).Value;
    case 6: return ep::Power<6>(x).Value;
    case 7: return ep::Power<7>(x).Value;
    default: return ep::Power<8>(x).Value;
  }
}

// The two kinds of exact product, each checked in full.
constexpr int kProductKinds = 2;
const dtm::Products kProducts[kProductKinds] = {dtm::Products::Split, dtm::Products::Fused};
const char* const kProductNames[kProductKinds] = {"Dekker's", "fused"};

struct Tally {
  std::uint64_t inputs[Kinds] = {};
  std::uint64_t fast[kChecks][Kinds] = {};
  std::uint64_t mismatches[kProductKinds][kChecks] = {};
  std::uint64_t productDiffers[2] = {};   // x * x and (x * x) * x against pow
  std::uint64_t rejected[kChecks] = {};   // candidates the check had to turn down

  void Add(const Tally& o) {
    for (int k = 0; k < Kinds; ++k) {
      inputs[k] += o.inputs[k];
      for (int c = 0; c < kChecks; ++c) fast[c][k] += o.fast[c][k];
    }
    for (int c = 0; c < kChecks; ++c) {
      for (int m = 0; m < kProductKinds; ++m) mismatches[m][c] += o.mismatches[m][c];
      rejected[c] += o.rejected[c];
    }
    productDiffers[0] += o.productDiffers[0];
    productDiffers[1] += o.productDiffers[1];
  }
};

std::mutex printing;
std::atomic<int> printed{0};

void Report(int products, int check, double x, double got, double expected) {
  if (printed.fetch_add(1) >= 20) return;
  std::lock_guard<std::mutex> lock(printing);
  std::printf("MISMATCH %s %s x = %a: %a, pow gives %a\n", kProductNames[products], kCheckNames[check], x, got,
              expected);
}

void CheckRange(std::uint64_t begin, std::uint64_t end, Tally& tally) {
  dtm::PowerRule rules[kChecks - 1];
  for (int p = 1; p < kChecks; ++p) rules[p - 1] = dtm::RuleFor(Exponent(p));
  const std::size_t n = static_cast<std::size_t>(end - begin);
  std::vector<double> x(n), squares(n), expected(n), got(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = Input(begin + i);
    ++tally.inputs[KindOf(begin + i)];
  }
  const double two = Exponent(2);
  for (std::size_t i = 0; i < n; ++i) squares[i] = std::pow(x[i], two);
  for (int c = 0; c < kChecks; ++c) {
    // Check 0 is the square, check p the weight x^p.
    const int p = c == 0 ? 2 : c;
    if (p == 2) {
      expected = squares;
    } else {
      for (std::size_t i = 0; i < n; ++i) expected[i] = std::pow(x[i], Exponent(p));
    }
    for (int m = 0; m < kProductKinds; ++m) {
      if (c == 0) dtm::ExactSquares(kProducts[m], x, got);
      else dtm::Weights(kProducts[m], rules[c - 1], x, got);
      for (std::size_t i = 0; i < n; ++i) {
        if (!SameResult(got[i], expected[i])) ++tally.mismatches[m][c], Report(m, c, x[i], got[i], expected[i]);
      }
    }
    // The fast path and its candidates are the same for both kinds: the
    // same product and error.
    for (std::size_t i = 0; i < n; ++i) {
      const Kind kind = KindOf(begin + i);
      if (c == 0) {
        tally.fast[0][kind] += dtm::ExactSquareIsFast(x[i]);
        tally.productDiffers[0] += !SameResult(x[i] * x[i], expected[i]);
        continue;
      }
      tally.fast[c][kind] += dtm::WeightIsFast(rules[c - 1], x[i]);
      if (p == 3) tally.productDiffers[1] += !SameResult((x[i] * x[i]) * x[i], expected[i]);
      if (p >= 2) {
        const double candidate = Candidate(p, x[i]);
        tally.rejected[c] += candidate != 0 && !SameResult(candidate, expected[i]);
      }
    }
  }
}

// Nanoseconds per call, best of a few passes over the inputs.
template <typename F>
double NsPerCall(const std::vector<double>& inputs, F f) {
  double best = 1e300;
  volatile double sink = 0;
  for (int pass = 0; pass < 5; ++pass) {
    double sum = 0;
    const auto start = Clock::now();
    for (double x : inputs) sum += f(x);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    sink = sink + sum;
    best = std::min(best, ns / static_cast<double>(inputs.size()));
  }
  return best;
}

// Nanoseconds per value of a batch over `count` values, best of 5.
template <typename F>
double NsPerValue(std::size_t count, F batch) {
  double best = 1e300;
  for (int pass = 0; pass < 5; ++pass) {
    const auto start = Clock::now();
    batch();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    best = std::min(best, ns / static_cast<double>(count));
  }
  return best;
}

void Timings() {
  const std::size_t count = std::size_t{1} << 22;
  std::vector<double> distances(count), differences(count);
  for (std::size_t i = 0; i < count; ++i) {
    distances[i] = Input(16 * i);        // kind Distance
    differences[i] = Input(16 * i + 4);  // kind Difference
  }
  std::printf("\nOne core, %zu inputs, best of 5 (ns per call):\n", count);
  std::printf("  %-44s %8s %8s %8s\n", "", "pow", "exact", "speed-up");
  auto row = [](const char* name, double pow, double exact) {
    std::printf("  %-44s %8.2f %8.2f %7.2fx\n", name, pow, exact, pow / exact);
  };
  std::printf("  %-44s %17.2f\n", "the loop alone (a sum of the inputs)",
              NsPerCall(distances, [](double x) { return x; }));
  const double two = Exponent(2);
  row("square of a coordinate difference", NsPerCall(differences, [&](double x) { return std::pow(x, two); }),
      NsPerCall(differences, [](double x) { return dtm::ExactSquare(x); }));
  row("square of a distance", NsPerCall(distances, [&](double x) { return std::pow(x, two); }),
      NsPerCall(distances, [](double x) { return dtm::ExactSquare(x); }));
  for (int p = 0; p <= 8; ++p) {
    const double e = Exponent(p);
    const dtm::PowerRule rule = dtm::RuleFor(e);
    const double pow = NsPerCall(distances, [&](double d) { return std::pow(d, e); });
    const std::string once = "weight p = " + std::to_string(p) + ", rule chosen once";
    const std::string each = "weight p = " + std::to_string(p) + ", ExactWeight(d, p) per call";
    row(once.c_str(), pow, NsPerCall(distances, [&](double d) { return dtm::Weight(rule, d); }));
    row(each.c_str(), pow, NsPerCall(distances, [&](double d) { return dtm::ExactWeight(d, e); }));
  }
  const double other = 1.5 + Exponent(0);
  row("weight p = 1.5 (always pow)", NsPerCall(distances, [&](double d) { return std::pow(d, other); }),
      NsPerCall(distances, [&](double d) { return dtm::ExactWeight(d, other); }));

  std::printf("\nWhole arrays as the grid's loops run them (ns per value):\n");
  std::printf("  %-44s %8s %8s %8s\n", "", "Dekker's", "fused", "speed-up");
  std::vector<double> out(count);
  auto batches = [&](const char* name, auto batch) {
    double ns[kProductKinds];
    for (int m = 0; m < kProductKinds; ++m) ns[m] = NsPerValue(count, [&] { batch(kProducts[m], out); });
    std::printf("  %-44s %8.2f %8.2f %7.2fx\n", name, ns[0], ns[1], ns[0] / ns[1]);
  };
  batches("square of a coordinate difference",
          [&](dtm::Products products, std::vector<double>& o) { dtm::ExactSquares(products, differences, o); });
  batches("square of a distance",
          [&](dtm::Products products, std::vector<double>& o) { dtm::ExactSquares(products, distances, o); });
  for (int p = 1; p <= 8; ++p) {
    const dtm::PowerRule rule = dtm::RuleFor(Exponent(p));
    const std::string name = "weight p = " + std::to_string(p);
    batches(name.c_str(),
            [&](dtm::Products products, std::vector<double>& o) { dtm::Weights(products, rule, distances, o); });
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t n = 1000000000;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = static_cast<unsigned>(std::max(1L, std::atol(argv[++i])));
    } else {
      n = std::strtoull(argv[i], nullptr, 10);
    }
  }
  std::printf("checking %llu inputs on %u threads, Dekker's products and fused ones (%s)\n",
              static_cast<unsigned long long>(n), threads,
              dtm::ProcessorHasFma() ? "by the instruction" : "by the library's fma: this processor has no FMA");
  const auto start = Clock::now();
  std::vector<Tally> tallies(threads);
  std::vector<std::thread> workers;
  // Small chunks taken in turn keep every core busy to the end.
  const std::uint64_t chunk = 1 << 16;
  std::atomic<std::uint64_t> next{0};
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (;;) {
        const std::uint64_t begin = next.fetch_add(chunk);
        if (begin >= n) break;
        CheckRange(begin, std::min(n, begin + chunk), tallies[t]);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  Tally total;
  for (const Tally& t : tallies) total.Add(t);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::printf("checked in %.1f s\n\nmismatches against pow (must be 0):\n  %-14s", seconds, "");
  for (const char* name : kProductNames) std::printf(" %12s", name);
  std::printf("\n");
  std::uint64_t allMismatches = 0;
  for (int c = 0; c < kChecks; ++c) {
    std::printf("  %-14s", kCheckNames[c]);
    for (int m = 0; m < kProductKinds; ++m) {
      std::printf(" %12llu", static_cast<unsigned long long>(total.mismatches[m][c]));
      allMismatches += total.mismatches[m][c];
    }
    std::printf("\n");
  }
  std::printf("inputs where the rounded product differs from pow: x*x %llu, (x*x)*x %llu\n",
              static_cast<unsigned long long>(total.productDiffers[0]),
              static_cast<unsigned long long>(total.productDiffers[1]));
  std::printf("inputs where the fast path's candidate differs from pow, so the check had to refuse it:\n ");
  for (int p = 2; p < kChecks; ++p) {
    std::printf(" x^%d %llu", p, static_cast<unsigned long long>(total.rejected[p]));
  }
  std::printf("\n\nshare answered without pow (weights by exponent):\n  %-26s %12s", "inputs", "count");
  for (const char* name : kCheckNames) std::printf(" %11s", name);
  std::printf("\n");
  for (int k = 0; k < Kinds; ++k) {
    std::printf("  %-26s %12llu", kKindNames[k], static_cast<unsigned long long>(total.inputs[k]));
    for (int c = 0; c < kChecks; ++c) {
      const double share = total.inputs[k] ? 100.0 * static_cast<double>(total.fast[c][k]) /
                                                 static_cast<double>(total.inputs[k])
                                           : 0;
      std::printf(" %10.3f%%", share);
    }
    std::printf("\n");
  }
  Timings();
  return allMismatches == 0 ? 0 : 1;
}
