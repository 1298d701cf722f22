#pragma once
// Reading the groups of a coordinate file: Id, X, Y, Z.
//
// Fields end at a comma or a line end (LF or CR LF); between two numbers on
// one line, blanks or tabs separate fields too. Blanks around a comma belong
// to it, so "1 , 2" is two fields, and ",," holds an empty field (0). A comma
// directly before the line end does not add an empty field. Lines holding
// nothing but blanks are skipped where a group begins, so a blank line never
// ends the list. A field whose text is not a number reads as 0 and is
// counted, with the line of the first one, so callers can warn about it.
// A lone CR (old Mac files) ends a line too, a last line without a line end
// still gives its fields, and a UTF-8 byte-order mark at the start is
// skipped.
#include <cstdint>
#include <string>
#include <string_view>

namespace dtm {

struct PointGroup {
  int32_t Id = 0;
  double X = 0, Y = 0, Z = 0;
  int64_t line = 0;  // line on which the group began, from 1
};

class FieldReader {
 public:
  // The reader works on text held by the caller (a file read whole, or a
  // memory map); `name` is used in messages.
  FieldReader(std::string_view text, std::string name);

  // Reads one numeric field. Returns false at the end of the text (no field
  // left). An empty or non-numeric field gives 0.
  bool ReadNumber(double& value);

  // Reads the next group. Returns false when the text ends before all four
  // fields were read. A point number with a fraction is rounded half to
  // even; one outside 32 bits is a Failure naming the line.
  bool ReadGroup(PointGroup& group);

  int64_t Line() const { return line_; }
  int64_t NonNumericFields() const { return nonNumeric_; }
  int64_t FirstNonNumericLine() const { return firstNonNumericLine_; }
  size_t Offset() const { return pos_; }
  size_t Size() const { return text_.size(); }
  const std::string& Name() const { return name_; }

 private:
  void SkipBlankLines();
  std::string_view text_;
  std::string name_;
  size_t pos_ = 0;
  int64_t line_ = 1;
  int64_t nonNumeric_ = 0;
  int64_t firstNonNumericLine_ = 0;
};

}  // namespace dtm
