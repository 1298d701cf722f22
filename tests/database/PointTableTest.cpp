// A point table must give the points the coordinate file of the same
// survey gives, whatever its delimiter, decimal mark, quoting, line ends
// and column order, and must name the line and column of what it cannot
// read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "survey/PointTable.h"
#include "survey/SurveyReader.h"
#include "base/ProgressGate.h"
#include "base/Failure.h"
#include "survey/FieldReader.h"
#include "support/PieceSource.h"
#include "support/PipeWriter.h"
#include "support/ScriptedPlatform.h"
#include "support/SurveyText.h"
#include "support/TempDir.h"

namespace dtm {
namespace {

PointList Table(const std::string& text, const PointTableOptions& options = {}) {
  testing::ScriptedPlatform platform;
  ProgressGate progress(platform, "Reading", text.size());
  return ReadPointTable(text, "site.csv", options, progress);
}

// A table that reads without trouble gives "(no failure)", so a failure that does not come shows
// up as a plain mismatch of texts. Exceptions of other types pass through and fail the test.
std::string TableFailure(const std::string& text, const PointTableOptions& options = {}) {
  try {
    Table(text, options);
  } catch (const Failure& f) {
    return f.what();
  }
  return "(no failure)";
}

std::vector<PointRecord> CoordinateFile(const std::string& text) {
  testing::ScriptedPlatform platform;
  ProgressGate progress(platform, "Reading", text.size());
  FieldReader reader(text, "site.txt");
  std::vector<PointRecord> points;
  ReadSurveyFromStart(reader, "site.txt", points, progress);
  return points;
}

// The same reading as Table, but through a source that hands the text on in pieces and with a
// progress total of 0 in place of the text's size.
PointList StreamedTable(const std::string& text, size_t piece, const PointTableOptions& options = {}) {
  testing::ScriptedPlatform platform;
  ProgressGate progress(platform, "Reading", 0);
  testing::PieceSource source(text, piece);
  return ReadPointTable(source, "site.csv", options, progress);
}

// Roles that the list does not name keep their defaults, and a list that cannot be parsed throws
// to the caller.
PointTableOptions Columns(const std::string& list) {
  PointTableOptions options;
  ParseColumnList(list, options);
  return options;
}

// The table, read under options, must give exactly the points of coordinates. The coordinates are
// written with decimal points whatever mark the table uses, and kind is the full description the
// reader gives of the format it found.
struct SameAsCoordinates {
  const char* label;
  std::string table;
  PointTableOptions options;
  std::string coordinates;
  std::string kind;
};

TEST(PointTable, GivesThePointsOfTheSameCoordinateFile) {
  // The names are given in the other case than the header's N and E, so this also covers matching
  // without regard to case. The row 1,10,20,30 under Pt,N,E,Z must give X = 10 from the column N
  // and Y = 20 from the column E.
  PointTableOptions swapped;
  // A ColumnRef with number 0 is looked up by its name; a number from 1 on picks the column
  // directly.
  swapped.easting = ColumnRef{0, "n"};
  swapped.northing = ColumnRef{0, "E"};
  PointTableOptions noHeader;
  noHeader.header = TableHeader::Absent;
  const std::vector<SameAsCoordinates> cases = {
      {"commas",
       "Id,X,Y,Z\n1,480123.456,4210234.567,152.37\n2,480124.5,4210235,153\n",
       {},
       "1,480123.456,4210234.567,152.37\n2,480124.5,4210235,153\n0,0,0,0\n",
       "point table (commas)"},
      {"semicolons, decimal commas, CR LF, byte-order mark",
       "\xEF\xBB\xBFPunkt;Rechtswert;Hochwert;H\xC3\xB6he\r\n1;480123,456;4210234,567;152,37\r\n2;480124,5;4210235;"
       "153\r\n",
       {},
       "1,480123.456,4210234.567,152.37\n2,480124.5,4210235,153\n0,0,0,0\n",
       "point table (semicolons, decimal commas)"},
      {"tabs, other column order, extra columns",
       "Code\tE\tN\tH\tPt\nTREE\t10.5\t20.25\t3\t7\nWALL\t11\t21\t4\t9\n",
       {},
       "7,10.5,20.25,3\n9,11,21,4\n0,0,0,0\n",
       "point table (tabs)"},
      {"blanks, aligned, a blank line",
       "  Pt    Easting    Northing   Elev\n  1   100.0   200.0   5.5\n\n   2 101 201 6\n",
       {},
       "1,100.0,200.0,5.5\n2,101,201,6\n0,0,0,0\n",
       "point table (blanks)"},
      {"blanks with decimal commas",
       "Pt E N H\n1 10,5 20,5 3,25\n",
       {},
       "1,10.5,20.5,3.25\n0,0,0,0\n",
       "point table (blanks, decimal commas)"},
      {"vertical bars, quotes, a line end inside a quoted field",
       "\"Point No.\"|\"Easting (m)\"|\"Northing [m]\"|RL|Description\n"
       "\"3\"|\" 1.5 \"|2.5|3.5|\"fence | \"\"old\"\"\nsecond line\"\n4|5|6|7|x\n",
       {},
       "3,1.5,2.5,3.5\n4,5,6,7\n0,0,0,0\n",
       "point table (vertical bars)"},
      {"quoted decimal commas among commas",
       "Id,X,Y,Z\n1,\"10,5\",\"20,5\",3\n",
       {},
       "1,10.5,20.5,3\n0,0,0,0\n",
       "point table (commas, decimal commas)"},
      {"a sep= line names the delimiter",
       "sep=;\nId;X;Y;Z\n1;2,5;3;4\n",
       {},
       "1,2.5,3,4\n0,0,0,0\n",
       "point table (semicolons, decimal commas)"},
      {"lone CR line ends, no line end at the end",
       "Id,X,Y,Z\r1,2,3,4\r2,3,4,5",
       {},
       "1,2,3,4\n2,3,4,5\n0,0,0,0\n",
       "point table (commas)"},
      {"no header", "1,2,3,4\n5,6,7,8\n", {}, "1,2,3,4\n5,6,7,8\n0,0,0,0\n", "point table (commas, no header)"},
      {"no header, said so", "1 2 3 4\n", noHeader, "1,2,3,4\n0,0,0,0\n", "point table (blanks, no header)"},
      {"point numbers with fractions, exponents, signs",
       "Id,X,Y,Z\n1.5,1e3,-2.5E-1,+7\n2.5,-0,1E+2,.5\n-3,1,2,3\n",
       {},
       "1.5,1e3,-2.5E-1,+7\n2.5,-0,1E+2,.5\n-3,1,2,3\n0,0,0,0\n",
       "point table (commas)"},
      {"a spreadsheet's empty rows and trailing delimiters",
       "Id;X;Y;Z;\n1;2;3;4;\n;;;;\n\n2;3;4;5;\n ; ; ; ;\n",
       {},
       "1,2,3,4\n2,3,4,5\n0,0,0,0\n",
       "point table (semicolons)"},
      {"an Id column wins over a Name column",
       "ID,Name,X,Y,Z\n5,BM1,1,2,3\n",
       {},
       "5,1,2,3\n0,0,0,0\n",
       "point table (commas)"},
      {"columns named by the user, axes swapped", "Pt,N,E,Z\n1,10,20,30\n", swapped, "1,10,20,30\n0,0,0,0\n",
       "point table (commas)"},
      {"columns numbered by the user", "A 4210234.5 480123.5 12 7\n", Columns("-,y,x,z,id"),
       "7,480123.5,4210234.5,12\n0,0,0,0\n", "point table (blanks, no header)"},
  };
  // Each case is read twice over: once whole, where the points, the kind and the counters are
  // checked, and then in pieces, where the points must be the same.
  for (const SameAsCoordinates& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<PointRecord> expected = CoordinateFile(c.coordinates);
    PointList list = Table(c.table, c.options);
    EXPECT_EQ(list.points, expected);
    EXPECT_EQ(list.kind, c.kind);
    // Point numbers such as 1.5 and -3 are among the cases, so neither a fraction nor a sign makes
    // the reader number the points afresh.
    EXPECT_FALSE(list.renumbered);
    EXPECT_EQ(list.skippedRows, 0);
    EXPECT_TRUE(list.crsWkt.empty());
    // The same bytes arriving in pieces, every boundary falling somewhere.
    for (size_t piece : {size_t{1}, size_t{3}}) EXPECT_EQ(StreamedTable(c.table, piece, c.options).points, expected);
  }
}

// Writes one random survey as two tables, with commas and decimal points and with semicolons and
// decimal commas, and expects the points of the coordinate text from both.
TEST(PointTable, RandomSurveysReadAsTheirCoordinateFiles) {
  // The fixed seed lets a failing run be repeated with the same survey.
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> east(-1e6, 1e6), height(-500, 9000);
  std::vector<testing::SurveyPoint> survey;
  // The four values of a point stand in a braced list, which C++ evaluates from left to right, so
  // the draws fall to the fields in a fixed order.
  for (int i = 0; i < 500; ++i)
    survey.push_back({static_cast<int32_t>(random() % 2000000) - 1000000, east(random), east(random), height(random)});
  const std::string coordinates = testing::CoordinateText(survey);
  // The coordinate file's lines, under a header; the semicolon table with
  // decimal commas as European spreadsheets write it.
  std::string commas = "Point,Easting,Northing,Elevation\r\n", semicolons = "Pt;E;N;H\r\n";
  // Goes from one CR LF to the next, and next + 2 steps over both characters. Text after the last
  // CR LF would not be looked at.
  for (size_t at = 0, next; (next = coordinates.find("\r\n", at)) != std::string::npos; at = next + 2) {
    std::string line = coordinates.substr(at, next - at);
    // The end mark belongs to coordinate files. In a table it would be a row with the point number
    // 0, which the reader refuses.
    if (line == "0,0,0,0") break;
    commas += line + "\r\n";
    // Both marks are changed in a single pass that looks at each character once: "7,1.5,2" becomes
    // "7;1,5;2". Replacing points by commas first and commas by semicolons afterwards would turn
    // the new decimal commas into delimiters.
    for (char& ch : line) ch = ch == ',' ? ';' : ch == '.' ? ',' : ch;
    semicolons += line + "\r\n";
  }
  const std::vector<PointRecord> expected = CoordinateFile(coordinates);
  EXPECT_EQ(Table(commas).points, expected);
  EXPECT_EQ(Table(semicolons).points, expected);
}

// The report follows the order of the roles, not of the columns, so the point number comes first
// even though it stands in column 5. Without a header there is no name to add after the column
// number.
TEST(PointTable, ReportsTheColumnsItUsed) {
  EXPECT_EQ(Table("Code\tE\tN\tH\tPt\nTREE\t10.5\t20.25\t3\t7\n").report,
            (std::vector<std::string>{"point number: column 5, Pt", "easting: column 2, E", "northing: column 3, N",
                                      "elevation: column 4, H"}));
  EXPECT_EQ(Table("1 2 3 4\n").report, (std::vector<std::string>{"point number: column 1", "easting: column 2",
                                                                 "northing: column 3", "elevation: column 4"}));
}

// An empty reportLine means that the report must say nothing about numbering.
struct Numbering {
  const char* label;
  std::string table;
  std::vector<int32_t> ids;
  bool renumbered;
  std::string reportLine;  // the line that says how the points are numbered
};

// One name that is not a whole number of 32 bits changes the numbering of the whole table: with 7,
// BM1 and P-17 even the 7 is given up, and the points become 1, 2 and 3. A table without a point
// number column is numbered the same way, but renumbered stays false, as no names were replaced.
TEST(PointTable, NumbersPointsWhoseNamesAreNotNumbers) {
  const std::vector<Numbering> cases = {
      {"names with letters",
       "Name,E,N,H\n7,1,2,3\nBM1,2,3,4\nP-17,3,4,5\n",
       {1, 2, 3},
       true,
       "point names are not all whole numbers of 32 bits (line 3: \"BM1\"); the 3 points are numbered 1 to 3 in "
       "table order"},
      {"a number beyond 32 bits",
       "Pt,E,N,H\n20230915001,1,2,3\n5,2,3,4\n",
       {1, 2},
       true,
       "point names are not all whole numbers of 32 bits (line 2: \"20230915001\"); the 2 points are numbered 1 to "
       "2 in table order"},
      {"an empty name",
       "Pt,E,N,H\n4,1,2,3\n,2,3,4\n",
       {1, 2},
       true,
       "point names are not all whole numbers of 32 bits (line 3: \"\"); the 2 points are numbered 1 to 2 in table "
       "order"},
      {"no point number column",
       "E,N,H\n1,2,3\n2,3,4\n",
       {1, 2},
       false,
       "point number: no column; the 2 points are numbered 1 to 2 in table order"},
      {"numbers kept", "Pt,E,N,H\n40,1,2,3\n-2,2,3,4\n", {40, -2}, false, ""},
  };
  for (const Numbering& c : cases) {
    SCOPED_TRACE(c.label);
    PointList list = Table(c.table);
    std::vector<int32_t> ids;
    for (const PointRecord& p : list.points) ids.push_back(p.Id);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(list.renumbered, c.renumbered);
    // The whole line is looked for anywhere in the report, so its place among the other lines does
    // not matter here.
    const bool reported = std::find(list.report.begin(), list.report.end(), c.reportLine) != list.report.end();
    // The report is printed on a mismatch, because the bare comparison of two booleans would not
    // show what was reported instead.
    EXPECT_EQ(reported, !c.reportLine.empty()) << ::testing::PrintToString(list.report);
  }
}

TEST(PointTable, ChoosesPointsByCode) {
  // The rows left out by their codes are not read further: the note's
  // coordinates are no numbers.
  const std::string table = "Pt,E,N,H,Code\n1,1,2,3,TREE\n2,2,3,4,ground\n3,3,4,5,Tree\n4,x,y,z,NOTE\n";
  // The ids are those of the points that must remain after both lists have been applied.
  struct Choice {
    std::vector<std::string> keep, skip;
    std::vector<int32_t> ids;
    std::string reportLine;
  };
  // Codes are compared without regard to case or to blanks around them: GROUND finds ground, and "
  // note " finds NOTE. The report repeats the codes as the user wrote them, but without those
  // blanks.
  const std::vector<Choice> choices = {
      {{"GROUND"}, {}, {2}, "skipped 3 points not coded GROUND"},
      {{}, {"tree", " note "}, {2}, "skipped 3 points coded tree, note"},
      {{"ground", "tree"}, {"NOTE"}, {1, 2, 3}, "skipped 1 point not coded ground, tree or coded NOTE"},
  };
  for (const Choice& c : choices) {
    PointTableOptions options;
    options.keepCodes = c.keep;
    options.skipCodes = c.skip;
    PointList list = Table(table, options);
    std::vector<int32_t> ids;
    for (const PointRecord& p : list.points) ids.push_back(p.Id);
    EXPECT_EQ(ids, c.ids);
    // Each of the 4 rows either becomes a point or is counted as left out. Keeping only point 2
    // must therefore give a count of 3.
    EXPECT_EQ(list.skippedByFilter, static_cast<int64_t>(4 - c.ids.size()));
    EXPECT_EQ(list.report.back(), c.reportLine);
    // The first four lines of the report are the point number and the three coordinates, so the
    // code column comes fifth.
    EXPECT_EQ(list.report[4], "code: column 5, Code");
  }
  // Leaving out every point is a failure and not an empty list. The message counts the codes
  // found, with TREE and Tree together under the spelling that came first, which gives TREE 2.
  PointTableOptions all;
  all.skipCodes = {"tree", "ground", "note"};
  EXPECT_EQ(TableFailure(table, all),
            "the point table site.csv holds no points: the codes chosen leave out all of its 4 points (codes found: "
            "TREE 2, ground 1, NOTE 1)");
}

TEST(PointTable, MatchesACodeAsTheDescriptionsFirstWordWithWildcards) {
  // Field codes carry attribute text after the code, as field books write them.
  const std::string table =
      "Pt,E,N,H,Description\n1,1,2,3,TREE OAK 18\n2,2,3,4,GND\n3,3,4,5,bld corner\n4,4,5,6,Tree\n"
      "5,5,6,7,BRK1 top\n6,6,7,8,BRK12\n7,7,8,9,\n8,8,9,1,GND  \n";
  // The unmatched codes are listed with those to keep before those to skip, the order in which the
  // warnings must come.
  struct Choice {
    std::vector<std::string> keep, skip;
    std::vector<int32_t> ids;
    std::vector<std::string> unmatched;  // the codes warned of
  };
  // A code of one word is compared with the first word of the description, so TREE takes both
  // "TREE OAK 18" and "Tree". BRK? takes BRK1 but not BRK12, as the question mark stands for one
  // letter, while BRK* takes both. A code with a blank in it has to fit the whole text, so "TREE
  // OAK" without a star finds nothing.
  const std::vector<Choice> choices = {
      {{}, {"TREE", "BLD"}, {2, 5, 6, 7, 8}, {}},
      {{"tree*"}, {}, {1, 4}, {}},
      {{"BRK?"}, {}, {5}, {}},
      {{"BRK*", "*ND"}, {}, {2, 5, 6, 8}, {}},
      {{"*"}, {"?"}, {1, 2, 3, 4, 5, 6, 7, 8}, {"?"}},  // * matches an empty code too, ? one letter only
      {{}, {"TREE OAK*"}, {2, 3, 4, 5, 6, 7, 8}, {}},  // a code of words is matched against the whole description
      {{}, {"TREE OAK"}, {1, 2, 3, 4, 5, 6, 7, 8}, {"TREE OAK"}},
      {{"GND", "GRND"}, {"TERE"}, {2, 8}, {"GRND", "TERE"}},
  };
  for (const Choice& c : choices) {
    SCOPED_TRACE(::testing::PrintToString(c.keep) + " " + ::testing::PrintToString(c.skip));
    PointTableOptions options;
    options.keepCodes = c.keep;
    options.skipCodes = c.skip;
    PointList list = Table(table, options);
    std::vector<int32_t> ids;
    for (const PointRecord& p : list.points) ids.push_back(p.Id);
    EXPECT_EQ(ids, c.ids);
    // Most frequent first, ties in the order the codes first appear.
    EXPECT_EQ(list.report[5], "codes found: TREE 2, GND 2, bld 1, BRK1 1, BRK12 1, (none) 1");
    // Takes the code out of each warning, as the text between its first two quotation marks. This
    // works as long as no code in the cases holds a quotation mark itself.
    std::vector<std::string> warned;
    for (const std::string& warning : list.warnings) {
      const size_t open = warning.find('"'), close = warning.find('"', open + 1);
      warned.push_back(warning.substr(open + 1, close - open - 1));
      EXPECT_NE(warning.find("matches no point of the point table site.csv"), std::string::npos) << warning;
    }
    EXPECT_EQ(warned, c.unmatched);
  }
}

// Code Cn stands on n + 1 rows, so the counts run from 1 for C0 to 15 for C14, over 120 rows in
// all. The list names the twelve most frequent and adds up the other three, C2, C1 and C0, as "3
// more".
TEST(PointTable, ListsTheMostFrequentCodesOnly) {
  std::string table = "Pt,E,N,H,Code\n";
  int id = 0;
  for (int code = 0; code < 15; ++code)
    for (int k = 0; k <= code; ++k) table += std::to_string(++id) + ",1,2,3,C" + std::to_string(code) + "\n";
  PointTableOptions options;
  // C0 stands on a single row and is too rare to be named in the list. Skipping it must still not
  // bring a warning, since it does match a point.
  options.skipCodes = {"C0"};
  const PointList list = Table(table, options);
  EXPECT_EQ(list.report[5],
            "codes found: C14 15, C13 14, C12 13, C11 12, C10 11, C9 10, C8 9, C7 8, C6 7, C5 6, C4 5, C3 4, "
            "and 3 more");
  EXPECT_TRUE(list.warnings.empty());
}

// In most uses row is one line to be put after a good header; in the test of refused tables it
// holds the whole text.
struct BadRow {
  std::string row;
  std::string message;
};

TEST(PointTable, NamesTheLineAndColumnOfARowItCannotRead) {
  const std::string header = "Pt,E,N,H\n1,10.5,20,30\n";
  const std::vector<BadRow> rows = {
      {"2,2,3", "site.csv line 3: the row has 3 fields, but the elevation is in column 4, H"},
      {"2,,3,4", "site.csv line 3: the easting is empty (column 2, E)"},
      {"2,2,abc,4", "site.csv line 3: the northing \"abc\" is not a number (column 3, N)"},
      {"2,2,3,inf", "site.csv line 3: the elevation \"inf\" is not a number (column 4, H)"},
      {"2,2,3,nan", "site.csv line 3: the elevation \"nan\" is not a number (column 4, H)"},
      {"2,2,3,1e400",
       "site.csv line 3: the elevation \"1e400\" is too large a number (more than 1.8E+308 in size) (column 4, H)"},
      {"2,\"1.234,5\",3,4",
       "site.csv line 3: the easting \"1.234,5\" is not a number (it has both a decimal point and a comma) (column "
       "2, E)"},
      {"2,\"2,5\",3,4",
       "site.csv line 3: the easting \"2,5\" is not a number: the table's decimal mark is a point "
       "(column 2, E)"},
      {"2,\"2\"x,3,4", "site.csv line 3: field 2 has text after its closing quote"},
      {"0,2,3,4",
       "site.csv line 3: the point number \"0\" (column 1, Pt) is 0, which ends a coordinate file; a table has no end "
       "mark: renumber the point or remove the row"},
      {"2,2,3,\x1b[2J", "site.csv line 3: the elevation \"\\x1b[2J\" is not a number (column 4, H)"},
  };
  std::string all = header;
  // Each bad row is first tried alone, where it must stop the reading, and is also gathered into
  // one text for the skipping test that follows.
  for (const BadRow& r : rows) {
    SCOPED_TRACE(r.row);
    EXPECT_EQ(TableFailure(header + r.row + "\n"), r.message);
    all += r.row + "\n3,4,5,6\n";
  }

  // Skipped instead, each one counted, the first few named.
  PointTableOptions skip;
  skip.skipBadRows = true;
  PointList list = Table(all, skip);
  // One good row follows each of the 11 bad ones, and the header text brings one more, which makes
  // 12 points.
  EXPECT_EQ(list.points.size(), rows.size() + 1);
  EXPECT_EQ(list.skippedRows, static_cast<int64_t>(rows.size()));
  EXPECT_EQ(list.report.back(),
            "skipped 11 rows that could not be read: line 3: the row has 3 fields, but the elevation is in column 4, "
            "H; line 5: the easting is empty (column 2, E); line 7: the northing \"abc\" is not a number (column 3, "
            "N); and 8 more");
  // The first 9 characters are "Pt,E,N,H" and its line end, so the good row is left out. With
  // nothing readable left, skipping bad rows does not help and the reading fails, giving the first
  // reason.
  EXPECT_EQ(TableFailure(header.substr(0, 9) + "1,,2,3\n", skip),
            "the point table site.csv holds no points: none of its rows could be read (line 2: the easting is empty "
            "(column 2, E))");

  // Line ends inside a quoted field count as lines.
  EXPECT_EQ(TableFailure("Pt,E,N,H,Note\n1,2,3,4,\"a\r\nb\rc\"\n2,x,3,4,d\n"),
            "site.csv line 5: the easting \"x\" is not a number (column 2, E)");
  // Decimal commas decide as decimal points do.
  EXPECT_EQ(TableFailure("Pt;E;N;H\n1;2,5;3.5;4\n"),
            "site.csv line 2: the northing \"3.5\" is not a number: the table's decimal mark is a comma (column 3, N)");
  // A first line taken for a row says why.
  EXPECT_EQ(TableFailure("1,2,3\n"),
            "site.csv line 1: the row has 3 fields, but the elevation is in column 4 (the line is read as a row, not "
            "a header, as it holds a number)");
}

// A row of delimiters only is a spreadsheet's empty row: passed over as a
// blank line is, but counted in the report, so that a row whose fields were
// lost is seen.
TEST(PointTable, CountsTheRowsOfDelimitersOnlyItPassesOver) {
  const struct {
    const char* what;
    std::string text;
    int64_t empty;
    std::string report;  // the last line of the report
  } cases[] = {
      {"commas", "Pt,E,N,H\n1,2,3,4\n,,,\n2,5,6,7\n,,,,\n", 2,
       "passed over 2 rows of delimiters only (empty rows), the first at line 3"},
      {"semicolons and blanks", "Pt;E;N;H\n1;2;3;4\n ; ;\n2;5;6;7\n", 1,
       "passed over 1 row of delimiters only (empty rows), the first at line 3"},
      {"tabs", "Pt\tE\tN\tH\n1\t2\t3\t4\n\t\t\t\n2\t5\t6\t7\n", 1,
       "passed over 1 row of delimiters only (empty rows), the first at line 3"},
      {"quoted empty fields", "Pt,E,N,H\n1,2,3,4\n\"\",\"\",\"\",\"\"\n2,5,6,7\n", 1,
       "passed over 1 row of delimiters only (empty rows), the first at line 3"},
      {"first line, no header", ",,,\n1,2,3,4\n2,5,6,7\n", 1,
       "passed over 1 row of delimiters only (empty rows), the first at line 1"},
      {"blank lines only", "Pt,E,N,H\n1,2,3,4\n\n   \n2,5,6,7\n", 0, "elevation: column 4, H"},
      {"blanks as the delimiter", "Pt E N H\n1 2 3 4\n    \n2 5 6 7\n", 0, "elevation: column 4, H"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PointTableOptions options;
    // The label picks the option here, so renaming that case without changing this line would read
    // it with the default header setting.
    if (std::string(c.what) == "first line, no header") options.header = TableHeader::Absent;
    const PointList list = Table(c.text, options);
    // Stops the case here if the count is wrong, as points[1] is read next.
    ASSERT_EQ(list.points.size(), 2u);
    // The X of the row after the empty one, which shows that the empty row became no point and
    // shifted nothing.
    EXPECT_EQ(list.points[1].X, 5);
    EXPECT_EQ(list.emptyRows, c.empty);
    EXPECT_EQ(list.skippedRows, 0);
    ASSERT_FALSE(list.report.empty());
    // The line about empty rows comes last when there are any. When there are none, the last line
    // must be that of the elevation column. Lines holding only blanks count as blank lines, also
    // where blanks are the delimiter.
    EXPECT_EQ(list.report.back(), c.report);
  }
}

// Skipping of bad rows is switched on, so these are failures of the table as a whole that the
// option must not pass over.
TEST(PointTable, RefusesWhatCannotBeATable) {
  PointTableOptions skip;
  skip.skipBadRows = true;
  // Ten digits more than 1 MiB in one field, which puts the row just beyond the longest one
  // accepted. The next text holds the same digits inside quotes and must be reported as a quote
  // that runs on, not as a long row.
  const std::string longRow = "Pt,E,N,H\n1,2,3," + std::string((size_t{1} << 20) + 10, '5') + "\n";
  const std::string longQuote = "Pt,E,N,H\n1,2,3,\"" + std::string((size_t{1} << 20) + 10, '5') + "\"\n";
  // The UTF-16 case gives its length of 6 because its bytes include zeros; taken as a plain
  // literal, the text would end at the first one.
  const std::vector<BadRow> cases = {
      {"Pt,E,N,H\n1,2,3,4\n2,\"3,4,5\n3,4,5,6\n", "site.csv line 3: the quote that opens field 2 is never closed"},
      {longRow,
       "site.csv line 2: a row longer than 1 MiB; this is not a point table, or its rows do not end in "
       "line ends"},
      {longQuote, "site.csv line 2: the quote that opens field 4 runs on for more than 1 MiB without closing"},
      {std::string("\xFF\xFEI\0d\0", 6),
       "the point table site.csv is not text of one byte a letter (UTF-16 text, or no text at all); save it as UTF-8"},
      {"", "the point table site.csv is empty"},
      {"\n  \r\n\t\n", "the point table site.csv is empty"},
      {"Pt,E,N,H\n\n", "the point table site.csv holds no points, only its header"},
  };
  for (const BadRow& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(TableFailure(c.row, skip), c.message);
    // The same where the bytes arrive in pieces.
    try {
      // With pieces of 4096 bytes, the two long texts arrive in more than 256 pieces, so the
      // length limit must also hold across pieces. The shorter texts fit into one.
      StreamedTable(c.row, 4096, skip);
      ADD_FAILURE();
    } catch (const Failure& f) {
      EXPECT_EQ(f.what(), c.message);
    }
  }
}

TEST(PointTable, SaysWhichColumnItCannotFind) {
  // Lets a case set a few options inside the list itself: it starts from the defaults, applies the
  // given function and returns the result.
  const auto with = [](auto set) {
    PointTableOptions o;
    set(o);
    return o;
  };
  const std::string table = "Pt,E,N,H\n1,2,3,4\n";
  struct Case {
    std::string table;
    PointTableOptions options;
    std::string message;
  };
  // The messages are compared in full, so the way columns are listed is checked too. A header of
  // 14 columns is shown as the first 12 and "2 more", and a long column name is cut after 40
  // characters, which turns "at Piraeus" into "at Pi...".
  const std::vector<Case> cases = {
      {"Pt,E,N\n1,2,3\n",
       {},
       "the point table site.csv has no column for the elevation: its header (line 1) has the columns 1 \"Pt\", 2 "
       "\"E\", 3 \"N\"; give the elevation's column with --columns"},
      {"X,Easting,Y,Z\n1,2,3,4\n",
       {},
       "the header of the point table site.csv (line 1) has two columns that may hold the easting: 1 \"X\" and 2 "
       "\"Easting\"; say which with --columns"},
      {table, with([](PointTableOptions& o) {
         o.easting = ColumnRef{0, "Rechts"};
       }),
       "no column of the point table site.csv is named \"Rechts\" (for the easting); its header (line 1) has the "
       "columns 1 \"Pt\", 2 \"E\", 3 \"N\", 4 \"H\""},
      {"Pt,E,E,H\n1,2,3,4\n", with([](PointTableOptions& o) {
         // The small e fits both columns named E, so the name is ambiguous and only a number can
         // settle it.
         o.easting = ColumnRef{0, "e"};
       }),
       "the header of the point table site.csv (line 1) names column 2 and column 3 \"e\"; give the easting's "
       "column by its number"},
      {"1,2,3,4\n", with([](PointTableOptions& o) {
         o.easting = ColumnRef{0, "E"};
       }),
       "the easting is given as the column \"E\", but the point table site.csv has no header line naming its "
       "columns; give the column's number instead"},
      {table, with([](PointTableOptions& o) {
         // The table has 4 columns, so a number beyond them is refused before any row is read as a
         // point.
         o.elevation = ColumnRef{9, ""};
       }),
       "column 9 is given for the elevation, but the header of the point table site.csv (line 1) has 4 columns"},
      {table, with([](PointTableOptions& o) {
         // One column cannot serve two roles. The assignment runs from right to left, so both get
         // column 2.
         o.easting = o.northing = ColumnRef{2, ""};
       }),
       "column 2 is given for both the easting and the northing"},
      {table, with([](PointTableOptions& o) { o.keepCodes = {"TREE"}; }),
       "points are to be chosen by their codes, but the point table site.csv has no code column; its header (line "
       "1) has the columns 1 \"Pt\", 2 \"E\", 3 \"N\", 4 \"H\"; give the code's column with --columns"},
      {"1,2,3,4\n", Columns("z=4"),
       "no column is given for the easting of the point table site.csv, which has no header line; give it with "
       "--columns"},
      {"Pt,E,N,C4,C5,C6,C7,C8,C9,C10,C11,C12,C13,C14\n",
       {},
       "the point table site.csv has no column for the elevation: its header (line 1) has the columns 1 \"Pt\", 2 "
       "\"E\", 3 \"N\", 4 \"C4\", 5 \"C5\", 6 \"C6\", 7 \"C7\", 8 \"C8\", 9 \"C9\", 10 \"C10\", 11 \"C11\", 12 \"C12\" "
       "and 2 "
       "more; give the elevation's column with --columns"},
      {"Pt,E,N,\"Elevation above the mean sea level at Piraeus (m)\"\n1,2,3,x\n", Columns("z=4"),
       "site.csv line 2: the elevation \"x\" is not a number (column 4, Elevation above the mean sea level at "
       "Pi...)"},
      {table, with([](PointTableOptions& o) { o.delimiter = '.'; }),
       "the delimiter \".\" cannot separate the columns of a point table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(TableFailure(c.table, c.options), c.message);
  }
}

TEST(PointTable, ReadsColumnLists) {
  // Writes the five roles in the fixed order id, easting, northing, elevation, code: a dash for a
  // role without a column, the number if there is one, and otherwise the name.
  const auto refs = [](const PointTableOptions& o) {
    const auto text = [](const std::optional<ColumnRef>& r) {
      return !r ? std::string("-") : r->number ? std::to_string(r->number) : r->name;
    };
    return text(o.id) + " " + text(o.easting) + " " + text(o.northing) + " " + text(o.elevation) + " " + text(o.code);
  };
  // In this form the place in the list is the column number. In "-,y,x,z,code" the first column is
  // passed over, y stands second and x third, so the easting becomes 3 and the northing 2.
  EXPECT_EQ(refs(Columns("id,x,y,z")), "1 2 3 4 -");
  EXPECT_EQ(refs(Columns("-,y,x,z,code")), "- 3 2 4 5");
  // Roles are taken without regard to case and blanks around the parts are dropped. What follows
  // the equals sign is a number if it can be read as one, as in Z=3, and a name otherwise.
  EXPECT_EQ(refs(Columns("x=East, y = North ,Z=3")), "- East North 3 -");
  EXPECT_EQ(refs(Columns("E=2,N=3,H=4,pt=1,desc=Remark")), "1 2 3 4 Remark");
  // A new list replaces the old one.
  PointTableOptions options = Columns("id,x,y,z");
  // The first list gave the id column 1. After the second, which does not mention an id, it must
  // be gone and not left over.
  ParseColumnList("x=5,y=6,z=7", options);
  EXPECT_EQ(refs(options), "- 5 6 7 -");

  // The second part of a pair is what follows the quoted list in the message, so it begins with
  // the blank or colon that joins the two.
  const std::vector<std::pair<std::string, std::string>> wrong = {
      {"x=2,y", " mixes roles with columns (x=2) and roles in column order (id,x,y,z); use one form"},
      {"x,x,z", " gives the easting twice"},
      {"q,y,z", ": \"q\" is no role; the roles are id, x (easting), y (northing), z (elevation) and code"},
      {"x=0,y=1,z=2", ": column 0 does not exist; columns are numbered from 1"},
      {"x=99999999,y=1,z=2", ": column 99999999 does not exist; columns are numbered from 1"},
      {"x=,y=1", ": \"x=\" names no column"},
      {"x,,z", " has an empty entry at column 2; use - for a column to pass over"},
      {"-,-", " gives no column"},
  };
  for (const auto& [list, why] : wrong) {
    PointTableOptions o;
    try {
      ParseColumnList(list, o);
      ADD_FAILURE() << list;
    } catch (const Failure& f) {
      EXPECT_EQ(f.what(), "the column list \"" + list + "\"" + why);
    }
  }

  EXPECT_EQ(ParseDelimiter(","), ',');
  EXPECT_EQ(ParseDelimiter("Semicolon"), ';');
  // The text is two characters, a backslash and the letter t, as it would be typed on a command
  // line. A delimiter may also be given as the character itself or as a word in any case.
  EXPECT_EQ(ParseDelimiter("\\t"), '\t');
  EXPECT_EQ(ParseDelimiter("bar"), '|');
  EXPECT_EQ(ParseDelimiter("blank"), ' ');
  EXPECT_THROW(ParseDelimiter("x"), Failure);
  EXPECT_EQ(ParseDecimalMark("point"), '.');
  EXPECT_EQ(ParseDecimalMark(","), ',');
  // A semicolon is accepted as a delimiter but not as a decimal mark.
  EXPECT_THROW(ParseDecimalMark(";"), Failure);
}

TEST(PointTable, TellsATableFromACoordinateFile) {
  // The flag is true where the text must be taken for a table. Blank lines and a byte-order mark
  // may come before the header, and the header need not end in a line end. Numbers with decimal
  // commas between blanks still make a coordinate file.
  const std::vector<std::pair<std::string, bool>> heads = {
      {"Id,X,Y,Z\n1,2,3,4\n", true},
      {"\xEF\xBB\xBFPt;E;N;H\r\n1;2;3;4", true},
      {"\n\n   E    N    H\n", true},
      {"sep=,\n", true},
      {"\"Id\",\"X\",\"Y\",\"Z\"", true},
      {"\xCE\xA7,\xCE\xA5,\xCE\x96\n", true},  // Χ,Υ,Ζ
      {"1,2,3,4\n0,0,0,0\n", false},
      {"1 480123,5 4210234,5 12\n", false},
      {"l3,2,3,4\n", false},  // a coordinate file with a typing error stays one
      {"-,-,-\n", false},
      {"", false},
      {"  \n\n", false},
  };
  for (const auto& [head, table] : heads) EXPECT_EQ(StartsWithTableHeader(head), table) << head;
}

TEST(PointTable, ReadsFilesAndPipes) {
  testing::TempDir dir;
  testing::ScriptedPlatform platform;
  const std::string text = "Pt;E;N;H\r\n1;2,5;3;4\r\n2;3;4;5,25\r\n";
  // The expected points come from a coordinate text with decimal points and serve for both the
  // file and the pipe.
  const std::vector<PointRecord> expected = CoordinateFile("1,2.5,3,4\n2,3,4,5.25\n0,0,0,0\n");

  const std::string file = dir.File("site.csv");
  testing::WriteFile(file, text);
  EXPECT_EQ(ReadPointTableFile(file, {}, platform).points, expected);
  EXPECT_TRUE(LooksLikePointTable(file));
  testing::WriteFile(dir.File("site.txt"), "1,2,3,4\n0,0,0,0\n");
  EXPECT_FALSE(LooksLikePointTable(dir.File("site.txt")));
  // A file that does not exist gives false here and no exception; the failure to open it comes
  // from the reading, as checked further down.
  EXPECT_FALSE(LooksLikePointTable(dir.File("missing.csv")));

  const std::string fifo = dir.File("pipe.csv");
  // Everything below needs the pipe, so the test ends here if it cannot be made.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // Looking at a pipe would take bytes its reader needs, and wait for a writer.
  EXPECT_FALSE(LooksLikePointTable(fifo));
  {
    // The writer lives only inside this block. It has to be gone before the next check, which
    // needs a pipe that nobody writes to.
    testing::PipeWriter writer(text, fifo);
    EXPECT_EQ(ReadPointTableFile(fifo, {}, platform).points, expected);
  }
  // A pipe nobody writes to is waited for only until the user stops (the
  // first report is the reading's start).
  testing::ScriptedPlatform stopping;
  stopping.cancelAfter = 1;
  EXPECT_THROW(ReadPointTableFile(fifo, {}, stopping), Cancelled);

  // A long table hears the stop on the way.
  std::string large = "Pt,E,N,H\n";
  for (int i = 1; i <= 100000; ++i) large += std::to_string(i) + ",1.5,2.5,3.5\n";
  testing::ScriptedPlatform stopLarge;
  stopLarge.cancelAfter = 1;
  // The text is 1,788,904 bytes long, so it passes the mark of 1 << 20 bytes once, well before its
  // end.
  ProgressGate progress(stopLarge, "Reading", large.size(), 1 << 20);
  testing::PieceSource source(large, 4096);
  EXPECT_THROW(ReadPointTable(source, "large.csv", {}, progress), Cancelled);
  // One report at the start and one on the way: the stop is heard at the second, not after the
  // whole table has been read.
  EXPECT_EQ(stopLarge.progressCalls, 2);
  testing::WriteFile(file, large);
  // The platform used here has no stop set, so the same table reads to its end.
  EXPECT_EQ(ReadPointTableFile(file, {}, platform).points.size(), 100000u);

  try {
    ReadPointTableFile(dir.File("missing.csv"), {}, platform);
    ADD_FAILURE();
  } catch (const Failure& f) {
    // The last part of the message is the system's own text for a missing file.
    EXPECT_EQ(std::string(f.what()), "cannot open " + dir.File("missing.csv") + ": No such file or directory");
  }
  try {
    // A folder gets a message of its own, although its path exists.
    ReadPointTableFile(dir.Path().string(), {}, platform);
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(std::string(f.what()), "cannot read " + dir.Path().string() + ": it is a folder");
  }
}

// One table and what its preview must show. The count of rows is that of the rows shown, at most
// ten, and firstRows may list fewer than that. A decimalMark of 0 means that no number showed a
// mark, as in a table of whole numbers. A column of 0 means that the role has none, either because
// nothing fits or because two columns do.
struct PreviewCase {
  const char* what;
  std::string text;
  PointTableOptions options;
  char delimiter, decimalMark;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> firstRows;  // the first two rows shown
  size_t rows, columns;
  int id, easting, northing, elevation, code;  // columns from 1, 0 for none
  const char* problem;                          // a part of the reason, "" when the columns are found
};

PointTableOptions WithDelimiter(char d) {
  PointTableOptions o;
  o.delimiter = d;
  return o;
}

PointTableOptions NumberingRows() {
  PointTableOptions o;
  o.numberRows = true;
  return o;
}

// Gives one axis by number and one by name. Under the header Pt,A,B,H the easting is column 3, B,
// and the northing is column 2, since "a" finds A.
PointTableOptions AxesGiven() {
  PointTableOptions o;
  o.easting = ColumnRef{3, {}};
  o.northing = ColumnRef{0, "a"};
  return o;
}

TEST(PointTablePreview, ShowsTheRowsAndTheColumnsTheReaderTakes) {
  std::string twelve = "Pt,E,N,H\n\n";
  // Each of the twelve rows is followed by one of delimiters only. The preview must stop at ten
  // rows and count neither those nor the blank line under the header.
  for (int i = 1; i <= 12; ++i) twelve += std::to_string(i) + ",1,2,3\n,,\n";
  // A preview that cannot settle the columns still returns its rows and says why in problem. With
  // Pt,X,E,N,H,Extra both X and E could be the easting, so the easting is 0 while the other roles
  // keep their columns; the six columns are those of the header, though the row has five fields.
  const std::vector<PreviewCase> cases = {
      {"semicolons and decimal commas", "\xEF\xBB\xBFPunkt;Rechtswert;Hochwert;H\xC3\xB6he\r\n1;100,5;200,25;10\r\n2;101;202;11,75\r\n",
       {}, ';', ',', {"Punkt", "Rechtswert", "Hochwert", "H\xC3\xB6he"},
       {{"1", "100,5", "200,25", "10"}, {"2", "101", "202", "11,75"}}, 2, 4, 1, 2, 3, 4, 0, ""},
      {"a header in other words, northing first", "Station,Northing (m),Easting (m),RL,Description\n7,3000.5,5000.25,12.5,GND\n",
       {}, ',', '.', {"Station", "Northing (m)", "Easting (m)", "RL", "Description"},
       {{"7", "3000.5", "5000.25", "12.5", "GND"}}, 1, 5, 1, 3, 2, 4, 5, ""},
      {"quoted fields split as the reader splits them", "\"Id\"\t\"E\"\t\"N\"\t\"Z\"\t\"Note\"\n1\t2.5\t3.5\t4.5\t\"a\tb \"\"c\"\"\"\n",
       {}, '\t', '.', {"Id", "E", "N", "Z", "Note"}, {{"1", "2.5", "3.5", "4.5", "a\tb \"c\""}}, 1, 5, 1, 2, 3, 4, 0, ""},
      {"a forced delimiter the table does not use", "Pt;E;N;H\n1;2.5;3.5;4.5\n", WithDelimiter(','), ',', 0,
       {"Pt;E;N;H"}, {{"1;2.5;3.5;4.5"}}, 1, 1, 0, 0, 0, 0, 0, "has no column for the easting"},
      {"a forced delimiter that splits the rows", "Pt E  N\tH\n1  2,5 3,5 4,5\n", WithDelimiter(' '), ' ', ',',
       {"Pt", "E", "N", "H"}, {{"1", "2,5", "3,5", "4,5"}}, 1, 4, 1, 2, 3, 4, 0, ""},
      {"a sep line and no header", "sep=;\n1;2,5;3,5;4,5\n2;3;4;5\n", {}, ';', ',', {},
       {{"1", "2,5", "3,5", "4,5"}, {"2", "3", "4", "5"}}, 2, 4, 1, 2, 3, 4, 0, ""},
      {"two columns that may be the easting", "Pt,X,E,N,H,Extra\n1,2,3,4,5\n", {}, ',', 0,
       {"Pt", "X", "E", "N", "H", "Extra"}, {{"1", "2", "3", "4", "5"}}, 1, 6, 1, 0, 4, 5, 0,
       "two columns that may hold the easting"},
      {"no elevation column: the mark from any number", "Pt,E,N,Note\n1,2.5,3,x\n", {}, ',', '.',
       {"Pt", "E", "N", "Note"}, {{"1", "2.5", "3", "x"}}, 1, 4, 1, 2, 3, 0, 0, "has no column for the elevation"},
      {"points numbered in table order", "Pt,E,N,H\n1,2,3,4\n", NumberingRows(), ',', 0, {"Pt", "E", "N", "H"},
       {{"1", "2", "3", "4"}}, 1, 4, 0, 2, 3, 4, 0, ""},
      {"columns given by number and name", "Pt,A,B,H\n1,2,3,4\n", AxesGiven(), ',', 0, {"Pt", "A", "B", "H"},
       {{"1", "2", "3", "4"}}, 1, 4, 1, 3, 2, 4, 0, ""},
      {"ten rows at most, blank rows left out", twelve, {}, ',', 0, {"Pt", "E", "N", "H"},
       {{"1", "1", "2", "3"}, {"2", "1", "2", "3"}}, 10, 4, 1, 2, 3, 4, 0, ""},
  };
  testing::TempDir dir;
  for (const PreviewCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.File("preview.csv");
    testing::WriteFile(file, c.text);
    const TablePreview p = PreviewPointTable(file, c.options);
    EXPECT_EQ(p.delimiter, c.delimiter);
    EXPECT_EQ(p.decimalMark, c.decimalMark);
    EXPECT_EQ(p.header, c.header);
    // Stops here on a wrong count, because the loop below indexes the rows.
    ASSERT_EQ(p.rows.size(), c.rows);
    for (size_t i = 0; i < c.firstRows.size(); ++i) EXPECT_EQ(p.rows[i], c.firstRows[i]) << i;
    EXPECT_EQ(p.columns, c.columns);
    // The five columns are compared as one list, so a mismatch shows them all at once.
    EXPECT_EQ(std::vector<int>({p.id, p.easting, p.northing, p.elevation, p.code}),
              std::vector<int>({c.id, c.easting, c.northing, c.elevation, c.code}));
    // Tests for an empty C string. With no problem expected, the text must be empty; otherwise it
    // is enough that it contains the given part.
    if (*c.problem == 0)
      EXPECT_EQ(p.problem, "");
    else
      EXPECT_NE(p.problem.find(c.problem), std::string::npos) << p.problem;
  }
}

// Feeds what the preview found back into the reader as explicit options and expects the same
// points as when the reader finds everything by itself.
TEST(PointTablePreview, ItsChoicesReadTheTableAsTheReaderDoes) {
  testing::TempDir dir;
  testing::ScriptedPlatform platform;
  const std::string file = dir.File("site.csv");
  testing::WriteFile(file, "Name;Y;X;Z;Code\nBM1;3000,5;5000,25;12;GND\nBM2;3001;5001;13,5;TOP\n");
  const TablePreview p = PreviewPointTable(file, {});
  PointTableOptions chosen;
  chosen.delimiter = p.delimiter;
  chosen.decimalMark = p.decimalMark;
  // The preview counts columns from 1, as ColumnRef does, so the numbers can be handed over
  // unchanged. A 0 would mean a lookup by name, here an empty one, so this needs a preview that
  // found the column.
  chosen.id = ColumnRef{p.id, {}};
  chosen.easting = ColumnRef{p.easting, {}};
  chosen.northing = ColumnRef{p.northing, {}};
  chosen.elevation = ColumnRef{p.elevation, {}};
  const PointList guessed = ReadPointTableFile(file, {}, platform), given = ReadPointTableFile(file, chosen, platform);
  ASSERT_EQ(given.points.size(), 2u);
  EXPECT_EQ(given.points, guessed.points);
  // X comes from the third column, whose header is X, and Y from the second: the header decides,
  // not the order. The text 5000,25 becomes 5000.25 by the decimal comma the preview found.
  EXPECT_EQ(given.points[0].X, 5000.25);
  EXPECT_EQ(given.points[0].Y, 3000.5);

  // Numbered in table order, the point number column passed over, even
  // where its names are numbers.
  testing::WriteFile(file, "Pt,E,N,H\n17,1,2,3\n12,4,5,6\n");
  PointTableOptions numbered;
  numbered.numberRows = true;
  const PointList list = ReadPointTableFile(file, numbered, platform);
  ASSERT_EQ(list.points.size(), 2u);
  // The names 17 and 12 would be usable as numbers, yet with numberRows set they give way to 1 and
  // 2. The last check reads the same file without the option and gets 17 back.
  EXPECT_EQ(list.points[0].Id, 1);
  EXPECT_EQ(list.points[1].Id, 2);
  EXPECT_EQ(list.points[1].X, 4);
  EXPECT_EQ(ReadPointTableFile(file, {}, platform).points[0].Id, 17);
}

TEST(PointTablePreview, SaysWhyItCannotShowATable) {
  testing::TempDir dir;
  const std::string file = dir.File("site.csv");
  // Writes each text over the same file, so the file name in the expected messages stays the same
  // from call to call.
  auto failure = [&](const std::string& text, const PointTableOptions& options) {
    testing::WriteFile(file, text);
    try {
      PreviewPointTable(file, options);
    } catch (const Failure& f) {
      return std::string(f.what());
    }
    // Wrapped in std::string so that both returns have the same type, as a lambda without a stated
    // return type requires.
    return std::string("(no failure)");
  };
  // A column number beyond the header makes the preview throw. This differs from a role for which
  // no column is found, which the preview reports in problem while still showing the rows.
  PointTableOptions beyond;
  beyond.elevation = ColumnRef{9, {}};
  EXPECT_EQ(failure("Pt,E,N,H\n1,2,3,4\n", beyond),
            "column 9 is given for the elevation, but the header of the point table " + file +
                " (line 1) has 4 columns");
  EXPECT_EQ(failure("\n  \n", {}), "the point table " + file + " is empty");
  EXPECT_EQ(failure("Pt,E,N,H\n1,\"2,3,4\n", {}),
            file + " line 2: the quote that opens field 2 is never closed");
  try {
    PreviewPointTable(dir.File("missing.csv"), {});
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(std::string(f.what()), "cannot open " + dir.File("missing.csv") + ": No such file or directory");
  }
}

}  // namespace
}  // namespace dtm
