#include "formats/DtmTextReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "base/ErrnoFailure.h"
#include "base/Failure.h"
#include "formats/DtmFile.h"
#include "base/Numbers.h"
#include "base/Printable.h"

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

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A field as a message quotes it: cut short when long. Built by appending:
// GCC 12 at -O3 warns falsely (-Wrestrict) on "\"" + text.
// Control characters are shown escaped (a tab as \t): a message goes to
// terminals and dialogs, which a raw byte could steer.
std::string Quoted(std::string_view text) {
  constexpr size_t kShown = 40;
  std::string quoted(1, '"');
  quoted.append(EscapeControls(text.substr(0, kShown)));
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
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc::result_out_of_range && stop == text.data() + text.size();
}

std::string Count(int64_t n) { return std::to_string(n); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ElevationText of the largest double.
const std::string kLargestText = ElevationText(DBL_MAX);

// The elevation picture exactly as ElevationText writes it: an optional
// "-", the whole part without a leading 0 (none for a magnitude below 1),
// ".", at most two decimals of which the last is not 0, and not "-." (a
// value that is 0 to two decimals has no sign). The writer rounds to 15
// significant digits first, so every digit behind the 15th is 0. A text of
// this form reads to a double whose ElevationText is the text again.
bool InElevationPicture(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  const bool negative = i < n && text[i] == '-';
  if (negative) ++i;
  const size_t wholeAt = i;
  while (i < n && IsDigit(text[i])) ++i;
  const size_t whole = i - wholeAt;
  if (whole > 0 && text[wholeAt] == '0') return false;
  if (i == n || text[i] != '.') return false;
  const size_t pointAt = i++;
  while (i < n && IsDigit(text[i])) ++i;
  const size_t decimals = i - pointAt - 1;
  if (i != n || decimals > 2) return false;
  if (decimals > 0 && text[n - 1] == '0') return false;
  if (negative && whole == 0 && decimals == 0) return false;
  // With a whole part, its first digit is significant; the decimals end in
  // a digit that is not 0, so with decimals the whole text has 15 digits
  // at most, and without them digits 16 on must be 0.
  if (whole + decimals > 15) {
    if (decimals > 0) return false;
    for (size_t k = wholeAt + 15; k < pointAt; ++k)
      if (text[k] != '0') return false;
  }
  return true;
}

}  // namespace

DtmTextReader::DtmTextReader(const std::string& path) : path_(path), buffer_(kBufferSize) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) ThrowErrno("cannot open the DTM file", path, errno);
  try {
    // The header line, read byte by byte up to its line end.
    std::string line;
    int c;
    int64_t headerBytes = 0;
    while ((c = Next()) >= 0) {
      ++headerBytes;
      if (c == '\n') break;
      if (line.size() == kHeaderMax) Fail(1, "the header line is longer than any header: it is not six numbers "
                                             "Nr, Nc, Xmin, Ymax, Dx, Dy");
      line += static_cast<char>(c);
    }
    if (c < 0 && line.empty()) throw Failure("the DTM file " + path_ + " is empty: it has no header line");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line_ = 2;

    std::vector<std::string_view> items, raw;
    std::string_view rest = line;
    for (;;) {
      size_t comma = rest.find(',');
      raw.push_back(rest.substr(0, comma));
      items.push_back(Trimmed(raw.back()));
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
    // Each number as the writer prints it: its sign position, the number
    // to 15 digits, one blank. Anything else was typed or damaged.
    for (int i = 0; i < 6; ++i) {
      const std::string written =
          i < 2 ? PrintedNumberText(static_cast<int32_t>(figures[i])) : PrintedNumberText(figures[i]);
      if (raw[static_cast<size_t>(i)] != written)
        Fail(1, std::string(kNames[i]) + " " + Quoted(raw[static_cast<size_t>(i)]) +
                    " is not in the form this program writes its header in: " + Quoted(written));
    }
    SizeAgainstFile(headerBytes);
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

DtmTextReader::~DtmTextReader() {
  if (fd_ >= 0) ::close(fd_);
}

void DtmTextReader::SizeAgainstFile(int64_t headerBytes) const {
  // A pipe or a device cannot be sized; what it sends is read as it comes.
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return;
  const int64_t rest = std::max<int64_t>(0, static_cast<int64_t>(info.st_size) - headerBytes);
  // The shortest value is ".", followed by its comma or line end.
  const int64_t nodes = header_.NodeCount();
  if (nodes <= rest / 2) return;
  throw DtmTextCutShort("the DTM file " + path_ + " is cut short: its header gives " + GridSizeText(header_.Nr, header_.Nc) +
                " = " + Count(nodes) + " values, which take " + Count(nodes) +
                " x 2 bytes at least, but " + Count(rest) + (rest == 1 ? " byte follows" : " bytes follow") +
                " the header");
}

std::string DtmTextReader::WhereIsValue(int64_t node) const {
  return "the DTM file " + path_ + " line " + Count(LineOfValue(node)) + ": value " + Count(node) + " (row " +
         Count((node - 1) / header_.Nc + 1) + ", column " + Count((node - 1) % header_.Nc + 1) + ")";
}

void DtmTextReader::Fail(int64_t line, const std::string& what) const {
  throw Failure("the DTM file " + path_ + " line " + Count(line) + ": " + what);
}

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
  return static_cast<unsigned char>(buffer_[at_++]);
}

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
    if (field_.size() < kFieldMax) {
      field_ += static_cast<char>(c);
    } else if (!overlong) {
      overlong = true;  // kept as far as it goes: it is no number either way
    }
  }
}

