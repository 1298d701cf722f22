#include "grid/ExponentList.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace dtm {

namespace {

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// from_chars takes a leading "-" but not a "+": the text after an optional
// "+" that a digit or a point must follow.
bool SkipPlus(const char*& begin, const char* end) {
  if (begin != end && *begin == '+') {
    ++begin;
    if (begin == end || (*begin != '.' && (*begin < '0' || *begin > '9'))) return false;
  }
  return true;
}

constexpr double kLowest = std::numeric_limits<int16_t>::min();
constexpr double kHighest = std::numeric_limits<int16_t>::max();

// The number of a step of a range as the user would write it: a + k * s
// rounded to 15 significant digits, so 0:1:0.1 gives 0.3 and not
// 0.30000000000000004.
double StepValue(double low, double step, std::size_t k) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", low + static_cast<double>(k) * step);
  return std::strtod(text, nullptr);
}

// One parser for both kinds of list; `whole` keeps to whole 16-bit numbers.
std::string ParseList(std::string_view text, std::vector<double>& out, bool whole) {
  out.clear();
  auto add = [&](double e) {
    for (double had : out)
      if (had == e) return true;
    out.push_back(e);
    return out.size() <= kMostExponents;
  };
  auto number = [whole](std::string_view item) -> std::optional<double> {
    if (whole) {
      const std::optional<int16_t> e = ParseExponent(item);
      return e ? std::optional<double>(*e) : std::nullopt;
    }
    return ParseRealExponent(item);
  };
  const std::string bad = whole ? "must be whole numbers from -32768 to 32767 or ranges a:b of them, not \""
                                : "must be numbers from -32768 to 32767 or ranges a:b or a:b:step of them, not \"";
  const std::string tooMany = "has more than " + std::to_string(kMostExponents) + " exponents";
  auto fail = [&](std::string why) {
    out.clear();
    return why;
  };
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view item = Trimmed(text.substr(start, comma - start));
    if (item.empty()) return fail("has an empty item in \"" + std::string(text) + "\"");
    // A range's colons come after its first character, which may be a sign.
    const size_t colon = item.find(':', 1);
    if (colon == std::string_view::npos) {
      const std::optional<double> e = number(item);
      if (!e) return fail(bad + std::string(item) + "\"");
      if (!add(*e)) return fail(tooMany);
    } else {
      const size_t second = item.find(':', colon + 1);
      const std::string_view lowText = Trimmed(item.substr(0, colon));
      const std::string_view highText =
          Trimmed(item.substr(colon + 1, second == std::string_view::npos ? std::string_view::npos : second - colon - 1));
      const std::optional<double> low = number(lowText), high = number(highText);
      std::optional<double> step = 1.0;
      if (second != std::string_view::npos) step = whole ? std::nullopt : ParseRealExponent(Trimmed(item.substr(second + 1)));
      if (!low || !high || !step) return fail(bad + std::string(item) + "\"");
      if (!(*step > 0)) return fail("has the range " + std::string(item) + ", whose step is not above 0");
      if (*low > *high)
        return fail("has the range " + std::string(item) + ", which runs backwards; write " +
                    std::string(highText) + ":" + std::string(lowText) +
                    (second == std::string_view::npos ? "" : ":" + std::string(Trimmed(item.substr(second + 1)))));
      // The count is taken with a little room, so 0:1:0.1 ends at 1 whatever
      // the rounding of ten tenths.
      const double steps = std::floor((*high - *low) / *step + 1e-9);
      if (steps >= static_cast<double>(kMostExponents)) return fail(tooMany);
      for (std::size_t k = 0; k <= static_cast<std::size_t>(steps); ++k)
        if (!add(std::min(*high, StepValue(*low, *step, k)))) return fail(tooMany);
    }
    if (comma == text.size()) break;
    start = comma + 1;
  }
  return {};
}

}  // namespace

std::optional<int16_t> ParseExponent(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (!SkipPlus(begin, end) || (begin != end && *begin == '.')) return std::nullopt;
  long long value = 0;
  auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  if (value < kLowest || value > kHighest) return std::nullopt;
  return static_cast<int16_t>(value);
}

std::optional<double> ParseRealExponent(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (!SkipPlus(begin, end)) return std::nullopt;
  double value = 0;
  auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
  // "inf" and "nan" are numbers to from_chars but not exponents; neither
  // passes the range check.
  if (error != std::errc() || stop != end || !(value >= kLowest && value <= kHighest)) return std::nullopt;
  return value == 0 ? 0.0 : value;  // "-0" is the exponent 0
}

std::string ExponentText(double exponent) {
  char text[40];
  const auto [end, error] = std::to_chars(text, text + sizeof text, exponent);
  return error == std::errc() ? std::string(text, end) : std::to_string(exponent);
}

std::string ParseExponentList(std::string_view text, std::vector<double>& out) { return ParseList(text, out, false); }

std::string ParseExponentList(std::string_view text, std::vector<int16_t>& out) {
  std::vector<double> values;
  std::string wrong = ParseList(text, values, true);
  out.assign(values.begin(), values.end());
  return wrong;
}

}  // namespace dtm
