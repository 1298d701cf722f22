#include "survey/PointTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

#include "survey/FileSource.h"
#include "base/ProgressGate.h"
#include "base/ErrnoFailure.h"
#include "base/Failure.h"
#include "survey/FieldReader.h"
#include "base/Numbers.h"
#include "base/Paths.h"
#include "base/Printable.h"

namespace dtm {

namespace {

// No row of a point table is this long; bytes that run on further without a
// line end are no table (/dev/zero), and holding them would cost memory
// without end.
constexpr size_t kMaxRowLength = FieldReader::kMaxFieldLength;
// Rows whose reasons the report spells out when bad rows are skipped.
constexpr size_t kReasonsShown = 3;

enum Role { kId, kEasting, kNorthing, kElevation, kCode, kRoles };
constexpr std::array<const char*, kRoles> kRoleNames = {"point number", "easting", "northing", "elevation", "code"};

std::string Count(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string_view Trimmed(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
  return t;
}

// A field as a message shows it: control characters escaped so a field
// cannot move the cursor or forge a line, and cut after a few dozen bytes,
// never inside a letter.
std::string Shown(std::string_view field) {
  constexpr size_t kShownLength = 40;
  if (field.size() <= kShownLength) return EscapeControls(field);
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

// The number form ParseDecimal reads, whatever its size: what tells a number
// too large for a double from a text that is no number at all.
bool HasNumberForm(std::string_view t) {
  size_t i = 0, n = t.size(), digits = 0;
  const auto digit = [&](size_t k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  while (digit(i)) ++i, ++digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (digit(i)) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == n;
}

// The field as a number with either decimal mark, for telling a header
// from a row of numbers.
bool IsNumberWithAnyMark(std::string_view field) {
  std::string t(Trimmed(field));
  if (ParseDecimal(t)) return true;
  std::replace(t.begin(), t.end(), ',', '.');
  return ParseDecimal(t).has_value();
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

// A header's name reduced to what tells columns apart: ASCII letters in
// lower case and digits, a unit in brackets at its end left off
// ("Elevation (m)", "Z [m]", "Point No." all reduce to their words).
std::string Reduced(std::string_view name) {
  name = Trimmed(name);
  if (!name.empty() && (name.back() == ')' || name.back() == ']')) {
    const char open = name.back() == ')' ? '(' : '[';
    size_t at = name.rfind(open);
    if (at != std::string_view::npos && at > 0) name = name.substr(0, at);
  }
  std::string out;
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80)
      out += c;
    else if (c >= 'A' && c <= 'Z')
      out += LowerAscii(c);
  }
  return out;
}

// Header names of each role, reduced, in tiers: a name of a lower tier
// wins over one of a higher (a table with "Id" and "Name" numbers its
// points by Id).
struct Aliases {
  Role role;
  int tier;
  std::string_view names;  // separated by blanks
};
constexpr Aliases kAliases[] = {
    {kId, 0,
     "id pt pnt ptid pointid point pointno pointnr pointnum pointnumber ptno ptnum ptnumber no nr num number pno "
     "pnr pid punkt punktnr punktnummer"},
    {kId, 1, "name pointname ptname station stn"},
    {kEasting, 0, "x e east easting eastings xcoord xcoordinate coordx rechtswert"},
    {kNorthing, 0, "y n north northing northings ycoord ycoordinate coordy hochwert"},
    {kElevation, 0,
     "z h height elev elevation elv alt altitude rl level ht hgt zcoord zcoordinate coordz hoehe h\xc3\xb6"
     "he"},
    {kCode, 0, "code pointcode ptcode pcode featurecode fcode feature desc description descriptor"},
};

const Aliases* AliasOf(std::string_view header) {
  const std::string reduced = Reduced(header);
  if (reduced.empty()) return nullptr;
  for (const Aliases& a : kAliases) {
    for (size_t at = 0; at < a.names.size();) {
      size_t end = std::min(a.names.find(' ', at), a.names.size());
      if (a.names.substr(at, end - at) == reduced) return &a;
      at = end + 1;
    }
  }
  return nullptr;
}

// The columns of the roles, from 0; -1 where the table has none.
struct Columns {
  std::array<int, kRoles> index{-1, -1, -1, -1, -1};
  std::vector<std::string> headers;  // empty without a header line

  // "column 2, East", as the report and the messages name a column.
  std::string Label(Role role) const {
    const size_t i = static_cast<size_t>(index[role]);
    std::string label = "column " + std::to_string(i + 1);
    if (i < headers.size() && !headers[i].empty()) label += ", " + Shown(headers[i]);
    return label;
  }
};

std::string HeaderList(const std::vector<std::string>& headers) {
  // Enough of a wide header to see what it holds.
  constexpr size_t kListed = 12;
  std::string list;
  for (size_t i = 0; i < std::min(headers.size(), kListed); ++i)
    list += (i ? ", " : "") + std::to_string(i + 1) + " " + Quoted(headers[i]);
  if (headers.size() > kListed) list += " and " + std::to_string(headers.size() - kListed) + " more";
  return list;
}

// The columns of the roles. With `unresolved`, a column of the coordinates
// that the header does not name, or names twice, is left at -1 and the
// reason kept there (the first only) instead of thrown: a preview shows
// what it found and lets the user say the rest.
Columns ResolveColumns(const PointTableOptions& options, const Row* header, int64_t headerLine,
                       const std::string& name, std::string* unresolved = nullptr) {
  Columns cols;
  if (header)
    for (size_t i = 0; i < header->Fields(); ++i) cols.headers.emplace_back(Trimmed(header->Field(i)));
  const std::string table = "the point table " + name;
  const std::string where = header ? " (line " + std::to_string(headerLine) + ")" : "";

  const std::array<const std::optional<ColumnRef>*, kRoles> given = {&options.id, &options.easting, &options.northing,
                                                                     &options.elevation, &options.code};
  bool anyGiven = false;
  for (int r = 0; r < kRoles; ++r) {
    if (!given[r]->has_value()) continue;
    anyGiven = true;
    const ColumnRef& ref = **given[r];
    const std::string role = kRoleNames[r];
    if (ref.number > 0) {
      if (header && static_cast<size_t>(ref.number) > cols.headers.size()) {
        throw Failure("column " + std::to_string(ref.number) + " is given for the " + role + ", but the header of " +
                      table + where + " has " + Count(static_cast<int64_t>(cols.headers.size()), "column", "columns"));
      }
      cols.index[r] = ref.number - 1;
      if (header && options.headerMustAgree) {
        const Aliases* named = AliasOf(cols.headers[static_cast<size_t>(ref.number - 1)]);
        if (named && named->role != r)
          throw Failure("column " + std::to_string(ref.number) + " is given for the " + role + ", but the header of " +
                        table + where + " names it " + Quoted(cols.headers[static_cast<size_t>(ref.number - 1)]) +
                        ", the " + kRoleNames[named->role] + "; give the columns as the header names them, or leave "
                        "out --columns to read them by their names");
      }
      continue;
    }
    if (ref.number < 0 || Trimmed(ref.name).empty())
      throw Failure("the column of the " + role + " is neither a number from 1 nor a name");
    if (!header) {
      throw Failure("the " + role + " is given as the column " + Quoted(ref.name) + ", but " + table +
                    " has no header line naming its columns; give the column's number instead");
    }
    std::vector<int> found;
    for (size_t i = 0; i < cols.headers.size(); ++i)
      if (SameText(cols.headers[i], Trimmed(ref.name))) found.push_back(static_cast<int>(i));
    if (found.empty()) {
      throw Failure("no column of " + table + " is named " + Quoted(ref.name) + " (for the " + role + "); its header" +
                    where + " has the columns " + HeaderList(cols.headers));
    }
    if (found.size() > 1) {
      throw Failure("the header of " + table + where + " names column " + std::to_string(found[0] + 1) +
                    " and column " + std::to_string(found[1] + 1) + " " + Quoted(ref.name) + "; give the " + role +
                    "'s column by its number");
    }
    cols.index[r] = found[0];
  }
  for (int a = 0; a < kRoles; ++a) {
    for (int b = a + 1; b < kRoles; ++b) {
      if (cols.index[a] >= 0 && cols.index[a] == cols.index[b]) {
        throw Failure("column " + std::to_string(cols.index[a] + 1) + " is given for both the " + kRoleNames[a] +
                      " and the " + kRoleNames[b]);
      }
    }
  }

  if (header) {
    // The columns not given are found by their names, among those not
    // taken already (x=N,y=E reads a table whose axes are swapped).
    for (int r = 0; r < kRoles; ++r) {
      if (cols.index[r] >= 0 || (r == kId && options.numberRows)) continue;
      int bestTier = 1 << 20;
      std::vector<int> best;
      for (size_t i = 0; i < cols.headers.size(); ++i) {
        const int column = static_cast<int>(i);
        if (std::find(cols.index.begin(), cols.index.end(), column) != cols.index.end()) continue;
        const Aliases* alias = AliasOf(cols.headers[i]);
        if (!alias || alias->role != r) continue;
        if (alias->tier < bestTier) {
          bestTier = alias->tier;
          best.clear();
        }
        if (alias->tier == bestTier) best.push_back(column);
      }
      if (best.size() > 1) {
        const std::string why = "the header of " + table + where + " has two columns that may hold the " + kRoleNames[r] + ": " +
                      std::to_string(best[0] + 1) + " " + Quoted(cols.headers[best[0]]) + " and " +
                      std::to_string(best[1] + 1) + " " + Quoted(cols.headers[best[1]]) + "; say which with --columns";
        if (!unresolved) throw Failure(why);
        if (unresolved->empty()) *unresolved = why;
        continue;
      }
      if (!best.empty()) cols.index[r] = best[0];
    }
  } else if (!anyGiven) {
    // A table without a header has the coordinate file's columns.
    cols.index = {0, 1, 2, 3, -1};
    if (options.numberRows) cols.index[kId] = -1;
  }

  for (int r : {kEasting, kNorthing, kElevation}) {
    if (cols.index[r] >= 0) continue;
    std::string why;
    if (header) {
      why = table + " has no column for the " + kRoleNames[r] + ": its header" + where + " has the columns " +
            HeaderList(cols.headers) + "; give the " + kRoleNames[r] + "'s column with --columns";
    } else {
      why = "no column is given for the " + std::string(kRoleNames[r]) + " of " + table +
            ", which has no header line; give it with --columns";
    }
    if (!unresolved) throw Failure(why);
    if (unresolved->empty()) *unresolved = why;
  }
  if ((!options.keepCodes.empty() || !options.skipCodes.empty()) && cols.index[kCode] < 0) {
    throw Failure("points are to be chosen by their codes, but " + table + " has no code column" +
                  (header ? "; its header" + where + " has the columns " + HeaderList(cols.headers) +
                                "; give the code's column with --columns"
                          : "; give it with --columns"));
  }
  return cols;
}

// A glob of * (any run of characters) and ? (any one character), letters
// compared without regard to case.
bool GlobMatches(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A code field's first word: field books write the code first and attribute
// text after it ("TREE OAK 18", "BLD CORNER").
std::string_view FirstWord(std::string_view description) {
  description = Trimmed(description);
  const auto end = std::find_if(description.begin(), description.end(), IsBlank);
  return description.substr(0, static_cast<size_t>(end - description.begin()));
}

}  // namespace

void CodeTally::Add(std::string_view description) {
  const std::string_view code = FirstWord(description);
  key_.assign(code);
  for (char& c : key_) c = LowerAscii(c);
  auto [at, added] = counts_.try_emplace(key_, Count{std::string(code), 0, counts_.size()});
  (void)added;
  ++at->second.rows;
}

std::string CodeTally::Text(size_t shown) const {
  std::vector<const Count*> found;
  for (const auto& [key, count] : counts_) found.push_back(&count);
  std::sort(found.begin(), found.end(), [](const Count* a, const Count* b) {
    return a->rows != b->rows ? a->rows > b->rows : a->first < b->first;
  });
  if (found.empty()) return "none";
  std::string text;
  for (size_t i = 0; i < found.size() && i < shown; ++i)
    text += (i ? ", " : "") + (found[i]->spelling.empty() ? std::string("(none)") : Shown(found[i]->spelling)) + " " +
            std::to_string(found[i]->rows);
  if (found.size() > shown) text += ", and " + std::to_string(found.size() - shown) + " more";
  return text;
}

bool CodeMatches(std::string_view code, std::string_view description) {
  code = Trimmed(code);
  // A code of more than one word was written to name a whole description.
  const bool whole = std::any_of(code.begin(), code.end(), IsBlank);
  return GlobMatches(code, whole ? Trimmed(description) : FirstWord(description));
}

namespace {

// The reading of the rows below the header.
class TableReading {
 public:
  TableReading(const std::string& name, const PointTableOptions& options, Columns columns, bool firstRowGuessed)
      : name_(name),
        options_(options),
        cols_(std::move(columns)),
        decimal_(options.decimalMark),
        firstRowGuessed_(firstRowGuessed) {
    filtering_ = !options.keepCodes.empty() || !options.skipCodes.empty();
    keepMatched_.assign(options.keepCodes.size(), false);
    skipMatched_.assign(options.skipCodes.size(), false);
    for (int r = 0; r < kRoles; ++r) {
      if (r == kCode && !filtering_) continue;
      needed_ = std::max(needed_, cols_.index[r] + 1);
    }
  }

  // A row of blanks and delimiters only: a spreadsheet's empty row, passed
  // over as a blank line is. One that holds a delimiter is counted for the
  // report, so that rows that lost their fields do not go unseen.
  void PassOver(const Row& row) {
    if (row.Fields() < 2) return;  // a blank line
    if (list_.emptyRows++ == 0) firstEmptyLine_ = row.line;
  }

  void Take(const Row& row, bool first) {
    if (!row.problem.empty()) return Bad(row, row.problem, first);
    if (row.Fields() < static_cast<size_t>(needed_)) {
      // Name the first role the row has no field for.
      for (int r = 0; r < kRoles; ++r) {
        if (cols_.index[r] >= 0 && static_cast<size_t>(cols_.index[r]) >= row.Fields() && (r != kCode || filtering_)) {
          return Bad(row,
                     "the row has " + Count(static_cast<int64_t>(row.Fields()), "field", "fields") + ", but the " +
                         kRoleNames[r] + " is in " + cols_.Label(static_cast<Role>(r)),
                     first);
        }
      }
    }
    if (filtering_) {
      const std::string_view description = row.Field(static_cast<size_t>(cols_.index[kCode]));
      codes_.Add(description);
      const bool kept = options_.keepCodes.empty() || Matches(options_.keepCodes, keepMatched_, description);
      const bool dropped = Matches(options_.skipCodes, skipMatched_, description);
      if (!kept || dropped) {
        ++list_.skippedByFilter;
        return;
      }
    }
    double xyz[3];
    for (int r : {kEasting, kNorthing, kElevation}) {
      std::string problem;
      if (!Number(row.Field(static_cast<size_t>(cols_.index[r])), xyz[r - kEasting], problem))
        return Bad(row,
                   "the " + std::string(kRoleNames[r]) + " " + problem + " (" + cols_.Label(static_cast<Role>(r)) + ")",
                   first);
    }
    int32_t id = 0;
    if (cols_.index[kId] < 0) {
      id = static_cast<int32_t>(list_.points.size() + 1);
    } else {
      std::string_view name = Trimmed(row.Field(static_cast<size_t>(cols_.index[kId])));
      std::string problem;
      double number = 0;
      bool whole = !name.empty() && Number(name, number, problem);
      if (whole) {
        try {
          id = RoundHalfEven32(number);
        } catch (const Failure&) {
          whole = false;
        }
      }
      if (whole && id == 0) {
        return Bad(row,
                   "the point number " + Quoted(name) + " (" + cols_.Label(kId) +
                       ") is 0, which ends a coordinate file; a table has no end mark: renumber the point or "
                       "remove the row",
                   first);
      }
      if (!whole && !renamedLine_) {
        renamedLine_ = row.line;
        renamedName_ = std::string(name);
      }
    }
    if (list_.points.size() >= static_cast<size_t>(INT32_MAX - 2))
      throw Failure("the point table " + name_ + " holds more points than a database can hold");
    list_.points.push_back({id, xyz[0], xyz[1], xyz[2], 0, 0});
    if (options_.keepIdentities) Identify(row);
  }

  // The point just taken as the table has it: its line, the name and the
  // code of its row (empty where the table has no such column or the row
  // no such field).
  void Identify(const Row& row) {
    if (!list_.identities) {
      list_.identities = std::make_shared<PointIdentities>();
      list_.identities->placeName = "line";
    }
    PointIdentities& who = *list_.identities;
    auto field = [&](Role role) {
      const int at = cols_.index[role];
      return at >= 0 && static_cast<size_t>(at) < row.Fields() ? std::string(Trimmed(row.Field(static_cast<size_t>(at))))
                                                                : std::string();
    };
    who.place.push_back(static_cast<uint64_t>(row.line));
    who.names.push_back(field(kId));
    who.codes.push_back(field(kCode));
  }

  // The decimal mark given, or the one of the first number read that has
  // one; 0 while none has.
  char DecimalMark() const { return decimal_; }

  PointList Finish(char delimiter, bool header) {
    const std::string table = "the point table " + name_;
    if (list_.points.empty()) {
      std::string why = table + " holds no points";
      if (list_.skippedByFilter > 0)
        why += ": the codes chosen leave out all of its " + Count(list_.skippedByFilter, "point", "points") + " (" +
               CodesFound() + ")";
      else if (list_.skippedRows > 0)
        why += ": none of its rows could be read (" + reasons_.front() + ")";
      else if (header)
        why += ", only its header";
      throw Failure(why);
    }
    if (renamedLine_) {
      list_.renumbered = true;
      for (size_t i = 0; i < list_.points.size(); ++i) list_.points[i].Id = static_cast<int32_t>(i + 1);
    }

    list_.kind = "point table (" + DelimiterName(delimiter) + (decimal_ == ',' ? ", decimal commas" : "") +
                 (header ? "" : ", no header") + ")";
    for (int r = 0; r < kRoles; ++r) {
      if (cols_.index[r] >= 0 && (r != kCode || filtering_))
        list_.report.push_back(std::string(kRoleNames[r]) + ": " + cols_.Label(static_cast<Role>(r)));
    }
    const std::string count = Count(static_cast<int64_t>(list_.points.size()), "point", "points");
    if (cols_.index[kId] < 0) {
      list_.report.push_back("point number: no column; the " + count + " are numbered 1 to " +
                             std::to_string(list_.points.size()) + " in table order");
    } else if (renamedLine_) {
      list_.report.push_back("point names are not all whole numbers of 32 bits (line " + std::to_string(renamedLine_) +
                             ": " + Quoted(renamedName_) + "); the " + count + " are numbered 1 to " +
                             std::to_string(list_.points.size()) + " in table order");
    }
    if (filtering_) {
      list_.report.push_back(CodesFound());
      WarnOfUnmatchedCodes();
    }
    if (list_.skippedByFilter > 0) {
      std::string which;
      if (!options_.keepCodes.empty()) which = "not coded " + CodeList(options_.keepCodes);
      if (!options_.skipCodes.empty())
        which += (which.empty() ? "coded " : " or coded ") + CodeList(options_.skipCodes);
      list_.report.push_back("skipped " + Count(list_.skippedByFilter, "point", "points") + " " + which);
    }
    if (list_.emptyRows > 0)
      list_.report.push_back("passed over " + Count(list_.emptyRows, "row", "rows") +
                             " of delimiters only (empty rows), the first at line " + std::to_string(firstEmptyLine_));
    if (list_.skippedRows > 0) {
      std::string line = "skipped " + Count(list_.skippedRows, "row", "rows") + " that could not be read: ";
      for (size_t i = 0; i < reasons_.size(); ++i) line += (i ? "; " : "") + reasons_[i];
      if (list_.skippedRows > static_cast<int64_t>(reasons_.size()))
        line += "; and " + std::to_string(list_.skippedRows - static_cast<int64_t>(reasons_.size())) + " more";
      list_.report.push_back(line);
    }
    return std::move(list_);
  }

 private:
  // Every code is tried, not only up to the first that matches, so that a
  // code that never matches anything can be named as a likely slip.
  static bool Matches(const std::vector<std::string>& codes, std::vector<bool>& matched,
                      std::string_view description) {
    bool any = false;
    for (size_t i = 0; i < codes.size(); ++i) {
      if (!CodeMatches(codes[i], description)) continue;
      matched[i] = true;
      any = true;
    }
    return any;
  }

  // The codes the rows have, most frequent first, so that a code given
  // with a slip in it shows beside the one meant.
  std::string CodesFound() const { return "codes found: " + codes_.Text(); }

  // Each code given that matched no row, named.
  void WarnOfUnmatchedCodes() {
    auto unmatched = [&](const std::vector<std::string>& codes, const std::vector<bool>& matched, const char* role) {
      for (size_t i = 0; i < codes.size(); ++i) {
        if (matched[i]) continue;
        list_.warnings.push_back("the code " + Quoted(Trimmed(codes[i])) + " " + role +
                                 " matches no point of the point table " + name_ + "; check it against the codes found");
      }
    };
    unmatched(options_.keepCodes, keepMatched_, "to keep");
    unmatched(options_.skipCodes, skipMatched_, "to leave out");
  }

  static std::string CodeList(const std::vector<std::string>& codes) {
    std::string list;
    for (size_t i = 0; i < codes.size(); ++i) list += (i ? ", " : "") + EscapeControls(Trimmed(codes[i]));
    return list;
  }

  // The field as a coordinate file reads a number, the table's decimal
  // mark turned into a point; on failure `problem` says why.
  bool Number(std::string_view field, double& value, std::string& problem) {
    field = Trimmed(field);
    if (field.empty()) {
      problem = "is empty";
      return false;
    }
    const bool point = field.find('.') != std::string_view::npos;
    const bool comma = field.find(',') != std::string_view::npos;
    std::string text(field);
    char mark = point ? '.' : comma ? ',' : 0;
    if (point && comma) {
      problem = Quoted(field) + " is not a number (it has both a decimal point and a comma)";
      return false;
    }
    if (mark && decimal_ && mark != decimal_) {
      problem =
          Quoted(field) + " is not a number: the table's decimal mark is " + (decimal_ == ',' ? "a comma" : "a point");
      return false;
    }
    if (comma) std::replace(text.begin(), text.end(), ',', '.');
    std::optional<double> number = ParseDecimal(text);
    if (!number || !std::isfinite(*number)) {
      problem = Quoted(field) +
                (HasNumberForm(text) ? " is too large a number (more than 1.8E+308 in size)" : " is not a number");
      return false;
    }
    if (mark) decimal_ = mark;
    value = *number;
    return true;
  }

  void Bad(const Row& row, const std::string& reason, bool first) {
    std::string message = name_ + " line " + std::to_string(row.line) + ": " + reason;
    if (first && firstRowGuessed_) message += " (the line is read as a row, not a header, as it holds a number)";
    if (!options_.skipBadRows) throw Failure(message);
    ++list_.skippedRows;
    if (reasons_.size() < kReasonsShown) reasons_.push_back("line " + std::to_string(row.line) + ": " + reason);
  }

  const std::string& name_;
  const PointTableOptions& options_;
  Columns cols_;
  char decimal_;
  bool firstRowGuessed_;
  bool filtering_ = false;
  // The rows of each code, and whether each code given matched a row.
  CodeTally codes_;
  std::vector<bool> keepMatched_, skipMatched_;
  int64_t firstEmptyLine_ = 0;
  int needed_ = 0;  // fields a row needs
  PointList list_;
  std::vector<std::string> reasons_;
  int64_t renamedLine_ = 0;  // the first row whose point name is not a number
  std::string renamedName_;
};

void CheckOptions(const PointTableOptions& options) {
  if (options.delimiter != 0 && !ValidDelimiter(options.delimiter))
    throw Failure("the delimiter " + Quoted(std::string(1, options.delimiter)) +
                  " cannot separate the columns of a point table");
  if (options.decimalMark != 0 && options.decimalMark != '.' && options.decimalMark != ',')
    throw Failure("the decimal mark " + Quoted(std::string(1, options.decimalMark)) +
                  " is neither a point nor a comma");
}

// The start of a table: its delimiter and its first row, and whether that
// row is its header.
struct TableStart {
  char delimiter = 0;
  Row first;
  bool header = false;
};

// Reads up to the first line that holds anything and sets `reader` to the
// table's delimiter.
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

PointList ReadTable(Bytes& in, const std::string& name, const PointTableOptions& options, ProgressGate& progress) {
  RowReader reader(in, name, 1);
  const TableStart start = ReadStart(reader, name, options);
  const Row& firstRow = start.first;
  const bool header = start.header;
  Columns columns = ResolveColumns(options, header ? &firstRow : nullptr, firstRow.line, name);
  TableReading reading(name, options, std::move(columns), options.header == TableHeader::Auto && !header);
  if (!header && !firstRow.Empty()) reading.Take(firstRow, true);
  if (!header && firstRow.Empty()) reading.PassOver(firstRow);

  Row row;
  for (uint64_t rows = 1; reader.ReadRow(row); ++rows) {
    if (row.Empty())
      reading.PassOver(row);
    else
      reading.Take(row, false);
    if ((rows & 0xfff) == 0) progress.Step(reader.Offset());
  }
  return reading.Finish(start.delimiter, header);
}

TablePreview Preview(Bytes& in, const std::string& name, const PointTableOptions& options, size_t rows) {
  RowReader reader(in, name, 1);
  const TableStart start = ReadStart(reader, name, options);
  TablePreview preview;
  preview.delimiter = start.delimiter;
  std::vector<Row> shown;
  if (!start.header && !start.first.Empty()) shown.push_back(start.first);
  for (Row row; shown.size() < rows && reader.ReadRow(row);)
    if (!row.Empty()) shown.push_back(row);

  const Columns cols = ResolveColumns(options, start.header ? &start.first : nullptr, start.first.line, name,
                                      &preview.problem);
  preview.header = cols.headers;
  preview.columns = preview.header.size();
  for (const Row& row : shown) {
    std::vector<std::string>& fields = preview.rows.emplace_back();
    for (size_t i = 0; i < row.Fields(); ++i) fields.emplace_back(row.Field(i));
    preview.columns = std::max(preview.columns, fields.size());
  }
  int* const roles[kRoles] = {&preview.id, &preview.easting, &preview.northing, &preview.elevation, &preview.code};
  for (int r = 0; r < kRoles; ++r) *roles[r] = cols.index[r] + 1;

  // The mark the reader settles on: read the rows shown as it reads them,
  // bad rows passed over.
  preview.decimalMark = options.decimalMark;
  if (preview.decimalMark == 0 && preview.problem.empty()) {
    PointTableOptions reading = options;
    reading.skipBadRows = true;
    reading.keepCodes.clear();
    reading.skipCodes.clear();
    TableReading table(name, reading, cols, false);
    for (const Row& row : shown) {
      table.Take(row, false);
      if ((preview.decimalMark = table.DecimalMark()) != 0) break;
    }
  } else if (preview.decimalMark == 0) {
    // The columns of the coordinates are not known: the first number
    // anywhere in the rows that has a mark.
    for (const Row& row : shown) {
      for (size_t i = 0; i < row.Fields() && preview.decimalMark == 0; ++i) {
        const std::string_view field = Trimmed(row.Field(i));
        const bool point = field.find('.') != std::string_view::npos, comma = field.find(',') != std::string_view::npos;
        if (point != comma && IsNumberWithAnyMark(field)) preview.decimalMark = point ? '.' : ',';
      }
      if (preview.decimalMark != 0) break;
    }
  }
  return preview;
}


// Words of the column list for each role.
std::optional<Role> RoleWord(std::string_view word) {
  static constexpr std::pair<std::string_view, Role> kWords[] = {
      {"id", kId},
      {"pt", kId},
      {"point", kId},
      {"name", kId},
      {"number", kId},
      {"x", kEasting},
      {"e", kEasting},
      {"east", kEasting},
      {"easting", kEasting},
      {"y", kNorthing},
      {"n", kNorthing},
      {"north", kNorthing},
      {"northing", kNorthing},
      {"z", kElevation},
      {"h", kElevation},
      {"elev", kElevation},
      {"elevation", kElevation},
      {"height", kElevation},
      {"code", kCode},
      {"desc", kCode},
  };
  for (const auto& [w, role] : kWords)
    if (SameText(w, word)) return role;
  return std::nullopt;
}

std::optional<ColumnRef>& Slot(PointTableOptions& options, Role role) {
  switch (role) {
    case kId:
      return options.id;
    case kEasting:
      return options.easting;
    case kNorthing:
      return options.northing;
    case kElevation:
      return options.elevation;
    default:
      return options.code;
  }
}

}  // namespace

void ParseColumnList(std::string_view text, PointTableOptions& options) {
  const std::string list = "the column list " + Quoted(text);
  std::vector<std::string_view> items;
  for (size_t from = 0;;) {
    size_t comma = text.find(',', from);
    items.push_back(
        Trimmed(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from)));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  const size_t mapped = static_cast<size_t>(std::count_if(
      items.begin(), items.end(), [](std::string_view i) { return i.find('=') != std::string_view::npos; }));
  if (mapped != 0 && mapped != items.size())
    throw Failure(list + " mixes roles with columns (x=2) and roles in column order (id,x,y,z); use one form");

  PointTableOptions parsed = options;
  for (int r = 0; r < kRoles; ++r) Slot(parsed, static_cast<Role>(r)).reset();
  std::array<bool, kRoles> seen{};
  const auto assign = [&](std::string_view word, ColumnRef ref) {
    std::optional<Role> role = RoleWord(word);
    if (!role) {
      throw Failure(list + ": " + Quoted(word) +
                    " is no role; the roles are id, x (easting), y (northing), z (elevation) and code");
    }
    if (seen[*role]) throw Failure(list + " gives the " + std::string(kRoleNames[*role]) + " twice");
    seen[*role] = true;
    Slot(parsed, *role) = std::move(ref);
  };
  if (mapped == 0) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i] == "-") continue;
      if (items[i].empty())
        throw Failure(list + " has an empty entry at column " + std::to_string(i + 1) +
                      "; use - for a column to pass over");
      assign(items[i], ColumnRef{static_cast<int>(i + 1), {}});
    }
  } else {
    for (std::string_view item : items) {
      const size_t eq = item.find('=');
      std::string_view word = Trimmed(item.substr(0, eq)), column = Trimmed(item.substr(eq + 1));
      if (column.empty()) throw Failure(list + ": " + Quoted(item) + " names no column");
      ColumnRef ref;
      if (std::all_of(column.begin(), column.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // A column number beyond any row's length is as wrong as 0.
        if (column.size() > 7 || std::stoi(std::string(column)) == 0)
          throw Failure(list + ": column " + std::string(column) + " does not exist; columns are numbered from 1");
        ref.number = std::stoi(std::string(column));
      } else {
        ref.name = std::string(column);
      }
      assign(word, std::move(ref));
    }
  }
  if (!seen[kEasting] && !seen[kNorthing] && !seen[kElevation] && !seen[kId] && !seen[kCode])
    throw Failure(list + " gives no column");
  parsed.headerMustAgree = mapped == 0;
  options = std::move(parsed);
}

char ParseDelimiter(std::string_view text) {
  if (text == "," || SameText(text, "comma")) return ',';
  if (text == ";" || SameText(text, "semicolon")) return ';';
  if (text == "\t" || text == "\\t" || SameText(text, "tab")) return '\t';
  if (text == "|" || SameText(text, "bar")) return '|';
  if (text == " " || SameText(text, "blank") || SameText(text, "space") || SameText(text, "whitespace")) return ' ';
  throw Failure("the delimiter " + Quoted(text) +
                " is none of comma, semicolon, tab, bar (|) and blank (runs of blanks and tabs)");
}

char ParseDecimalMark(std::string_view text) {
  if (text == "." || SameText(text, "point") || SameText(text, "dot")) return '.';
  if (text == "," || SameText(text, "comma")) return ',';
  throw Failure("the decimal mark " + Quoted(text) + " is neither point (.) nor comma (,)");
}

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

PointList ReadPointTable(std::string_view text, const std::string& name, const PointTableOptions& options,
                         ProgressGate& progress) {
  Bytes in(text);
  return ReadTable(in, name, options, progress);
}

PointList ReadPointTable(TextSource& source, const std::string& name, const PointTableOptions& options,
                         ProgressGate& progress) {
  Bytes in(source);
  return ReadTable(in, name, options, progress);
}

TablePreview PreviewPointTable(const std::string& path, const PointTableOptions& options, size_t rows) {
  if (path.empty()) throw Failure("no file name was given");
  FileSource source(path);
  Bytes in(source);
  return Preview(in, path, options, rows);
}

PointList ReadPointTableFile(const std::string& path, const PointTableOptions& options, dtmgrid::Progress& reports) {
  if (path.empty()) throw Failure("no file name was given");
  FileSource source(path);
  ProgressGate progress(reports, "Reading " + BaseName(path), source.Size(), 1 << 20);
  source.SetProgress(progress);
  PointList list = ReadPointTable(source, path, options, progress);
  progress.Finish();
  return list;
}

}  // namespace dtm