double DtmTextReader::ReadValue() {
  const int64_t node = valuesRead_ + 1;
  const int64_t nodes = header_.NodeCount();
  const int64_t fieldLine = line_;
  if (atFileEnd_) Short(fieldLine);
  Stop stop = ReadField();
  const bool lineBegan = lineHasField_;
  lineHasField_ = stop == Stop::Comma;
  atFileEnd_ = stop == Stop::FileEnd;
  const std::string_view text = field_;
  if (text.empty() && !lineBegan && stop != Stop::Comma) {
    // Nothing on this line, or nothing left in the file.
    if (stop == Stop::FileEnd) Short(fieldLine - 1);
    Fail(fieldLine, "the line holds no value; value " + Count(node) + " of " + Count(nodes) +
                        " was expected here");
  }
  const int64_t row = (node - 1) / header_.Nc + 1, column = (node - 1) % header_.Nc + 1;
  const std::string where = "value " + Count(node) + " (row " + Count(row) + ", column " + Count(column) + ")";
  if (text.empty()) Fail(fieldLine, where + " is empty");
  double value = 0;
  if (!InElevationPicture(text)) {
    const bool number = ParseDecimal(Trimmed(text)) || Trimmed(text) == "-.";
    Fail(fieldLine, where + " " + Quoted(text) +
                        (number ? " is not in the form this program writes its elevations in (two decimals at "
                                  "most, none that is 0 at the end, no 0 before the point, no exponent, no blank: "
                                  "149.25, .5, -.25, 150., . for 0)"
                                : " is not a number"));
  }
  if (text != ".") {
    if (!ParsePlainDecimal(text, value)) {
      const std::optional<double> number = ParseDecimal(text);
      if (number) {
        value = *number;
      } else if (text == kLargestText || text == "-" + kLargestText) {
        // The largest doubles, rounded to 15 digits, print as a number
        // just beyond them: read back, it is the largest double again.
        value = text[0] == '-' ? -DBL_MAX : DBL_MAX;
      } else {
        Fail(fieldLine, where + " " + Quoted(text) + " is not a number: it is beyond any double");
      }
    }
  }
  ++valuesRead_;
  // Ten values a line, the last line the rest; every line ends with its
  // line end.
  const bool endsLine = ValueEndsLine(node, nodes);
  if (stop == Stop::FileEnd) {
    if (node < nodes) Short(fieldLine);
    throw Failure("the DTM file " + path_ + " is cut short: its last line, line " + Count(fieldLine) +
                  ", has no line end");
  }
  if (stop == Stop::Comma && endsLine) {
    if (node == nodes) Fail(fieldLine, BehindTheLast());
    Fail(fieldLine, "a comma follows " + where + ", the tenth of the line: this program ends a line after "
                                                 "every tenth value");
  }
  if (stop == Stop::LineEnd && !endsLine)
    Fail(fieldLine, "the line ends after " + Count((node - 1) % 10 + 1) + " values, at " + where +
                        ": this program writes ten values a line, the last line the rest");
  return value;
}

void DtmTextReader::Short(int64_t lastLine) const {
  throw Failure("the DTM file " + path_ + " is cut short: it ends after line " + Count(lastLine) + " with " +
                Count(valuesRead_) + " of the " + Count(header_.NodeCount()) + " values its header gives (" +
                GridSizeText(header_.Nr, header_.Nc) + ")");
}

std::string DtmTextReader::BehindTheLast() const {
  return "values behind the last one: the header gives " + GridSizeText(header_.Nr, header_.Nc) + " = " +
         Count(header_.NodeCount()) + " values";
}

void DtmTextReader::CheckRest() {
  // The last value ended its line (ReadValue saw to that); this program
  // writes nothing behind it, not even a blank line.
  const int64_t fieldLine = line_;
  Stop stop = ReadField();
  if (stop == Stop::FileEnd && field_.empty()) return;
  if (stop == Stop::Comma || !Trimmed(field_).empty()) Fail(fieldLine, BehindTheLast());
  Fail(fieldLine, "the file goes on behind its last value, with " +
                      std::string(field_.empty() ? "an empty line" : "blanks") + ": this program writes nothing there");
}

bool DtmTextReader::ReadRow(std::span<double> row) {
  if (row.size() != static_cast<size_t>(header_.Nc))
    throw Failure("a row of the DTM file " + path_ + " holds " + Count(header_.Nc) + " values, not " +
                  Count(static_cast<int64_t>(row.size())));
  if (rowsRead_ == header_.Nr) {
    if (!restChecked_) {
      CheckRest();
      restChecked_ = true;
    }
    return false;
  }
  for (double& value : row) value = ReadValue();
  ++rowsRead_;
  return true;
}

bool DtmTextReader::ReadRow(std::vector<double>& row) {
  row.clear();
  if (rowsRead_ == header_.Nr) {
    if (!restChecked_) {
      CheckRest();
      restChecked_ = true;
    }
    return false;
  }
  // Grown as the values come (the vector doubles its room), so memory
  // follows what was read, not what the header claims.
  for (int32_t i = 0; i < header_.Nc; ++i) row.push_back(ReadValue());
  ++rowsRead_;
  return true;
}

DtmTextHeader ReadDtmText(const std::string& path,
                          const std::function<void(int32_t row, std::span<const double> values)>& onRow) {
  DtmTextReader reader(path);
  std::vector<double> row;
  while (reader.ReadRow(row)) onRow(reader.RowsRead(), row);
  return reader.Header();
}

}  // namespace dtm
