#include "base/Numbers.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/Failure.h"

namespace dtm {

namespace {

// Nearest integer, halves to even, for a finite value. v - trunc(v) is exact
// (the whole part and the value share sign and binade), so the comparison
// with one half is exact too and does not depend on the FPU rounding mode.
double NearestEven(double value) {
  double whole = std::trunc(value);
  double rest = std::fabs(value - whole);
  double away = whole + (value < 0 ? -1.0 : 1.0);
  if (rest > 0.5) return away;
  if (rest < 0.5) return whole;
  return std::fmod(whole, 2.0) == 0.0 ? whole : away;
}

[[noreturn]] void ThrowDoesNotFit(double value, const char* bits) {
  if (!std::isfinite(value)) {
    throw Failure("arithmetic overflow: a value that is not a finite number cannot become an integer");
  }
  throw Failure("arithmetic overflow: " + ShownNumber(value) + " does not fit in " + bits + " bits");
}

// A positive finite value rounded to 15 significant digits:
// digits[0].digits[1..14] x 10^exponent, digits[0] not 0.
struct Decimal15 {
  char digits[15];
  int exponent;
};

Decimal15 RoundTo15(double magnitude) {
  // to_chars rounds the exact binary value, so 2.675 (just below 2.675 in
  // binary) gives 2.67500000000000 and 10/3 gives 3.33333333333333.
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 14);
  // buf: d . dddddddddddddd e [+-] dd[d]
  Decimal15 d{};
  d.digits[0] = buf[0];
  std::memcpy(d.digits + 1, buf + 2, 14);
  const char* p = buf + 17;
  bool negative = *p == '-';
  int e = 0;
  std::from_chars(p + 1, res.ptr, e);
  d.exponent = negative ? -e : e;
  return d;
}

char* WriteUnsigned(char* out, uint64_t value) { return std::to_chars(out, out + 24, value).ptr; }

// NumberText into a buffer of at least 32 characters; returns the end.
char* WriteNumberText(double value, char* out) {
  if (value == 0.0) {  // -0.0 too: a zero has no sign
    *out++ = ' ';
    *out++ = '0';
    return out;
  }
  *out++ = std::signbit(value) ? '-' : ' ';
  if (!std::isfinite(value)) {
    // Guarded arithmetic keeps these out of every label and file; should one
    // slip through, say plainly what it is rather than show a made-up number.
    const char* word = std::isnan(value) ? "nan" : "inf";
    std::memcpy(out, word, 3);
    return out + 3;
  }
  Decimal15 d = RoundTo15(std::fabs(value));
  int count = 15;
  while (count > 1 && d.digits[count - 1] == '0') --count;
  int e = d.exponent;
  if (e >= -4 && e <= 14) {
    if (e >= 0) {
      int whole = e + 1;
      for (int i = 0; i < whole; ++i) *out++ = i < count ? d.digits[i] : '0';
      if (count > whole) {
        *out++ = '.';
        for (int i = whole; i < count; ++i) *out++ = d.digits[i];
      }
    } else {
      *out++ = '.';
      for (int i = 0; i < -e - 1; ++i) *out++ = '0';
      for (int i = 0; i < count; ++i) *out++ = d.digits[i];
    }
    return out;
  }
  *out++ = d.digits[0];
  if (count > 1) {
    *out++ = '.';
    for (int i = 1; i < count; ++i) *out++ = d.digits[i];
  }
  *out++ = 'E';
  *out++ = e < 0 ? '-' : '+';
  int magnitude = e < 0 ? -e : e;
  if (magnitude < 10) *out++ = '0';
  return WriteUnsigned(out, static_cast<uint64_t>(magnitude));
}

// ElevationText by decimal digits: exact for every double, used for the
// values the fast path cannot decide.
int ElevationByDigits(double value, char* out) {
  if (!std::isfinite(value) || value == 0.0) {
    out[0] = '.';
    return 1;
  }
  Decimal15 d = RoundTo15(std::fabs(value));
  // Hundredths: the digits whose weight is at least 10^-2, then one more
  // decides the rounding, halves away from zero.
  char hundredths[kElevationTextMax];
  int keep = d.exponent + 3;
  int length = 0;
  for (int i = 0; i < keep; ++i) hundredths[length++] = i < 15 ? d.digits[i] : '0';
  bool up = keep >= 0 && keep < 15 && d.digits[keep] >= '5';
  if (up) {
    int i = length - 1;
    while (i >= 0 && hundredths[i] == '9') hundredths[i--] = '0';
    if (i >= 0) {
      ++hundredths[i];
    } else {
      std::memmove(hundredths + 1, hundredths, static_cast<size_t>(length));
      hundredths[0] = '1';
      ++length;
    }
  }
  // digits[0] is not 0, so `hundredths` has no leading zero: it is empty
  // exactly when the value is 0 to two decimals.
  if (length == 0) {
    out[0] = '.';
    return 1;
  }
  char* p = out;
  if (value < 0) *p++ = '-';
  for (int i = 0; i < length - 2; ++i) *p++ = hundredths[i];
  *p++ = '.';
  char tenth = length >= 2 ? hundredths[length - 2] : '0';
  char hundredth = hundredths[length - 1];
  if (hundredth != '0') {
    *p++ = tenth;
    *p++ = hundredth;
  } else if (tenth != '0') {
    *p++ = tenth;
  }
  return static_cast<int>(p - out);
}

// The elevation text of a count of hundredths: "." for none.
int WriteHundredths(uint64_t hundredths, bool negative, char* out) {
  char* p = out;
  if (hundredths == 0) {
    *p++ = '.';
    return 1;
  }
  if (negative) *p++ = '-';
  uint64_t units = hundredths / 100;
  unsigned cents = static_cast<unsigned>(hundredths % 100);
  if (units != 0) p = WriteUnsigned(p, units);
  *p++ = '.';
  if (cents % 10 != 0) {
    *p++ = static_cast<char>('0' + cents / 10);
    *p++ = static_cast<char>('0' + cents % 10);
  } else if (cents != 0) {
    *p++ = static_cast<char>('0' + cents / 10);
  }
  return static_cast<int>(p - out);
}

constexpr uint64_t kPow10[] = {1ULL,
                               10ULL,
                               100ULL,
                               1000ULL,
                               10000ULL,
                               100000ULL,
                               1000000ULL,
                               10000000ULL,
                               100000000ULL,
                               1000000000ULL,
                               10000000000ULL,
                               100000000000ULL,
                               1000000000000ULL,
                               10000000000000ULL,
                               100000000000000ULL,
                               1000000000000000ULL,
                               10000000000000000ULL,
                               100000000000000000ULL};

// Hundredths of a magnitude below 1e13 that lies close to a half at the
// second decimal (`below` = floor(magnitude * 100)). The 15 significant
// digits are found in integers: m = magnitude * 10^(14 - E) is below 2^50,
// so it is off by at most 1/16 from the exact product, and when its
// fraction is clear of one half, rounding it gives the 15 digits exactly.
// Returns false when that cannot be decided here.
bool NearHalfHundredths(double magnitude, uint64_t below, uint64_t& hundredths) {
  // magnitude * 100 lies in (below, below + 1) and is not near either end,
  // so `below` has as many digits as the hundredths of the magnitude.
  int e = -3;  // decimal exponent of the leading digit of the magnitude
  if (below > 0) {
    int digits = 1;
    while (digits < 16 && below >= kPow10[digits]) ++digits;
    e = digits - 3;
  }
  if (e > 12) return false;
  double m = magnitude * static_cast<double>(kPow10[14 - e]);  // 10^(14-e) is exact
  double mWhole = std::floor(m);
  double mFraction = m - mWhole;
  if (std::fabs(mFraction - 0.5) < 0.125) return false;
  uint64_t digits15 = static_cast<uint64_t>(mWhole) + (mFraction > 0.5 ? 1 : 0);
  if (digits15 < kPow10[14] || digits15 >= kPow10[15]) return false;
  // The rounded value is digits15 x 10^(e - 14); its hundredths, halves away
  // from zero.
  int shift = 12 - e;
  if (shift == 0) {
    hundredths = digits15;
  } else {
    uint64_t unit = kPow10[shift];
    hundredths = digits15 / unit + ((digits15 % unit) * 2 >= unit ? 1 : 0);
  }
  return true;
}

// Length of the longest prefix of `text` that is a decimal number: optional
// sign, digits with an optional "." and fraction (at least one digit in all),
// optional exponent E/e with optional sign and at least one digit.
size_t DecimalPrefix(std::string_view text) {
  size_t i = 0, n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < n && text[i] == '.') {
    size_t j = i + 1;
    size_t fraction = 0;
    while (j < n && text[j] >= '0' && text[j] <= '9') ++j, ++fraction;
    if (digits + fraction > 0) {
      i = j;
      digits += fraction;
    }
  }
  if (digits == 0) return 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
    size_t start = j;
    while (j < n && text[j] >= '0' && text[j] <= '9') ++j;
    if (j > start) i = j;
  }
  return i;
}

