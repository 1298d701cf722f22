#include "survey/FieldReader.h"

#include <algorithm>
#include <cmath>

#include "base/Failure.h"
#include "base/Numbers.h"
#include "base/Printable.h"

namespace dtm {

namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
inline bool EndsField(char c) { return IsBlank(c) || IsLineEnd(c) || c == ','; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A field of this form is a number, only perhaps too large for a double:
// optional sign, digits with an optional "." and fraction (a digit at
// least), optional exponent. The same form ParseDecimal reads.
bool HasNumberForm(std::string_view t) {
  size_t i = 0, n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && IsDigit(t[i])) ++i, ++digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && IsDigit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < n && IsDigit(t[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == n;
}

bool OnlyNumberCharacters(std::string_view t) {
  return std::all_of(t.begin(), t.end(), [](char c) {
    return IsDigit(c) || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
  });
}

// UTF-8 characters that print as nothing but change what is shown: a
// byte-order mark out of place, zero-width spaces and joiners, and the
// marks that turn the direction of the text.
bool IsInvisibleFormat(std::string_view t, size_t i) {
  if (i + 3 > t.size()) return false;
  const auto b = [&](size_t k) { return static_cast<unsigned char>(t[i + k]); };
  if (b(0) == 0xEF) return b(1) == 0xBB && b(2) == 0xBF;  // U+FEFF
  if (b(0) != 0xE2) return false;
  if (b(1) == 0x80) return (b(2) >= 0x8B && b(2) <= 0x8F) || (b(2) >= 0xAA && b(2) <= 0xAE);
  if (b(1) == 0x81) return (b(2) >= 0xA0 && b(2) <= 0xA4) || (b(2) >= 0xA6 && b(2) <= 0xA9);
  return false;
}

std::string Escaped(std::string_view text) {
  std::string out;
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsInvisibleFormat(text, i)) continue;
    out += EscapeControls(text.substr(from, i - from));
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t k = i; k < i + 3; ++k) {
      const auto c = static_cast<unsigned char>(text[k]);
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 0xf];
    }
    i += 2;
    from = i + 1;
  }
  return out + EscapeControls(text.substr(from));
}

// The field as a message shows it: quoted, control characters and
// invisible ones escaped, so that a field cannot move the cursor or forge a
// line on the user's terminal, and "5" with a stray mark in front does not
// read "5"; cut after a few dozen characters of what is shown, never inside
// a letter or an escape.
std::string Shown(std::string_view field) {
  constexpr size_t kShownLength = 40;
  std::string out = "\"";
  for (size_t i = 0; i < field.size();) {
    const auto lead = static_cast<unsigned char>(field[i]);
    size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    n = std::min(n, field.size() - i);
    std::string piece = Escaped(field.substr(i, n));
    if (out.size() - 1 + piece.size() > kShownLength) return out + "...\"";
    out += piece;
    i += n;
  }
  return out + "\"";
}

}  // namespace

FieldReader::FieldReader(std::string_view text, std::string name)
    : text_(text), name_(std::move(name)) {
  // Editors on Windows like to put a byte-order mark in front of UTF-8
  // text; left in place it would make the first point number a field that
  // is not a number.
  if (text_.substr(0, 3) == kByteOrderMark) pos_ = 3;
}

FieldReader::FieldReader(TextSource& source, std::string name) : name_(std::move(name)), source_(&source) {
  // The mark may come in more than one piece.
  Has(2);
  if (text_.substr(0, 3) == kByteOrderMark) pos_ = 3;
}

bool FieldReader::Fill(size_t ahead) {
  constexpr size_t kPiece = size_t{1} << 16;
  while (!ended_ && pos_ + ahead >= text_.size()) {
    // One byte more than the longest field is enough to tell that a field
    // is too long; holding more would let an endless one fill the memory.
    if (fieldStart_ != kNoField && text_.size() - fieldStart_ > kMaxFieldLength) return false;
    // Let go of what has been read, once there is enough of it to be worth
    // moving the rest to the front.
    const size_t keep = std::min(pos_, fieldStart_);
    if (keep >= kPiece) {
      held_.erase(0, keep);
      dropped_ += keep;
      pos_ -= keep;
      if (fieldStart_ != kNoField) fieldStart_ -= keep;
    }
    const size_t used = held_.size();
    held_.resize(used + kPiece);
    size_t got = 0;
    try {
      got = std::min(source_->Read(held_.data() + used, kPiece), kPiece);
    } catch (...) {
      held_.resize(used);
      text_ = held_;
      throw;
    }
    held_.resize(used + got);
    text_ = held_;
    if (got == 0) ended_ = true;
  }
  return pos_ + ahead < text_.size();
}

