/*
 * Prepares field text for messages and tells whether a field reads as a number. Quoted wraps what
 * Shown returns, so both cut and escape alike. The functions share no state and may be called in
 * any order.
 */
#include "survey/TableText.h"

#include <algorithm>

#include "base/Numbers.h"
#include "base/Printable.h"

namespace dtm::table {

std::string Shown(std::string_view field) {
  constexpr size_t kShownLength = 40;
  if (field.size() <= kShownLength) return EscapeControls(field);
  // field[40] exists here because only longer fields get this far. When a two-byte UTF-8 letter
  // fills bytes 39 and 40, byte 40 is a continuation byte, so cut drops to 39.
  size_t cut = kShownLength;
  while (cut > 0 && (static_cast<unsigned char>(field[cut]) & 0xC0) == 0x80) --cut;
  return EscapeControls(field.substr(0, cut)) + "...";
}

std::string Quoted(std::string_view field) {
  // Built up in steps: GCC 12 sees a false overlap in "\"" + text at -O3.
  std::string text(1, '"');
  text += Shown(field);
  text += '"';
  return text;
}

std::string DelimiterName(char d) {
  switch (d) {
    case ',':
      return "commas";
    case ';':
      return "semicolons";
    case '\t':
      return "tabs";
    case '|':
      return "vertical bars";
    default:
      return "blanks";
  }
}

bool ValidDelimiter(char d) { return d == ',' || d == ';' || d == '\t' || d == '|' || d == ' '; }

bool HasNumberForm(std::string_view t) {
  size_t i = 0, n = t.size(), digits = 0;
  const auto digit = [&](size_t k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  while (digit(i)) ++i, ++digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (digit(i)) ++i, ++digits;
  }
  // A lone sign or point has no digit and fails, while "5." and ".5" pass.
  if (digits == 0) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == n;
}

bool IsNumberWithAnyMark(std::string_view field) {
  std::string t(Trimmed(field));
  if (ParseDecimal(t)) return true;
  std::replace(t.begin(), t.end(), ',', '.');
  return ParseDecimal(t).has_value();
}

}  // namespace dtm::table
