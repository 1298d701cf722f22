#pragma once
// Reading the groups of a coordinate file: Id, X, Y, Z.
//
// Fields end at a comma or a line end (LF or CR LF); between two numbers on
// one line, blanks or tabs separate fields too. Blanks around a comma belong
// to it, so "1 , 2" is two fields, and ",," holds an empty field (0). A comma
// directly before the line end does not add an empty field. Lines holding
// nothing but blanks are skipped where a group begins, so a blank line never
// ends the list. A lone CR (old Mac files) ends a line too, a last line
// without a line end still gives its fields, and a UTF-8 byte-order mark at
// the start is skipped.
//
// A field whose text is not a number, or is a number beyond the doubles
// ("abc", "inf", "nan", "1e400"), is a Failure naming the file, the line,
// the field and its text: read as 0 it would end the list early (a point
// number of 0 is the terminator) or put a point at the origin.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dtm {

struct PointGroup {
  int32_t Id = 0;
  double X = 0, Y = 0, Z = 0;
  int64_t line = 0;  // line on which the group began, from 1
};

// Text that arrives in pieces (a pipe, a device): the reader asks for more
// only when it needs to look at a byte it does not hold yet.
class TextSource {
 public:
  virtual ~TextSource() = default;
  // Puts up to `size` bytes into `buffer` and returns how many; 0 only at
  // the end of the text. Throws Failure (or Cancelled) when it cannot read.
  virtual size_t Read(char* buffer, size_t size) = 0;
};

class FieldReader {
 public:
  // No number is this long: a field that runs on further without a
  // separator is refused rather than held (/dev/zero is an endless field).
  static constexpr size_t kMaxFieldLength = size_t{1} << 20;

  // The reader works on text held by the caller (a file read whole, or a
  // memory map); `name` is used in messages.
  FieldReader(std::string_view text, std::string name);
  // The reader takes its text from `source` as it goes, holding only the
  // field it is reading and what is left of the last piece, so a long
  // stream costs no more memory than a short one. It gives the same groups
  // and failures as the same bytes held whole.
  FieldReader(TextSource& source, std::string name);

  // Reads one numeric field. Returns false at the end of the text (no field
  // left). An empty field gives 0; one that is not a number is a Failure
  // that calls the field `what` ("the easting ...").
  bool ReadNumber(double& value, const char* what = "field");

  // Reads the next group. Returns false when the text ends before all four
  // fields were read. A point number with a fraction is rounded half to
  // even; one outside 32 bits is a Failure naming the line.
  bool ReadGroup(PointGroup& group);

  int64_t Line() const { return line_; }
  // Bytes of the text read so far, from its start.
  size_t Offset() const { return dropped_ + pos_; }
  // Bytes of the text seen so far: all of a held text.
  size_t Size() const { return dropped_ + text_.size(); }
  // Bytes the reader holds now (for a source, what it has not let go yet).
  size_t Held() const { return text_.size(); }
  const std::string& Name() const { return name_; }

 private:
  static constexpr size_t kNoField = static_cast<size_t>(-1);

  // True when the byte `ahead` places after pos_ is there, asking the source
  // for more if need be (which may move the held text, never pos_'s byte).
  bool Has(size_t ahead = 0) { return pos_ + ahead < text_.size() || (source_ && Fill(ahead)); }
  bool Fill(size_t ahead);
  void ConsumeLineEnd();
  void SkipBlankLines();
  double FieldValue(std::string_view field, const char* what, int64_t line) const;

  std::string_view text_;
  std::string name_;
  size_t pos_ = 0;
  int64_t line_ = 1;
  // A source's text: held_ keeps the bytes from the first one still needed
  // (the field being read, else pos_); dropped_ counts those let go.
  TextSource* source_ = nullptr;
  std::string held_;
  size_t dropped_ = 0;
  size_t fieldStart_ = kNoField;
  bool ended_ = false;
};

}  // namespace dtm
