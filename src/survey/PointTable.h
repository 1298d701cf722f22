#pragma once
// Point tables: delimited text whose rows are points, as spreadsheets,
// total station software and GIS programs export them: comma separated
// files, semicolon tables with decimal commas, tab separated exports and
// listings aligned with blanks, usually under a header line that names the
// columns. A table reads into the point list that a coordinate file of the
// same points gives (survey/PointSource.h), so it builds the same
// database.
//
// What is read:
// - Rows end at LF, CR LF or a lone CR. A field in double quotes may hold
//   the delimiter, line ends and doubled quotes ("a ""b"""); blanks around
//   a field are not part of it. A UTF-8 byte-order mark at the start is
//   skipped, and a first line "sep=;" (spreadsheets write it) names the
//   delimiter. Lines holding nothing but blanks and delimiters are skipped.
// - The delimiter, unless given, comes from the first line: a tab if it has
//   one, else a semicolon, a comma, a vertical bar, else runs of blanks.
// - The decimal mark, unless given, is the first one found in a number the
//   table uses ("." or ","); a number with the other mark is then not a
//   number, so digit grouping ("1.234,5") is never misread.
// - The header, unless said, is the first non-blank line when none of its
//   fields is a number and one holds a letter. Columns are found by their
//   names (Id, Pt, Point No, E, Easting, X, N, Northing, Y, Z, H, Elevation,
//   RL, Code, Description, ... ignoring case, punctuation and a unit in
//   brackets), or given by number or name. A table without a header has the
//   coordinate file's columns: point number, easting, northing, elevation.
// - Numbers are read as the coordinate file reads them: point numbers
//   rounded half to even, coordinates by ParseDecimal. A table with no
//   point number column, or whose point names are not all numbers that fit
//   in 32 bits ("BM1", "P-17", an empty name), numbers its points 1, 2, ...
//   in table order, and says so in the report. A point numbered 0 is a
//   point like any other: a table has no terminator.
// - A row that cannot be read (too few fields, an empty coordinate or one
//   that is not a number) is a Failure naming the file, the line and the
//   column, or is skipped and counted with skipBadRows. Rows whose code the
//   filters leave out are counted, never read further. A quote that never
//   closes, or a row longer than 1 MiB, is always a Failure: what follows
//   cannot be told apart from it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dtmgrid/Progress.h"
#include "survey/PointCodes.h"
#include "survey/PointSource.h"

namespace dtm {

class ProgressGate;
class TextSource;

enum class TableHeader { Auto, Present, Absent };

// A column of the table: its number from 1, or the text of its header.
struct ColumnRef {
  int number = 0;    // from 1; 0 when the column is named
  std::string name;  // matched against the header, case and surrounding blanks aside
  bool operator==(const ColumnRef&) const = default;
};

struct PointTableOptions {
  // ',', ';', '\t', '|' or ' ' (runs of blanks and tabs); 0 takes it from
  // the first line.
  char delimiter = 0;
  // '.' or ','; 0 takes it from the first number that has one.
  char decimalMark = 0;
  TableHeader header = TableHeader::Auto;
  // Columns given by the user; the others are found by their header names.
  std::optional<ColumnRef> id, easting, northing, elevation, code;
  // With keepCodes, only points with one of these codes are read; points
  // with one of skipCodes are not (see CodeMatches). The report then lists
  // the codes found, and a code that matches no row is warned of.
  std::vector<std::string> keepCodes, skipCodes;
  // Rows that cannot be read are skipped and counted instead of failing.
  bool skipBadRows = false;
  // The points are numbered 1, 2, ... in table order even when a column's
  // header names it as the point number: a user who says the table has no
  // point number column (the window's table dialog) is taken at his word.
  bool numberRows = false;
  // The columns given by number come from a list in column order (the
  // command line's --columns): a header naming one of them as another role
  // contradicts it, and is refused rather than read either way.
  bool headerMustAgree = false;
  // Keep each point's line, name and code (PointList::identities); such a
  // table is read from its start.
  bool keepIdentities = false;
};

// The columns of a command line's list into `options`: either one role a
// column in table order ("id,x,y,z", "-,y,x,z,code" with "-" for a column
// to pass over), or roles with their columns ("x=East,y=North,z=3").
// Roles: id (also pt, name), x (e, easting), y (n, northing), z (h,
// elevation), code. Throws Failure saying what is wrong with the list.
void ParseColumnList(std::string_view text, PointTableOptions& options);
// "," "comma", ";" "semicolon", "tab" "\t", "|" "bar", "blank" "space" "
// "whitespace"; Failure for anything else.
char ParseDelimiter(std::string_view text);
// "." "point" "dot", "," "comma"; Failure for anything else.
char ParseDecimalMark(std::string_view text);

// True when the first non-blank line of `head` (the start of a file) is a
// table's header or a "sep=" line: what tells a point table from a
// coordinate file, whose first line is numbers.
bool StartsWithTableHeader(std::string_view head);
// The same for the file at `path`, from its first 64 KiB. False for a pipe
// or a device, whose bytes cannot be looked at twice, and for a file that
// cannot be read (reading it will say why).
bool LooksLikePointTable(const std::string& path);

// What a table's first rows look like to the reader, for a user to check
// the columns and the delimiter before the table is read: the rows split as
// the reader splits them, the delimiter and decimal mark it takes, the
// header it sees and the column it finds for each role.
struct TablePreview {
  char delimiter = 0;
  // The mark of the first number in the rows shown that has one; 0 when
  // none has (the reader then takes it from the rows further on).
  char decimalMark = 0;
  std::vector<std::string> header;              // empty when the table has no header line
  std::vector<std::vector<std::string>> rows;   // the first rows below the header, blank rows left out
  size_t columns = 0;                           // the most fields of the header or of a row shown
  // The column of each role, from 1; 0 where the table has none, or where
  // the reader cannot tell which it is (then `problem` says why).
  int id = 0, easting = 0, northing = 0, elevation = 0, code = 0;
  // Why the reader would not find the columns of the coordinates; empty
  // when it finds them.
  std::string problem;
};
// The first `rows` rows of the table at `path`, read with `options` (a
// delimiter or columns given there are taken as the reader takes them).
// Throws Failure when the file cannot be read, is empty, is no text, or a
// given column does not exist.
TablePreview PreviewPointTable(const std::string& path, const PointTableOptions& options, size_t rows = 10);

// Reads a table held whole, or one as its bytes arrive (a pipe); `name`
// names it in messages. Progress is reported in bytes read.
PointList ReadPointTable(std::string_view text, const std::string& name, const PointTableOptions& options,
                         ProgressGate& progress);
PointList ReadPointTable(TextSource& source, const std::string& name, const PointTableOptions& options,
                         ProgressGate& progress);
// Reads the table at `path`, a regular file or a pipe, FIFO or device, in
// pieces, so memory follows the points and not the bytes.
PointList ReadPointTableFile(const std::string& path, const PointTableOptions& options, dtmgrid::Progress& progress);

}  // namespace dtm
