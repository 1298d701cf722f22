#pragma once
// The rows of a point table as its reader takes them apart: the bytes,
// held whole or arriving from a source in pieces, cut into rows and the
// rows into fields at the delimiter, quotes taken off. Part of the point
// table reader (survey/PointTable.h); the classes stay whole here so that
// the reading loop sees them as it did.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Failure.h"
#include "survey/FieldReader.h"

namespace dtm::table {

// No row of a point table is this long; bytes that run on further without a
// line end are no table (/dev/zero), and holding them would cost memory
// without end.
constexpr size_t kMaxRowLength = FieldReader::kMaxFieldLength;

// The bytes of the table, held whole or arriving from a source in pieces;
// only the piece being read is held.
class Bytes {
 public:
  explicit Bytes(std::string_view text) : text_(text) {}
  explicit Bytes(TextSource& source) : source_(&source) {}

  // The next byte, or -1 at the end.
  int Peek() {
    if (pos_ < text_.size() || Fill()) return static_cast<unsigned char>(text_[pos_]);
    return -1;
  }
  int Get() {
    int c = Peek();
    if (c >= 0) ++pos_;
    return c;
  }
  uint64_t Offset() const { return dropped_ + pos_; }
  // The bytes ahead in the piece held now (empty at the end), for a loop
  // that takes a run of them at once.
  std::string_view Ahead() {
    if (pos_ >= text_.size()) Fill();
    return text_.substr(pos_);
  }
  void Skip(size_t n) { pos_ += n; }

 private:
  [[gnu::noinline]] bool Fill() {
    if (!source_ || ended_) return false;
    dropped_ += text_.size();
    text_ = {};
    pos_ = 0;
    buffer_.resize(size_t{1} << 16);
    size_t got = source_->Read(buffer_.data(), buffer_.size());
    if (got == 0) {
      ended_ = true;
      return false;
    }
    text_ = std::string_view(buffer_.data(), got);
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  uint64_t dropped_ = 0;
  TextSource* source_ = nullptr;
  std::string buffer_;
  bool ended_ = false;
};

// One row: its fields' texts one after another, quotes taken off.
struct Row {
  std::string chars;
  std::vector<std::pair<size_t, size_t>> spans;  // offset and length of each field in chars
  int64_t line = 0;                              // where the row begins, from 1
  std::string problem;                           // a field the row cannot be read with

  size_t Fields() const { return spans.size(); }
  std::string_view Field(size_t i) const { return std::string_view(chars).substr(spans[i].first, spans[i].second); }
  // Blanks and delimiters only: a spreadsheet's empty rows.
  bool Empty() const { return problem.empty() && chars.empty(); }
  void Clear() {
    chars.clear();
    spans.clear();
    problem.clear();
  }
};

class RowReader {
 public:
  RowReader(Bytes& in, const std::string& name, int64_t line) : in_(in), name_(name), line_(line) {}
  void SetDelimiter(char d) { delimiter_ = d; }
  int64_t Line() const { return line_; }
  uint64_t Offset() const { return in_.Offset(); }

  // The next line as it stands, without its line end; false at the end.
  bool ReadLine(std::string& text, int64_t& line) {
    text.clear();
    if (in_.Peek() < 0) return false;
    line = line_;
    for (int c; (c = in_.Peek()) >= 0 && c != '\n' && c != '\r';) {
      text += static_cast<char>(in_.Get());
      if (text.size() > kMaxRowLength) TooLong(line, false, 0);
    }
    EndLine();
    return true;
  }

  // The next row, fields split at the delimiter (at runs of blanks for ' ');
  // false at the end.
  bool ReadRow(Row& row) {
    row.Clear();
    if (in_.Peek() < 0) return false;
    row.line = line_;
    const uint64_t start = in_.Offset();
    const bool blanks = delimiter_ == ' ';
    const auto isBlank = [&](int c) { return c == ' ' || (c == '\t' && delimiter_ != '\t'); };
    const auto endsField = [&](int c) {
      return c < 0 || c == '\n' || c == '\r' || (blanks ? isBlank(c) : c == delimiter_);
    };
    const auto guard = [&](bool quoted) {
      if (in_.Offset() - start > kMaxRowLength) TooLong(row.line, quoted, row.Fields() + 1);
    };
    for (;;) {
      int c;
      while (isBlank(c = in_.Peek())) {
        in_.Get();
        guard(false);
      }
      if (blanks && (c < 0 || c == '\n' || c == '\r')) break;
      const size_t begin = row.chars.size();
      if (c == '"') {
        in_.Get();
        const int64_t opened = line_;
        for (;;) {
          c = in_.Get();
          if (c < 0) {
            throw Failure(name_ + " line " + std::to_string(opened) + ": the quote that opens field " +
                          std::to_string(row.Fields() + 1) + " is never closed");
          }
          if (c == '"') {
            if (in_.Peek() != '"') break;
            in_.Get();
          } else if (c == '\n' || (c == '\r' && in_.Peek() != '\n')) {
            ++line_;
          }
          row.chars += static_cast<char>(c);
          guard(true);
        }
        while (isBlank(c = in_.Peek())) {
          in_.Get();
          guard(false);
        }
        if (!endsField(c)) {
          if (row.problem.empty())
            row.problem = "field " + std::to_string(row.Fields() + 1) + " has text after its closing quote";
          while (!endsField(in_.Peek())) {
            in_.Get();
            guard(false);
          }
        }
      } else {
        for (;;) {
          // One byte past the longest row at most, so a held text of any
          // length fails where a stream of the same bytes does.
          const size_t room = kMaxRowLength + 1 - static_cast<size_t>(in_.Offset() - start);
          const std::string_view ahead = in_.Ahead().substr(0, room);
          size_t n = 0;
          while (n < ahead.size() && !endsField(static_cast<unsigned char>(ahead[n]))) ++n;
          row.chars.append(ahead.data(), n);
          in_.Skip(n);
          guard(false);
          if (n < ahead.size() || ahead.empty()) break;
        }
        // Blanks before the delimiter belong to it, as those after it do.
        while (row.chars.size() > begin && isBlank(row.chars.back())) row.chars.pop_back();
      }
      row.spans.emplace_back(begin, row.chars.size() - begin);
      c = in_.Peek();
      if (c < 0 || c == '\n' || c == '\r') break;
      if (!blanks) in_.Get();
    }
    EndLine();
    return true;
  }

 private:
  void EndLine() {
    int c = in_.Get();
    if (c < 0) return;
    if (c == '\r' && in_.Peek() == '\n') in_.Get();
    ++line_;
  }

  [[noreturn]] void TooLong(int64_t line, bool quoted, size_t field) const {
    if (quoted) {
      throw Failure(name_ + " line " + std::to_string(line) + ": the quote that opens field " + std::to_string(field) +
                    " runs on for more than 1 MiB without closing");
    }
    throw Failure(name_ + " line " + std::to_string(line) +
                  ": a row longer than 1 MiB; this is not a point table, or its rows do not end in line ends");
  }

  Bytes& in_;
  const std::string& name_;
  int64_t line_;
  char delimiter_ = ',';
};

}  // namespace dtm::table
