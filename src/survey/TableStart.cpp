#include "survey/TableStart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "base/Failure.h"
#include "survey/TableText.h"

namespace dtm::table {

namespace {

// The delimiter that a table's first line shows, counted outside quotes.
char DetectDelimiter(std::string_view line) {
  size_t tabs = 0, semicolons = 0, commas = 0, bars = 0;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    tabs += c == '\t';
    semicolons += c == ';';
    commas += c == ',';
    bars += c == '|';
  }
  // A tab is never part of a column's name or a number; a semicolon is the
  // delimiter of tables whose numbers have decimal commas.
  if (tabs) return '\t';
  if (semicolons) return ';';
  if (commas) return ',';
  if (bars) return '|';
  return ' ';
}

// "sep=;": the line spreadsheets put in front of a table to name its delimiter.
std::optional<char> SeparatorLine(std::string_view line) {
  std::string_view t = line;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\r')) t.remove_suffix(1);
  if (t.size() != 5 || !SameText(t.substr(0, 4), "sep=")) return std::nullopt;
  char d = t[4];
  if (d == ' ' || !ValidDelimiter(d)) return std::nullopt;
  return d;
}

bool OnlyBlanks(std::string_view t) {
  return std::all_of(t.begin(), t.end(), [](char c) { return c == ' ' || c == '\t'; });
}

bool LooksLikeHeader(const Row& row) {
  if (!row.problem.empty()) return false;
  bool letter = false;
  for (size_t i = 0; i < row.Fields(); ++i) {
    std::string_view f = row.Field(i);
    if (IsNumberWithAnyMark(f)) return false;
    // Bytes beyond ASCII are letters of other scripts (Χ, Υ, Höhe).
    letter = letter || std::any_of(f.begin(), f.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
             });
  }
  return letter;
}

void CheckOptions(const PointTableOptions& options) {
  if (options.delimiter != 0 && !ValidDelimiter(options.delimiter))
    throw Failure("the delimiter " + Quoted(std::string(1, options.delimiter)) +
                  " cannot separate the columns of a point table");
  if (options.decimalMark != 0 && options.decimalMark != '.' && options.decimalMark != ',')
    throw Failure("the decimal mark " + Quoted(std::string(1, options.decimalMark)) +
                  " is neither a point nor a comma");
}

}  // namespace

TableStart ReadStart(RowReader& reader, const std::string& name, const PointTableOptions& options) {
  CheckOptions(options);

  // The first line that holds anything, read as it stands: its delimiter
  // is not known yet.
  std::string first;
  int64_t firstLine = 0;
  std::optional<char> named;  // by a "sep=" line
  bool found = false;
  for (bool start = true; reader.ReadLine(first, firstLine); start = false) {
    if (start) {
      if (first.starts_with("\xEF\xBB\xBF")) first.erase(0, 3);
      if (first.starts_with("\xFF\xFE") || first.starts_with("\xFE\xFF") || first.find('\0') != std::string::npos) {
        throw Failure("the point table " + name +
                      " is not text of one byte a letter (UTF-16 text, or no text at all); save it as UTF-8");
      }
    }
    if (OnlyBlanks(first)) continue;
    if (!named && !found) {
      if ((named = SeparatorLine(first))) continue;
    }
    found = true;
    break;
  }
  if (!found) throw Failure("the point table " + name + " is empty");

  TableStart start;
  start.delimiter = options.delimiter ? options.delimiter : named ? *named : DetectDelimiter(first);
  reader.SetDelimiter(start.delimiter);
  Bytes firstBytes(first);
  RowReader firstReader(firstBytes, name, firstLine);
  firstReader.SetDelimiter(start.delimiter);
  firstReader.ReadRow(start.first);
  start.header =
      options.header == TableHeader::Present || (options.header == TableHeader::Auto && LooksLikeHeader(start.first));
  return start;
}

}  // namespace dtm::table

namespace dtm {

using namespace table;

bool StartsWithTableHeader(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  Bytes in(head);
  const std::string name;
  RowReader reader(in, name, 1);
  std::string line;
  int64_t number = 0;
  try {
    while (reader.ReadLine(line, number)) {
      if (OnlyBlanks(line)) continue;
      if (SeparatorLine(line)) return true;
      Bytes lineBytes(line);
      RowReader lineReader(lineBytes, name, number);
      lineReader.SetDelimiter(DetectDelimiter(line));
      Row row;
      lineReader.ReadRow(row);
      return LooksLikeHeader(row);
    }
  } catch (const Failure&) {
    // A quote that does not close on the first line, or a first line
    // beyond any row's length: no header of a table.
  }
  return false;
}

bool LooksLikePointTable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string head(size_t{1} << 16, '\0');
  size_t used = 0;
  while (used < head.size()) {
    ssize_t got = ::read(fd, head.data() + used, head.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<size_t>(got);
  }
  ::close(fd);
  head.resize(used);
  return StartsWithTableHeader(head);
}

}  // namespace dtm