// One line end at pos_: CR LF, LF, or a lone CR (old Mac files).
void FieldReader::ConsumeLineEnd() {
  if (text_[pos_] == '\r' && Has(1) && text_[pos_ + 1] == '\n') ++pos_;
  ++pos_;
  ++line_;
}

void FieldReader::SkipBlankLines() {
  // The blanks in front of a number are skipped by ReadNumber as well, so
  // they may be passed over here whether or not a line end follows.
  for (;;) {
    while (Has() && IsBlank(text_[pos_])) ++pos_;
    if (!Has() || !IsLineEnd(text_[pos_])) return;
    ConsumeLineEnd();
  }
}

double FieldReader::FieldValue(std::string_view field, const char* what, int64_t line) const {
  // The usual field first, without ParseDecimal's optional.
  if (double plain; ParsePlainDecimal(field, plain)) return plain;
  if (field.size() <= kMaxFieldLength) {
    std::optional<double> number = ParseDecimal(field);
    if (number && std::isfinite(*number)) return *number;
  }
  std::string where = name_ + " line " + std::to_string(line) + ": the " + what + " " + Shown(field);
  // Only the first bytes a stream reader holds decide, so that a stream
  // and a file of the same bytes fail alike.
  if (field.size() > kMaxFieldLength) {
    if (OnlyNumberCharacters(field.substr(0, kMaxFieldLength + 1)))
      throw Failure(where + " is too long to be a number (more than 1 MiB without a separator)");
    throw Failure(where + " is not a number");
  }
  if (HasNumberForm(field)) throw Failure(where + " is too large a number (more than 1.8E+308 in size)");
  throw Failure(where + " is not a number");
}

bool FieldReader::ReadNumber(double& value, const char* what) {
  while (Has() && IsBlank(text_[pos_])) ++pos_;
  if (!Has()) return false;

  char c = text_[pos_];
  if (IsLineEnd(c)) {
    // A line with nothing on it inside a group: an empty field.
    value = 0;
    ConsumeLineEnd();
    return true;
  }

  if (c == ',') {
    value = 0;  // ",," or a comma at the start of a line: an empty field
  } else {
    const int64_t line = line_;
    fieldStart_ = pos_;
    for (;;) {
      const char* data = text_.data();
      const size_t size = text_.size();
      size_t end = pos_;
      while (end < size && !EndsField(data[end])) ++end;
      pos_ = end;
      if (end < size || !source_ || !Fill(0)) break;
    }
    value = FieldValue(text_.substr(fieldStart_, pos_ - fieldStart_), what, line);
    fieldStart_ = kNoField;
    while (Has() && IsBlank(text_[pos_])) ++pos_;
    if (!Has()) return true;
    c = text_[pos_];
    if (IsLineEnd(c)) {
      ConsumeLineEnd();
      return true;
    }
    if (c != ',') return true;  // the next number on the same line
  }

  // The comma that ends this field, the blanks after it, and a line end
  // right behind it: "1,2,3,4," is four fields.
  ++pos_;
  while (Has() && IsBlank(text_[pos_])) ++pos_;
  if (Has() && IsLineEnd(text_[pos_])) ConsumeLineEnd();
  return true;
}

bool FieldReader::ReadGroup(PointGroup& group) {
  SkipBlankLines();
  int64_t first = line_;
  double id = 0;
  if (!ReadNumber(id, "point number")) return false;
  if (!ReadNumber(group.X, "easting") || !ReadNumber(group.Y, "northing") || !ReadNumber(group.Z, "elevation"))
    return false;
  try {
    group.Id = RoundHalfEven32(id);
  } catch (const Failure&) {
    throw Failure(name_ + " line " + std::to_string(first) + ": point number " + ShownNumber(id) +
                  " does not fit in 32 bits");
  }
  group.line = first;
  return true;
}

}  // namespace dtm