// For a number from_chars found out of range: true when it is too large,
// false when it is too small for a double.
bool TooLarge(std::string_view number) {
  size_t i = 0, n = number.size();
  if (i < n && (number[i] == '+' || number[i] == '-')) ++i;
  while (i < n && number[i] == '0') ++i;
  int64_t lead = -1;  // decimal exponent of the first non-zero digit
  int64_t wholeDigits = 0;
  while (i < n && number[i] >= '0' && number[i] <= '9') ++i, ++wholeDigits;
  if (wholeDigits > 0) {
    lead = wholeDigits - 1;
  } else if (i < n && number[i] == '.') {
    ++i;
    int64_t zeros = 0;
    while (i < n && number[i] == '0') ++i, ++zeros;
    lead = -zeros - 1;
  }
  while (i < n && number[i] != 'e' && number[i] != 'E') ++i;
  int64_t exponent = 0;
  if (i < n) {
    ++i;
    bool negative = i < n && number[i] == '-';
    if (i < n && (number[i] == '+' || number[i] == '-')) ++i;
    while (i < n && exponent < 1'000'000'000) exponent = exponent * 10 + (number[i++] - '0');
    if (negative) exponent = -exponent;
  }
  return lead + exponent > 0;
}

enum class Range { Inside, TooLarge, TooSmall };

// Converts text that DecimalPrefix accepted whole, correctly rounded.
double Convert(std::string_view number, Range& range) {
  const char* first = number.data();
  const char* last = first + number.size();
  if (*first == '+') ++first;  // from_chars takes "-" but not "+"
  double value = 0;
  auto res = std::from_chars(first, last, value, std::chars_format::general);
  range = Range::Inside;
  if (res.ec == std::errc::result_out_of_range) {
    bool negative = *first == '-';
    if (TooLarge(number)) {
      range = Range::TooLarge;
      value = negative ? -DBL_MAX : DBL_MAX;
    } else {
      range = Range::TooSmall;
      value = negative ? -0.0 : 0.0;
    }
  } else if (res.ec != std::errc() || res.ptr != last) {
    value = 0;  // cannot happen for text that passed DecimalPrefix
  }
  return value;
}

// Powers of ten that are doubles exactly (up to 10^22, as 5^22 < 2^53).
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};

