#include "state/FieldReader.h"

#include "state/Failure.h"
#include "state/Numbers.h"

namespace dtm {

namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
inline bool EndsField(char c) { return IsBlank(c) || IsLineEnd(c) || c == ','; }

// One line end at `pos`: CR LF, LF, or a lone CR (old Mac files).
inline void ConsumeLineEnd(std::string_view text, size_t& pos, int64_t& line) {
  if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
  ++pos;
  ++line;
}

}  // namespace

FieldReader::FieldReader(std::string_view text, std::string name)
    : text_(text), name_(std::move(name)) {
  // Editors on Windows like to put a byte-order mark in front of UTF-8
  // text; left in place it would turn the first point number into 0.
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

void FieldReader::SkipBlankLines() {
  const size_t size = text_.size();
  size_t probe = pos_;
  while (true) {
    while (probe < size && IsBlank(text_[probe])) ++probe;
    if (probe >= size || !IsLineEnd(text_[probe])) return;
    pos_ = probe;
    ConsumeLineEnd(text_, pos_, line_);
    probe = pos_;
  }
}

bool FieldReader::ReadNumber(double& value) {
  const size_t size = text_.size();
  while (pos_ < size && IsBlank(text_[pos_])) ++pos_;
  if (pos_ >= size) return false;

  char c = text_[pos_];
  if (IsLineEnd(c)) {
    // A line with nothing on it inside a group: an empty field.
    value = 0;
    ConsumeLineEnd(text_, pos_, line_);
    return true;
  }

  if (c == ',') {
    value = 0;  // ",," or a comma at the start of a line: an empty field
  } else {
    size_t start = pos_;
    while (pos_ < size && !EndsField(text_[pos_])) ++pos_;
    std::optional<double> number = ParseDecimal(text_.substr(start, pos_ - start));
    if (number) {
      value = *number;
    } else {
      value = 0;
      if (nonNumeric_++ == 0) firstNonNumericLine_ = line_;
    }
    while (pos_ < size && IsBlank(text_[pos_])) ++pos_;
    if (pos_ >= size) return true;
    c = text_[pos_];
    if (IsLineEnd(c)) {
      ConsumeLineEnd(text_, pos_, line_);
      return true;
    }
    if (c != ',') return true;  // the next number on the same line
  }

  // The comma that ends this field, the blanks after it, and a line end
  // right behind it: "1,2,3,4," is four fields.
  ++pos_;
  while (pos_ < size && IsBlank(text_[pos_])) ++pos_;
  if (pos_ < size && IsLineEnd(text_[pos_])) ConsumeLineEnd(text_, pos_, line_);
  return true;
}

bool FieldReader::ReadGroup(PointGroup& group) {
  SkipBlankLines();
  int64_t first = line_;
  double id = 0;
  if (!ReadNumber(id)) return false;
  if (!ReadNumber(group.X) || !ReadNumber(group.Y) || !ReadNumber(group.Z)) return false;
  try {
    group.Id = RoundHalfEven32(id);
  } catch (const Failure&) {
    std::string shown = NumberText(id);
    if (!shown.empty() && shown[0] == ' ') shown.erase(0, 1);
    throw Failure(name_ + " line " + std::to_string(first) + ": point number " + shown +
                  " does not fit in 32 bits");
  }
  group.line = first;
  return true;
}

}  // namespace dtm
