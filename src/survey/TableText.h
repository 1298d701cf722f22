#pragma once
// The small pieces of text work of the point table reader: comparing and
// trimming fields, showing them in messages, naming delimiters, telling
// numbers. Part of the point table reader (survey/PointTable.h).
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace dtm::table {

inline std::string Count(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

inline std::string_view Trimmed(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
  return t;
}

// A field as a message shows it: control characters escaped so a field
// cannot move the cursor or forge a line, and cut after a few dozen bytes,
// never inside a letter.
std::string Shown(std::string_view field);

std::string Quoted(std::string_view field);

std::string DelimiterName(char d);

bool ValidDelimiter(char d);

// The number form ParseDecimal reads, whatever its size: what tells a number
// too large for a double from a text that is no number at all.
bool HasNumberForm(std::string_view t);

// The field as a number with either decimal mark, for telling a header
// from a row of numbers.
bool IsNumberWithAnyMark(std::string_view field);

}  // namespace dtm::table
