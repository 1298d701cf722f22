/*
 * Turns typed exponents into 16-bit whole numbers. ParseExponentList cuts its text at the commas,
 * trims each item and hands it, or the two ends of a range, to ParseExponent, keeping the first of
 * any repeats. Bad input is reported through the results: ParseExponent gives an empty optional,
 * ParseExponentList a message and a cleared `out`.
 */
#include "interpolation/ExponentList.h"

#include <charconv>
#include <limits>

namespace dtm {

namespace {

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<int16_t> ParseExponent(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars takes a leading "-" but not a "+".
  if (begin != end && *begin == '+') {
    ++begin;
    // A digit has to follow the plus, or from_chars would read "+-3" as -3.
    if (begin == end || *begin < '0' || *begin > '9') return std::nullopt;
  }
  long long value = 0;
  auto [stop, error] = std::from_chars(begin, end, value);
  // Text such as "2.5" parses as 2 but stops at the point, so the comparison with `end` refuses
  // it.
  if (error != std::errc() || stop != end) return std::nullopt;
  if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max())
    return std::nullopt;
  return static_cast<int16_t>(value);
}

std::string ParseExponentList(std::string_view text, std::vector<int16_t>& out) {
  out.clear();
  auto add = [&](int16_t e) {
    for (int16_t had : out)
      if (had == e) return;
    out.push_back(e);
  };
  const std::string bad = "must be whole numbers from -32768 to 32767 or ranges a:b of them, not \"";
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view item = Trimmed(text.substr(start, comma - start));
    if (item.empty()) {
      out.clear();
      return "has an empty item in \"" + std::string(text) + "\"";
    }
    // A range's colon is the first one after its first character, which
    // may be a sign.
    const size_t colon = item.find(':', 1);
    if (colon == std::string_view::npos) {
      const std::optional<int16_t> e = ParseExponent(item);
      if (!e) {
        out.clear();
        return bad + std::string(item) + "\"";
      }
      add(*e);
    } else {
      const std::optional<int16_t> low = ParseExponent(Trimmed(item.substr(0, colon)));
      const std::optional<int16_t> high = ParseExponent(Trimmed(item.substr(colon + 1)));
      if (!low || !high) {
        out.clear();
        return bad + std::string(item) + "\"";
      }
      if (*low > *high) {
        out.clear();
        return "has the range " + std::string(item) + ", which runs backwards; write " + std::to_string(*high) +
               ":" + std::to_string(*low);
      }
      // The counter is wider than the exponents: with `high` at 32767 an int16_t could not step
      // past the end of the range.
      for (int32_t e = *low; e <= *high; ++e) add(static_cast<int16_t>(e));
    }
    if (comma == text.size()) break;
    // After a trailing comma, as in "1,", `start` equals the text's size; substr then gives an
    // empty item, which the next round refuses.
    start = comma + 1;
  }
  return {};
}

}  // namespace dtm