bool IsAnswerBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

int16_t RoundHalfEven16(double value) {
  if (!std::isfinite(value)) ThrowDoesNotFit(value, "16");
  double r = NearestEven(value);
  if (r < -32768.0 || r > 32767.0) ThrowDoesNotFit(value, "16");
  return static_cast<int16_t>(r);
}

int32_t RoundHalfEven32(double value) {
  if (!std::isfinite(value)) ThrowDoesNotFit(value, "32");
  double r = NearestEven(value);
  if (r < -2147483648.0 || r > 2147483647.0) ThrowDoesNotFit(value, "32");
  return static_cast<int32_t>(r);
}

int32_t FloorToLong(double value) {
  if (!std::isfinite(value)) ThrowDoesNotFit(value, "32");
  double r = std::floor(value);
  if (r < -2147483648.0 || r > 2147483647.0) ThrowDoesNotFit(value, "32");
  return static_cast<int32_t>(r);
}

double FloorDouble(double value) { return std::floor(value); }

std::string NumberText(int16_t value) { return NumberText(static_cast<int32_t>(value)); }

std::string NumberText(int32_t value) {
  char buf[32];
  char* p = buf;
  int64_t wide = value;
  *p++ = wide < 0 ? '-' : ' ';
  p = WriteUnsigned(p, static_cast<uint64_t>(wide < 0 ? -wide : wide));
  return std::string(buf, p);
}

std::string NumberText(double value) {
  char buf[40];
  char* end = WriteNumberText(value, buf);
  return std::string(buf, end);
}

// The file-format text of a number as a person writes it: no blank for a
// positive sign, no point without decimals after it, a 0 before a leading
// point ("." and "" are 0).
static std::string Humane(std::string text) {
  if (!text.empty() && text[0] == ' ') text.erase(0, 1);
  if (text.ends_with('.')) text.pop_back();  // "152." is 152
  if (text.empty() || text == "-") return "0";
  if (text.starts_with('.')) return "0" + text;
  if (text.starts_with("-.")) return "-0" + text.substr(1);
  return text;
}

static std::string InSignPosition(std::string text) { return text[0] == '-' ? text : " " + text; }

std::string ShownNumber(double value) { return Humane(NumberText(value)); }
std::string ShownFigure(double value) { return InSignPosition(ShownNumber(value)); }

std::string GridSizeText(int64_t rows, int64_t columns) {
  return std::to_string(rows) + (rows == 1 ? " row x " : " rows x ") + std::to_string(columns) +
         (columns == 1 ? " column" : " columns");
}

std::string PrintedNumberText(int32_t value) { return NumberText(value) + ' '; }
std::string PrintedNumberText(double value) { return NumberText(value) + ' '; }

