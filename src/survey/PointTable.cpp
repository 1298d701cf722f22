/*
 * Turns the rows of a delimited text table into a PointList, and makes a short preview of such a
 * table. Both paths begin with ReadStart, which settles the delimiter and whether there is a
 * header, and ResolveColumns, which gives the column index of each role. ReadTable then hands the
 * rows one by one to a TableReading, which filters by code, reads the numbers and gathers points,
 * counts and reasons, until Finish checks the result, writes the report and gives the list away.
 * The decimal mark is state shared by all rows: the first number that has a mark settles it, so
 * the order of reading matters. Preview runs a few rows through the same class to find that mark.
 */
#include "survey/PointTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "survey/FileSource.h"
#include "base/ProgressGate.h"
#include "base/Failure.h"
#include "survey/FieldReader.h"
#include "base/Numbers.h"
#include "base/Paths.h"
#include "base/Printable.h"
#include "survey/TableColumns.h"
#include "survey/TableRows.h"
#include "survey/TableStart.h"
#include "survey/TableText.h"

namespace dtm {

using namespace table;

namespace {

// Rows whose reasons the report spells out when bad rows are skipped.
constexpr size_t kReasonsShown = 3;

// The reading of the rows below the header.
class TableReading {
 public:
  // Keeps references to `name` and `options`, so both must outlive the object. The columns are its
  // own copy, and decimal_ starts as the mark the user gave, or 0 to let the rows settle it.
  TableReading(const std::string& name, const PointTableOptions& options, Columns columns, bool firstRowGuessed)
      : name_(name),
        options_(options),
        cols_(std::move(columns)),
        decimal_(options.decimalMark),
        firstRowGuessed_(firstRowGuessed) {
    filtering_ = !options.keepCodes.empty() || !options.skipCodes.empty();
    keepMatched_.assign(options.keepCodes.size(), false);
    skipMatched_.assign(options.skipCodes.size(), false);
    // The code column counts toward the fields a row needs only when filtering, so a row that ends
    // before its description is still read otherwise. A role without a column has index -1 and
    // adds 0; an elevation at index 3 makes needed_ at least 4.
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

  // Takes one non-empty row through fixed steps: row problem, field count, code filter,
  // coordinates, point number. A row that fails or is filtered returns before push_back, so it
  // leaves no point and no identity behind. `first` marks the table's first row, for the hint in
  // Bad.
  void Take(const Row& row, bool first) {
    if (!row.problem.empty()) return Bad(row, row.problem, first);
    if (row.Fields() < static_cast<size_t>(needed_)) {
      // Name the first role the row has no field for.
      for (int r = 0; r < kRoles; ++r) {
        // The test for the code role mirrors the constructor's, so whenever the row is shorter
        // than needed_ this loop finds a role to blame. With the elevation at index 3, a row of 3
        // fields is refused and one of 4 passes.
        if (cols_.index[r] >= 0 && static_cast<size_t>(cols_.index[r]) >= row.Fields() && (r != kCode || filtering_)) {
          return Bad(row,
                     "the row has " + Count(static_cast<int64_t>(row.Fields()), "field", "fields") + ", but the " +
                         kRoleNames[r] + " is in " + cols_.Label(static_cast<Role>(r)),
                     first);
        }
      }
    }
    // Filtering comes before the numbers are read, so a row left out by its code may hold
    // unreadable coordinates without being a bad row. Its field count has already been checked,
    // though.
    if (filtering_) {
      const std::string_view description = row.Field(static_cast<size_t>(cols_.index[kCode]));
      // Tallied before the choice is made, so that the codes found include those of rows left out.
      codes_.Add(description);
      const bool kept = options_.keepCodes.empty() || Matches(options_.keepCodes, keepMatched_, description);
      // Worked out even when `kept` is already false, so that a code to leave out is marked as
      // matched wherever it occurs. A row matching both lists is dropped.
      const bool dropped = Matches(options_.skipCodes, skipMatched_, description);
      if (!kept || dropped) {
        ++list_.skippedByFilter;
        return;
      }
    }
    // The coordinates are read before the point number, so their decimal mark has precedence in
    // the row: where the first row has the name 1.5 and the easting 2,5, the comma is settled
    // first and 1.5 is then no number. The index r - kEasting needs the three roles to have
    // consecutive values in this order.
    double xyz[3];
    for (int r : {kEasting, kNorthing, kElevation}) {
      std::string problem;
      if (!Number(row.Field(static_cast<size_t>(cols_.index[r])), xyz[r - kEasting], problem))
        return Bad(row,
                   "the " + std::string(kRoleNames[r]) + " " + problem + " (" + cols_.Label(static_cast<Role>(r)) + ")",
                   first);
    }
    int32_t id = 0;
    // Without a point number column the id is the place among the points kept, so filtered and
    // skipped rows leave no gaps.
    if (cols_.index[kId] < 0) {
      id = static_cast<int32_t>(list_.points.size() + 1);
    } else {
      std::string_view name = Trimmed(row.Field(static_cast<size_t>(cols_.index[kId])));
      std::string problem;
      double number = 0;
      // A name that is no number does not make the row bad: `problem` is dropped here, and the
      // name leads to renumbering in Finish instead.
      bool whole = !name.empty() && Number(name, number, problem);
      if (whole) {
        try {
          // Halves go to the even neighbour, 2.5 to 2 and 3.5 to 4. A number outside 32 bits
          // throws, which is caught so that it counts as a name and not as a failure of the table.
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
      // Only the first such name is kept, as the example in the report. Lines count from 1, so 0
      // can stand for none yet.
      if (!whole && !renamedLine_) {
        renamedLine_ = row.line;
        renamedName_ = std::string(name);
      }
    }
    // Keeps the count, and with it the running numbers, within a signed 32-bit integer.
    if (list_.points.size() >= static_cast<size_t>(INT32_MAX - 2))
      throw Failure("the point table " + name_ + " holds more points than a database can hold");
    list_.points.push_back({id, xyz[0], xyz[1], xyz[2], 0, 0});
    if (options_.keepIdentities) Identify(row);
  }

  // The point just taken as the table has it: its line, the name and the
  // code of its row (empty where the table has no such column or the row
  // no such field).
  void Identify(const Row& row) {
    // Made at the first point kept, so `identities` stays null when the caller did not ask for it.
    if (!list_.identities) {
      list_.identities = std::make_shared<PointIdentities>();
      list_.identities->placeName = "line";
    }
    PointIdentities& who = *list_.identities;
    auto field = [&](Role role) {
      const int at = cols_.index[role];
      // The field count is tested as well as the index, because Take lets a row without its code
      // field through when no filter is set.
      return at >= 0 && static_cast<size_t>(at) < row.Fields() ? std::string(Trimmed(row.Field(static_cast<size_t>(at))))
                                                                : std::string();
    };
    // One entry goes into each of the three vectors for each point, in step with list_.points; an
    // empty string holds the place of a missing name or code.
    who.place.push_back(static_cast<uint64_t>(row.line));
    who.names.push_back(field(kId));
    who.codes.push_back(field(kCode));
  }

  // The decimal mark given, or the one of the first number read that has
  // one; 0 while none has.
  char DecimalMark() const { return decimal_; }

  // Closes the reading: fails when no point was kept, renumbers if needed, then writes the kind,
  // report and warnings. Call it once, after the last row, because it moves the list out of the
  // object.
  PointList Finish(char delimiter, bool header) {
    const std::string table = "the point table " + name_;
    // The likeliest cause is named first: the filter, then unreadable rows, then a table with only
    // a header. reasons_ has an entry whenever skippedRows is above 0, as Bad records the first
    // reasons it counts.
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
    // One name that is not a whole number renumbers the whole table, including points whose own
    // numbers were read well; mixing the two kinds could give the same number twice. This waits
    // until the end because such a name may come in the last row. The names as written survive
    // only in the identities.
    if (renamedLine_) {
      list_.renumbered = true;
      for (size_t i = 0; i < list_.points.size(); ++i) list_.points[i].Id = static_cast<int32_t>(i + 1);
    }

    // By now decimal_ is what the rows settled on; a point, or no mark at all, goes unmentioned.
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
      // Keeping TREE and leaving out BLD gives "skipped 5 points not coded TREE or coded BLD".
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
      // With 5 rows skipped and 3 reasons kept, the line ends in "; and 2 more".
      if (list_.skippedRows > static_cast<int64_t>(reasons_.size()))
        line += "; and " + std::to_string(list_.skippedRows - static_cast<int64_t>(reasons_.size())) + " more";
      list_.report.push_back(line);
    }
    // list_ is a member, so without the move the return would copy all the points.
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
    // Used for both lists; `matched` must run parallel to `codes`, as the constructor sizes it and
    // Matches fills it.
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
    // Works on a copy of the field, since `field` itself is still quoted in the messages as the
    // table wrote it. `value` is set only on success.
    field = Trimmed(field);
    if (field.empty()) {
      problem = "is empty";
      return false;
    }
    const bool point = field.find('.') != std::string_view::npos;
    const bool comma = field.find(',') != std::string_view::npos;
    std::string text(field);
    // A number without a mark, such as 7, leaves `mark` at 0 and is accepted whichever mark the
    // table has.
    char mark = point ? '.' : comma ? ',' : 0;
    if (point && comma) {
      problem = Quoted(field) + " is not a number (it has both a decimal point and a comma)";
      return false;
    }
    // Once 2,5 has settled the comma, 2.5 is refused rather than read, so one table cannot mix the
    // two marks.
    if (mark && decimal_ && mark != decimal_) {
      problem =
          Quoted(field) + " is not a number: the table's decimal mark is " + (decimal_ == ',' ? "a comma" : "a point");
      return false;
    }
    if (comma) std::replace(text.begin(), text.end(), ',', '.');
    std::optional<double> number = ParseDecimal(text);
    // A text can have the form of a number and still be too large for a double; HasNumberForm
    // picks the message that says so.
    if (!number || !std::isfinite(*number)) {
      problem = Quoted(field) +
                (HasNumberForm(text) ? " is too large a number (more than 1.8E+308 in size)" : " is not a number");
      return false;
    }
    // Settled only after the text has proved to be a number, so a name such as "a,b" does not
    // choose the mark. It stays settled even if a later field makes the row bad.
    if (mark) decimal_ = mark;
    value = *number;
    return true;
  }

  // Throws, or with skipBadRows counts the row and returns, so callers must leave the row at once.
  // The reasons beyond the first few are counted but not stored, which bounds the report however
  // many rows fail.
  void Bad(const Row& row, const std::string& reason, bool first) {
    std::string message = name_ + " line " + std::to_string(row.line) + ": " + reason;
    // Says why the line was taken as data, for a user who meant it as a header. Only the failure
    // message carries this hint, not the reasons in the report.
    if (first && firstRowGuessed_) message += " (the line is read as a row, not a header, as it holds a number)";
    if (!options_.skipBadRows) throw Failure(message);
    ++list_.skippedRows;
    if (reasons_.size() < kReasonsShown) reasons_.push_back("line " + std::to_string(row.line) + ": " + reason);
  }

  const std::string& name_;
  const PointTableOptions& options_;
  Columns cols_;
  // 0 until a number with a mark has been read, then '.' or ',' for the rest of the table.
  char decimal_;
  bool firstRowGuessed_;
  bool filtering_ = false;
  // The rows of each code, and whether each code given matched a row.
  CodeTally codes_;
  // One flag for each entry of keepCodes and skipCodes, in the same order.
  std::vector<bool> keepMatched_, skipMatched_;
  int64_t firstEmptyLine_ = 0;
  int needed_ = 0;  // fields a row needs
  PointList list_;
  std::vector<std::string> reasons_;
  int64_t renamedLine_ = 0;  // the first row whose point name is not a number
  std::string renamedName_;
};

// Both ways of giving a table, whole text or a source of bytes, end up here, so they follow the
// same rules.
PointList ReadTable(Bytes& in, const std::string& name, const PointTableOptions& options, ProgressGate& progress) {
  RowReader reader(in, name, 1);
  const TableStart start = ReadStart(reader, name, options);
  const Row& firstRow = start.first;
  const bool header = start.header;
  Columns columns = ResolveColumns(options, header ? &firstRow : nullptr, firstRow.line, name);
  // The first row counts as guessed only when the user left the header to be found and none was
  // seen.
  TableReading reading(name, options, std::move(columns), options.header == TableHeader::Auto && !header);
  // ReadStart has already taken the first row from the reader, so without a header it must be
  // handed on here or its point would be lost.
  if (!header && !firstRow.Empty()) reading.Take(firstRow, true);
  if (!header && firstRow.Empty()) reading.PassOver(firstRow);

  Row row;
  for (uint64_t rows = 1; reader.ReadRow(row); ++rows) {
    if (row.Empty())
      reading.PassOver(row);
    else
      reading.Take(row, false);
    // Reports once in 4096 rows, with the byte offset reached, to keep the cost per row low.
    if ((rows & 0xfff) == 0) progress.Step(reader.Offset());
  }
  return reading.Finish(start.delimiter, header);
}

// Collects up to `rows` non-empty rows, then resolves the columns and the decimal mark from them.
// The rows are copied into `shown` because they are gone through again to find the mark.
TablePreview Preview(Bytes& in, const std::string& name, const PointTableOptions& options, size_t rows) {
  RowReader reader(in, name, 1);
  const TableStart start = ReadStart(reader, name, options);
  TablePreview preview;
  preview.delimiter = start.delimiter;
  std::vector<Row> shown;
  if (!start.header && !start.first.Empty()) shown.push_back(start.first);
  for (Row row; shown.size() < rows && reader.ReadRow(row);)
    if (!row.Empty()) shown.push_back(row);

  // `problem` receives the reason when the coordinate columns cannot be told; the search for the
  // mark below depends on whether it is empty.
  const Columns cols = ResolveColumns(options, start.header ? &start.first : nullptr, start.first.line, name,
                                      &preview.problem);
  preview.header = cols.headers;
  preview.columns = preview.header.size();
  for (const Row& row : shown) {
    std::vector<std::string>& fields = preview.rows.emplace_back();
    for (size_t i = 0; i < row.Fields(); ++i) fields.emplace_back(row.Field(i));
    preview.columns = std::max(preview.columns, fields.size());
  }
  // The pointers must stand in the order of the role values, as r indexes both arrays. Adding 1
  // turns an index into a column number from 1, and the -1 of a missing role into 0.
  int* const roles[kRoles] = {&preview.id, &preview.easting, &preview.northing, &preview.elevation, &preview.code};
  for (int r = 0; r < kRoles; ++r) *roles[r] = cols.index[r] + 1;

  // The mark the reader settles on: read the rows shown as it reads them,
  // bad rows passed over.
  preview.decimalMark = options.decimalMark;
  if (preview.decimalMark == 0 && preview.problem.empty()) {
    // A changed copy of the options: bad rows must not throw here, and without filters every row
    // shown can help to find the mark. The points this reading gathers are thrown away.
    PointTableOptions reading = options;
    reading.skipBadRows = true;
    reading.keepCodes.clear();
    reading.skipCodes.clear();
    TableReading table(name, reading, cols, false);
    for (const Row& row : shown) {
      table.Take(row, false);
      // Asked after each row, even one that was skipped, since a good number in a bad row still
      // settles the mark.
      if ((preview.decimalMark = table.DecimalMark()) != 0) break;
    }
  } else if (preview.decimalMark == 0) {
    // The columns of the coordinates are not known: the first number
    // anywhere in the rows that has a mark.
    for (const Row& row : shown) {
      for (size_t i = 0; i < row.Fields() && preview.decimalMark == 0; ++i) {
        const std::string_view field = Trimmed(row.Field(i));
        const bool point = field.find('.') != std::string_view::npos, comma = field.find(',') != std::string_view::npos;
        // Exactly one kind of mark must be present: 12,5 gives the comma, while 1.234,5 has both
        // and is passed over.
        if (point != comma && IsNumberWithAnyMark(field)) preview.decimalMark = point ? '.' : ',';
      }
      if (preview.decimalMark != 0) break;
    }
  }
  return preview;
}

}  // namespace

// Accepts the character itself or a word for it, and for the tab also a backslash followed by t,
// as typed on a command line. It never returns 0, which in the options means that the delimiter is
// to be found.
char ParseDelimiter(std::string_view text) {
  if (text == "," || SameText(text, "comma")) return ',';
  if (text == ";" || SameText(text, "semicolon")) return ';';
  if (text == "\t" || text == "\\t" || SameText(text, "tab")) return '\t';
  if (text == "|" || SameText(text, "bar")) return '|';
  if (text == " " || SameText(text, "blank") || SameText(text, "space") || SameText(text, "whitespace")) return ' ';
  throw Failure("the delimiter " + Quoted(text) +
                " is none of comma, semicolon, tab, bar (|) and blank (runs of blanks and tabs)");
}

// Never returns 0, which in the options leaves the mark to the first number that has one.
char ParseDecimalMark(std::string_view text) {
  if (text == "." || SameText(text, "point") || SameText(text, "dot")) return '.';
  if (text == "," || SameText(text, "comma")) return ',';
  throw Failure("the decimal mark " + Quoted(text) + " is neither point (.) nor comma (,)");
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

// Reads through a FileSource without a progress gate, since it stops as soon as enough rows are
// found.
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
  // The source gets the same gate that ReadTable steps, so both report against the one total of
  // source.Size() bytes.
  source.SetProgress(progress);
  PointList list = ReadPointTable(source, path, options, progress);
  // Reached only when the whole table was read; a Failure leaves before it.
  progress.Finish();
  return list;
}

}  // namespace dtm
