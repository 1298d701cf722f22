/*
 * Reads a DTM text file from front to back: the constructor opens it and checks the header line,
 * then each ReadRow gives one grid row, and the call after the last row checks that nothing but
 * blank lines follows. Bytes pass from Fill through Next to ReadField, which cuts them at commas
 * and line ends, and ReadValue turns each field into a number. Rows are counted by values, not by
 * lines, so a grid row may span several lines. The line number and the kind of the last separator
 * are carried from field to field, and the messages and the end checks depend on them.
 */
#include "interpolation/DtmTextReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "state/ErrnoFailure.h"
#include "state/Failure.h"
#include "state/Numbers.h"

namespace dtm {

namespace {

constexpr size_t kBufferSize = size_t{1} << 16;
// The longest header line a writer makes is six numbers of some 25
// characters; anything much longer is no header.
constexpr size_t kHeaderMax = 1024;
// An elevation text may be long (a huge value has every digit before the
// point); a field beyond that is no value, and is not kept whole.
constexpr size_t kFieldMax = static_cast<size_t>(kElevationTextMax) + 16;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text and must not outlive it.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A field as a message quotes it: cut short when long. Built by appending:
// GCC 12 at -O3 warns falsely (-Wrestrict) on "\"" + text.
std::string Quoted(std::string_view text) {
  constexpr size_t kShown = 40;
  std::string quoted(1, '"');
  quoted.append(text.substr(0, kShown));
  if (text.size() > kShown) quoted.append("...");
  quoted.push_back('"');
  return quoted;
}

// "inf", "-NaN", "infinity": what a program that printed a non-finite
// figure would have written.
bool LooksNonFinite(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "inf" || lower == "infinity" || lower == "nan";
}

// A number in form that no double holds (1E+400).
bool BeyondDouble(std::string_view text) {
  // std::from_chars takes no leading plus sign, so it is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: 1E+400 passes, 1E+400x does not.
  return error == std::errc::result_out_of_range && stop == text.data() + text.size();
}

std::string Count(int64_t n) { return std::to_string(n); }

}  // namespace

DtmTextReader::DtmTextReader(const std::string& path) : path_(path), buffer_(kBufferSize) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) ThrowErrno("cannot open the DTM file", path, errno);
  // No destructor runs for an object whose constructor throws, so the handler at the end closes
  // the descriptor itself.
  try {
    // The header line, read byte by byte up to its line end.
    std::string line;
    // An int, so that the -1 of the file's end stays apart from every byte value.
    int c;
    while ((c = Next()) >= 0 && c != '\n') {
      if (line.size() == kHeaderMax) Fail(1, "the header line is longer than any header: it is not six numbers "
                                             "Nr, Nc, Xmin, Ymax, Dx, Dy");
      line += static_cast<char>(c);
    }
    // A header cut off without a line end is still parsed; only a file without any byte counts as
    // empty here.
    if (c < 0 && line.empty()) throw Failure("the DTM file " + path_ + " is empty: it has no header line");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line_ = 2;

    std::vector<std::string_view> items;
    std::string_view rest = line;
    // The items are views into line, which must stay unchanged while they are used. A comma at the
    // end begins one more, empty item, so six numbers and a trailing comma count as seven and are
    // refused.
    for (;;) {
      size_t comma = rest.find(',');
      items.push_back(Trimmed(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (items.size() != 6)
      Fail(1, "the header holds " + Count(static_cast<int64_t>(items.size())) +
                  (items.size() == 1 ? " item" : " items") + ", not the six numbers Nr, Nc, Xmin, Ymax, Dx, Dy");
    static const char* const kNames[6] = {"Nr", "Nc", "Xmin", "Ymax", "Dx", "Dy"};
    double figures[6];
    for (int i = 0; i < 6; ++i) {
      const std::string name = kNames[i];
      std::optional<double> value = ParseDecimal(items[static_cast<size_t>(i)]);
      if (!value) {
        const bool infinite = LooksNonFinite(items[static_cast<size_t>(i)]) ||
                              BeyondDouble(items[static_cast<size_t>(i)]);
        Fail(1, name + " " + Quoted(items[static_cast<size_t>(i)]) +
                    (infinite ? " is not a finite number" : " is not a number"));
      }
      figures[i] = *value;
    }
    // These checks come before the casts to int32_t below, because converting a double outside
    // that range is undefined. An infinite value would pass the whole-number test but fails one of
    // the two bounds.
    for (int i = 0; i < 2; ++i) {
      const double v = figures[i];
      const std::string name = kNames[i];
      const std::string shown = Quoted(items[static_cast<size_t>(i)]);
      if (v != std::floor(v)) Fail(1, name + " " + shown + " is not a whole number");
      if (v < 2) Fail(1, name + " " + shown + " is below 2: a grid has two " + (i == 0 ? "rows" : "columns") +
                             " of nodes at least");
      if (v > std::numeric_limits<int32_t>::max())
        Fail(1, name + " " + shown + " is beyond 32 bits (at most 2147483647)");
    }
    // Written as a negated comparison, so that a NaN would be refused as well.
    for (int i = 4; i < 6; ++i)
      if (!(figures[i] > 0))
        Fail(1, std::string(kNames[i]) + " " + Quoted(items[static_cast<size_t>(i)]) +
                    " is not positive: the spacing of the nodes must be above 0");
    header_.Nr = static_cast<int32_t>(figures[0]);
    header_.Nc = static_cast<int32_t>(figures[1]);
    header_.Xmin = figures[2];
    header_.Ymax = figures[3];
    header_.Dx = figures[4];
    header_.Dy = figures[5];
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

DtmTextReader::~DtmTextReader() {
  if (fd_ >= 0) ::close(fd_);
}

void DtmTextReader::Fail(int64_t line, const std::string& what) const {
  throw Failure("the DTM file " + path_ + " line " + Count(line) + ": " + what);
}

// Refills the whole buffer and returns true only when at least one byte came. A read interrupted
// by a signal is tried again. The file's end is remembered, so later calls return false without
// reading.
bool DtmTextReader::Fill() {
  if (eof_) return false;
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno("cannot read the DTM file", path_, errno);
    at_ = 0;
    end_ = static_cast<size_t>(n);
    if (n == 0) eof_ = true;
    return n > 0;
  }
}

inline int DtmTextReader::Next() {
  if (at_ == end_ && !Fill()) return -1;
  // Without the cast a byte of 255 could come out as -1 where char is signed, and would look like
  // the end of the file.
  return static_cast<unsigned char>(buffer_[at_++]);
}

// Leaves the text before the next separator in field_ and tells which separator ended it. Only a
// line feed advances line_.
DtmTextReader::Stop DtmTextReader::ReadField() {
  field_.clear();
  bool overlong = false;
  for (;;) {
    int c = Next();
    if (c == ',') return Stop::Comma;
    if (c < 0 || c == '\n') {
      // The CR of a CR LF, or of a last line cut before its LF.
      if (!field_.empty() && field_.back() == '\r') field_.pop_back();
      if (c < 0) return Stop::FileEnd;
      ++line_;
      return Stop::LineEnd;
    }
    // Characters beyond the limit are still consumed up to the separator, so the next field starts
    // in the right place while memory stays bounded.
    if (field_.size() < kFieldMax) {
      field_ += static_cast<char>(c);
    } else if (!overlong) {
      overlong = true;  // kept as far as it goes: it is no number either way
    }
  }
}

double DtmTextReader::ReadValue() {
  const int64_t node = valuesRead_ + 1;
  // Taken before ReadField, which may already step line_ to the following line.
  const int64_t fieldLine = line_;
  if (atFileEnd_) Short(fieldLine);
  Stop stop = ReadField();
  const bool lineBegan = lineHasField_;
  // After a comma the next field belongs to the same line. This tells an empty field behind a
  // comma, as in "5,", from a line with nothing on it.
  lineHasField_ = stop == Stop::Comma;
  atFileEnd_ = stop == Stop::FileEnd;
  std::string_view text = Trimmed(field_);
  if (text.empty() && !lineBegan && stop != Stop::Comma) {
    // Nothing on this line, or nothing left in the file.
    if (stop == Stop::FileEnd) Short(fieldLine - 1);
    Fail(fieldLine, "the line holds no value; value " + Count(node) + " of " + Count(header_.NodeCount()) +
                        " was expected here");
  }
  // Rows and columns count from 1: with Nc = 4, value 6 gives row 5 / 4 + 1 = 2 and column 5 % 4 +
  // 1 = 2.
  const int64_t row = (node - 1) / header_.Nc + 1, column = (node - 1) % header_.Nc + 1;
  const std::string where = "value " + Count(node) + " (row " + Count(row) + ", column " + Count(column) + ")";
  if (text.empty()) Fail(fieldLine, where + " is empty");
  ++valuesRead_;
  if (text == ".") return 0;  // zero in the elevation picture
  std::optional<double> value = ParseDecimal(text);
  if (!value || !std::isfinite(*value)) Fail(fieldLine, where + " " + Quoted(text) + " is not a number");
  return *value;
}

void DtmTextReader::Short(int64_t lastLine) const {
  throw Failure("the DTM file " + path_ + " is cut short: it ends after line " + Count(lastLine) + " with " +
                Count(valuesRead_) + " of the " + Count(header_.NodeCount()) + " values its header gives (" +
                Count(header_.Nr) + " x " + Count(header_.Nc) + ")");
}

// Starts from the separator that ended the last value, so it is valid only once all Nr rows have
// been read.
void DtmTextReader::CheckRest() {
  const std::string behind = "values behind the last one: the header gives " + Count(header_.Nr) + " x " +
                             Count(header_.Nc) + " = " + Count(header_.NodeCount()) + " values";
  // A comma after the last value begins another one.
  if (lineHasField_) Fail(line_, behind);
  if (atFileEnd_) return;
  // Blank lines may follow; nothing else.
  for (;;) {
    const int64_t fieldLine = line_;
    Stop stop = ReadField();
    // A comma is refused even when the field before it is empty, since it separates values.
    if (stop == Stop::Comma || !Trimmed(field_).empty()) Fail(fieldLine, behind);
    if (stop == Stop::FileEnd) return;
  }
}

bool DtmTextReader::ReadRow(std::span<double> row) {
  if (row.size() != static_cast<size_t>(header_.Nc))
    throw Failure("a row of the DTM file " + path_ + " holds " + Count(header_.Nc) + " values, not " +
                  Count(static_cast<int64_t>(row.size())));
  // Surplus values are found only by the call after the last row, so a caller that stops after Nr
  // rows does not learn of them. The flag keeps later calls from checking again.
  if (rowsRead_ == header_.Nr) {
    if (!restChecked_) {
      CheckRest();
      restChecked_ = true;
    }
    return false;
  }
  // When a value fails, the row is left partly overwritten and is not counted.
  for (double& value : row) value = ReadValue();
  ++rowsRead_;
  return true;
}

DtmTextHeader ReadDtmText(const std::string& path,
                          const std::function<void(int32_t row, std::span<const double> values)>& onRow) {
  // One buffer serves all rows, so onRow must copy what it wants to keep. The loop runs until
  // ReadRow returns false, which includes the check behind the last value; a failure there comes
  // after onRow has seen every row.
  DtmTextReader reader(path);
  std::vector<double> row(static_cast<size_t>(reader.Header().Nc));
  while (reader.ReadRow(row)) onRow(reader.RowsRead(), row);
  return reader.Header();
}

}  // namespace dtm