std::string ShownElevation(double value) { return Humane(ElevationText(value)); }
std::string ShownElevationFigure(double value) { return InSignPosition(ShownElevation(value)); }

std::string ExactText(double value) {
  char text[64];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string();
}

std::string ElevationText(double value) {
  char buf[kElevationTextMax];
  int length = ElevationByDigits(value, buf);
  return std::string(buf, static_cast<size_t>(length));
}

int AppendElevationText(double value, char* out) {
  // Fast path. With y = |value| * 100 in doubles, y differs from the exact
  // hundredths of the value rounded to 15 digits by less than 0.62e-14 * y
  // (half a unit in the 15th digit plus the rounding of the product). When
  // the fraction of y is farther than that from one half, no rounding
  // boundary lies between the two and floor(y + 0.5) is the answer.
  double magnitude = std::fabs(value);
  if (magnitude < 1e13) {
    double y = magnitude * 100.0;
    double whole = std::floor(y);
    double fraction = y - whole;  // exact: y < 2^52
    if (std::fabs(fraction - 0.5) > y * 2e-14) {
      uint64_t hundredths = static_cast<uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
      return WriteHundredths(hundredths, value < 0, out);
    }
    // Averages of two-decimal elevations sit on such halves all the time,
    // so they get a second fast path before the exact one.
    uint64_t hundredths;
    if (NearHalfHundredths(magnitude, static_cast<uint64_t>(whole), hundredths)) {
      return WriteHundredths(hundredths, value < 0, out);
    }
  }
  return ElevationByDigits(value, out);
}

double AnswerValue(std::string_view answer) {
  std::string packed;
  packed.reserve(answer.size());
  for (char c : answer) {
    if (!IsAnswerBlank(c)) packed.push_back(c);
  }
  size_t length = DecimalPrefix(packed);
  if (length == 0) return 0.0;
  Range range;
  return Convert(std::string_view(packed).substr(0, length), range);
}

std::optional<double> AnswerNumber(std::string_view answer) {
  size_t first = 0, last = answer.size();
  while (first < last && IsAnswerBlank(answer[first])) ++first;
  while (last > first && IsAnswerBlank(answer[last - 1])) --last;
  return ParseDecimal(answer.substr(first, last - first));
}

// The usual number of a survey, "500123.45" or "-0.5": an optional sign,
// digits with at most one point, and nothing else. When it has at most 19
// digits (leading zeros counted), they fit in 64 bits and at most 19 of
// them follow the point; when their value M (the point left out) is at
// most 2^53 too, M and 10^fraction are both doubles exactly, so their
// quotient, rounded once, is the decimal correctly rounded: the value
// from_chars gives, without its general machinery. False, and nothing
// set, for any other text, which takes the general way.
bool ParsePlainDecimal(std::string_view text, double& value) {
  const char* p = text.data();
  const char* const end = p + text.size();
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // The digits before the point and after it, each in a loop of its own.
  // Past 19 digits the value wraps round, but then it is not used.
  auto isDigit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
  uint64_t digits = 0;
  const char* const first = p;
  for (; p < end && isDigit(*p); ++p) digits = digits * 10 + static_cast<uint64_t>(*p - '0');
  size_t count = static_cast<size_t>(p - first), fraction = 0;
  if (p < end && *p == '.') {
    const char* const after = ++p;
    for (; p < end && isDigit(*p); ++p) digits = digits * 10 + static_cast<uint64_t>(*p - '0');
    fraction = static_cast<size_t>(p - after);
    count += fraction;
  }
  if (p != end || count == 0 || count > 19 || digits > (uint64_t{1} << 53)) return false;
  const double magnitude = static_cast<double>(digits) / kExactPow10[fraction];
  value = negative ? -magnitude : magnitude;
  return true;
}

std::optional<double> ParseDecimal(std::string_view text) {
  if (double plain; ParsePlainDecimal(text, plain)) return plain;
  if (text.empty() || DecimalPrefix(text) != text.size()) return std::nullopt;
  Range range;
  double value = Convert(text, range);
  // A number too large for a double has no value we could use; one too
  // small is 0 to within the precision of every figure of the program.
  if (range == Range::TooLarge) return std::nullopt;
  return value;
}

void PrintItems(PrintTarget& target, const std::vector<PrintItem>& items) {
  for (const PrintItem& item : items) {
    if (const auto* whole = std::get_if<int32_t>(&item.value)) {
      target.WriteText(PrintedNumberText(*whole));
    } else if (const auto* real = std::get_if<double>(&item.value)) {
      target.WriteText(PrintedNumberText(*real));
    } else {
      target.WriteText(std::get<std::string>(item.value));
    }
    if (item.lineEnd) target.LineEnd();
  }
}

}  // namespace dtm
