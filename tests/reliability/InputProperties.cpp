/*
 * Feeds arbitrary bytes to the number routines, the survey build, the database opening and grid
 * run, and the table and LAS readers, and checks properties that must hold whatever the bytes are.
 * Each check function gathers what did not hold in a Problems object and returns its text, so an
 * empty string means that no checked property failed. Expected results come by a second route: a
 * reference written here, the C library, or the same input read whole, in pieces or on another
 * number of threads. Where a check takes options, the start of the data selects them and the rest
 * becomes the file, so a saved input replays the same run. The checks that take a folder empty it
 * first, so one folder serves one check at a time.
 */
#include "InputProperties.h"
#include "interactive/BuildDatabase.h"
#include "interactive/OpenDatabase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <exception>
#include <string_view>
#include <vector>

#include "database/CellOrder.h"
#include "database/DatabaseBuilder.h"
#include "database/DatabaseOpening.h"
#include "survey/LasReader.h"
#include "database/PointDatabase.h"
#include "database/PointRecord.h"
#include "survey/PointTable.h"
#include "survey/PointTableSlices.h"
#include "survey/SurveyReader.h"
#include "formats/DtmFile.h"
#include "interactive/CreateGrid.h"
#include "base/ProgressGate.h"
#include "survey/FieldReader.h"
#include "interactive/Messages.h"
#include "base/Numbers.h"
#include "interactive/ProgramState.h"
#include "base/SafeFile.h"
#include "support/PieceSource.h"
#include "support/ScriptedPlatform.h"
#include "support/TempDir.h"

namespace dtm::reliability {

namespace fs = std::filesystem;

namespace {

// Collects the properties that did not hold.
class Problems {
 public:
  // Keeps the text of the first eight problems but counts every one, so a property that fails on
  // each turn of a loop cannot grow the report without bound. The ninth call finds count_ at 8 and
  // only raises it.
  void Add(const std::string& what) {
    if (count_++ < 8) text_ += (text_.empty() ? "" : "\n") + what;
  }
  // Hands the condition back so that a caller can guard the checks that depend on it, or leave a
  // loop after the first failure. The message is built by the caller even when the condition
  // holds, which is why CheckDtmText tests first and calls Add itself.
  bool Check(bool holds, const std::string& what) {
    if (!holds) Add(what);
    return holds;
  }
  // Empty when nothing failed, which the check functions pass on as success. With 11 problems it
  // gives the first eight and then "(3 more)".
  std::string Text() const {
    if (count_ <= 8) return text_;
    return text_ + "\n(" + std::to_string(count_ - 8) + " more)";
  }
  bool Any() const { return count_ > 0; }

 private:
  std::string text_;
  // Counts the problems whose text was dropped as well, so it can exceed the number of lines in
  // text_.
  int count_ = 0;
};

// With 17 significant digits two different finite doubles never print alike, so a message about a
// difference in the last bit shows two different numbers.
std::string Show(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}

// Makes arbitrary bytes printable for a message: quotes, backslashes and whatever is not printable
// ASCII become \xHH, so a line feed shows as \x0a. The input is cut after 80 bytes, counted before
// escaping, and "..." marks the cut.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  // The bytes are taken as unsigned: where char is signed, 0xE9 would be negative and the %x
  // conversion would print it widened to ffffffe9.
  for (unsigned char c : text.substr(0, 80)) {
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (text.size() > 80) out += "...";
  return out + "\"";
}

// Returns false when the file cannot be opened and then leaves bytes as it was. An empty file
// gives true and an empty string: inserting no characters sets the fail state of the string stream
// only, and its text is still empty.
bool ReadBytes(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  bytes = s.str();
  return true;
}

// Binary mode keeps CR LF pairs as given, and truncation makes sure that nothing of a longer
// earlier file stays behind the new bytes.
void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Removes the contents, subfolders included, but keeps the folder, so that files left by an
// earlier input cannot turn up when FolderNames is compared with the expected names.
void EmptyFolder(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
}

// Gives the names without their path, as a set, so that they compare with the expected names
// whatever order the directory lists them in. Entries that IsRunRecordBesideItsDtm accepts are
// left out and need not be expected.
std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (!testing::IsRunRecordBesideItsDtm(entry.path())) names.insert(entry.path().filename().string());
  return names;
}

// An empty set becomes "nothing", so that a message built as "the folder holds ..." still reads as
// a sentence.
std::string Names(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text.empty() ? "nothing" : text;
}

// An outcome's message, or what the engine showed instead.
std::string MessageOf(const Outcome& outcome, const testing::ScriptedPlatform& platform) {
  if (!outcome.message.empty()) return outcome.message;
  // Falls back on the last message shown, since earlier ones may stem from an earlier command on
  // the same platform. An empty result means that neither place holds a message, which the callers
  // report as a problem.
  return platform.messages.empty() ? std::string() : platform.messages.back();
}

// Looks for the letters anywhere and in either case, so "1.#INF", "-nan" and "Infinity" are all
// found. The text needs no word boundaries, since it holds numbers and separators when it is
// right.
bool HasNonFiniteWord(std::string_view text) {
  std::string lower(text);
  // std::tolower is defined for the values of unsigned char and EOF, so a negative char must be
  // cast before the call.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("inf") != std::string::npos || lower.find("nan") != std::string::npos;
}

// "-12.5", ".5", "12.", ".": the picture "#####.##" as ElevationText
// writes it. Returns the value, or nullopt when the text is not in it. In
// long double, since the largest doubles round to 15 digits above the
// largest double.
std::optional<long double> ReadElevationText(std::string_view t) {
  // The empty text is refused here, before t[0] is read below.
  if (t.empty() || t.size() > static_cast<size_t>(kElevationTextMax)) return std::nullopt;
  size_t i = 0;
  bool negative = t[0] == '-';
  if (negative) ++i;
  size_t wholeStart = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  size_t wholeDigits = i - wholeStart;
  // The point is required even without decimals: "12." is in the picture, "12" is not.
  if (i >= t.size() || t[i] != '.') return std::nullopt;
  ++i;
  size_t fractionStart = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  size_t fractionDigits = i - fractionStart;
  // The scan must have used up the whole text, so "12.5x" and "1.2.3" are refused here, as are
  // three or more decimals.
  if (i != t.size() || fractionDigits > 2) return std::nullopt;
  // No leading zero, no trailing zero of the decimals, and a sign only on a
  // value that is not 0.
  if (wholeDigits > 0 && t[wholeStart] == '0') return std::nullopt;
  // "12.5" passes and "12.50" does not; a value with no decimals left ends in its point.
  if (fractionDigits > 0 && t.back() == '0') return std::nullopt;
  // A lone "." stands for 0, so "-." would be a negative zero and is refused, while "-.5" is
  // accepted.
  if (negative && wholeDigits == 0 && fractionDigits == 0) return std::nullopt;
  long double value;
  // 16 digits and two decimals make at most 18 digits, which a 64-bit unsigned number holds
  // without overflow. "12.5" becomes 12, then 125, then 1250, and 1250 / 100 gives 12.5.
  if (wholeDigits <= 16) {
    // Hundredths in a whole number, exact; the usual case, and quick.
    uint64_t hundredths = 0;
    for (size_t k = wholeStart; k < wholeStart + wholeDigits; ++k) hundredths = hundredths * 10 + (t[k] - '0');
    // Runs twice whatever the number of decimals, with a 0 for a missing one: ".5" is 50
    // hundredths and ".05" is 5.
    for (size_t k = 0; k < 2; ++k)
      hundredths = hundredths * 10 + (k < fractionDigits ? t[fractionStart + k] - '0' : 0);
    value = static_cast<long double>(hundredths) / 100.0L;
  } else {
    // Copied into a string because strtold needs a terminated text and a view has no terminator of
    // its own. The sign is left out here and put back at the return, as in the branch above.
    std::string number(t.substr(negative ? 1 : 0));
    if (fractionDigits == 0) number.pop_back();
    value = std::strtold(number.c_str(), nullptr);
  }
  return negative ? -value : value;
}

// ---------------------------------------------------------------- numbers

// The longest prefix that is a decimal number, by the rule of typed
// answers, written out again here from the rule itself.
std::string ReferenceAnswerPrefix(std::string_view packed) {
  size_t i = 0;
  if (i < packed.size() && (packed[i] == '+' || packed[i] == '-')) ++i;
  size_t digits = 0;
  // Tests the bound before the character, so the scans below can ask about positions at or past
  // the end.
  auto isDigit = [&](size_t k) { return k < packed.size() && packed[k] >= '0' && packed[k] <= '9'; };
  while (isDigit(i)) ++i, ++digits;
  // A point belongs to the number when a digit stands before or behind it: "5." and ".5" are
  // numbers, "." and "+." are not.
  if (i < packed.size() && packed[i] == '.' && (digits > 0 || isDigit(i + 1))) {
    ++i;
    while (isDigit(i)) ++i, ++digits;
  }
  // A sign or a point alone is no number; the empty prefix tells the caller so.
  if (digits == 0) return "";
  // The exponent is taken only when a digit follows it. In "12e+" the scan leaves end behind the 2
  // and the result is "12"; in "3e5x" it is "3e5".
  size_t end = i;
  if (i < packed.size() && (packed[i] == 'e' || packed[i] == 'E')) {
    size_t j = i + 1;
    if (j < packed.size() && (packed[j] == '+' || packed[j] == '-')) ++j;
    if (isDigit(j)) {
      while (isDigit(j)) ++j;
      end = j;
    }
  }
  return std::string(packed.substr(0, end));
}

// The expected result for AnswerValue. Blanks, tabs and line ends are dropped wherever they stand,
// so "1 2.5" reads as 12.5, and a text that does not begin with a number gives 0. A value too
// large for a double becomes the largest double with its sign, so "-1e999" gives -DBL_MAX and the
// result is finite.
double ReferenceAnswerValue(std::string_view answer) {
  std::string packed;
  for (char c : answer)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') packed.push_back(c);
  std::string prefix = ReferenceAnswerPrefix(packed);
  if (prefix.empty()) return 0.0;
  errno = 0;
  double value = std::strtod(prefix.c_str(), nullptr);
  if (std::isinf(value)) value = std::signbit(value) ? -DBL_MAX : DBL_MAX;
  return value;
}

// Checks every way of writing or rounding one double. The value may be NaN or infinite when it
// comes from raw bytes: the elevation checks apply to those too, while everything behind the test
// for a finite value does not. The argument from names the source of the value in the messages.
void CheckDouble(double d, const std::string& from, Problems& problems) {
  const std::string where = " (" + from + " " + Show(d) + ")";

  // ElevationText: the picture, both writers alike, within 0.005 of the value.
  std::string elevation = ElevationText(d);
  // Larger than the limit, so that a text a few characters too long is reported by the length
  // check instead of running over the end of the buffer.
  char buffer[kElevationTextMax + 8];
  int length = AppendElevationText(d, buffer);
  problems.Check(length > 0 && length <= kElevationTextMax, "AppendElevationText length " +
                                                                std::to_string(length) + where);
  // The buffer is read only when the length is within the limit, since a wrong length says nothing
  // about what the buffer holds.
  if (length > 0 && length <= kElevationTextMax) {
    std::string fast(buffer, static_cast<size_t>(length));
    problems.Check(fast == elevation, "AppendElevationText " + Quote(fast) + " but ElevationText " +
                                          Quote(elevation) + where);
  }
  problems.Check(elevation.find(' ') == std::string::npos && !HasNonFiniteWord(elevation),
                 "ElevationText " + Quote(elevation) + " has a blank or a word" + where);
  std::optional<long double> back = ReadElevationText(elevation);
  // A value that is not finite has no picture of its own and must come out as a lone ".", the form
  // that otherwise stands for 0.
  if (problems.Check(back.has_value(), "ElevationText " + Quote(elevation) + " is not in the picture" + where)) {
    if (std::isfinite(d)) {
      // Half a unit of the second decimal, plus a relative part for the digits a large value
      // loses: at 1e12 that part is 0.01, at 1e15 it is 10.
      long double tolerance = 0.005L + std::fabs(d) * 1e-14L;
      long double error = std::fabs(*back - static_cast<long double>(d));
      problems.Check(error <= tolerance, "ElevationText " + Quote(elevation) + " is off by " +
                                             Show(static_cast<double>(error)) + where);
    } else {
      problems.Check(elevation == ".", "ElevationText of a non-finite value is " + Quote(elevation));
    }
  }

  if (!std::isfinite(d)) return;

  // NumberText: a sign position, no other blank, no word, read back to 15
  // digits and written again the same.
  std::string text = NumberText(d);
  problems.Check(PrintedNumberText(d) == text + " ", "PrintedNumberText is not NumberText + blank" + where);
  problems.Check(!text.empty() && (text[0] == ' ' || text[0] == '-'), "NumberText " + Quote(text) +
                                                                          " has no sign position" + where);
  // The search starts at 1 because position 0 may hold the blank that stands in for a plus sign.
  problems.Check(text.find(' ', 1) == std::string::npos && !HasNonFiniteWord(text),
                 "NumberText " + Quote(text) + " has a blank or a word" + where);
  // Negative zero is not below 0, so it too must be written with a blank in the sign position.
  problems.Check((text[0] == '-') == (d < 0), "NumberText " + Quote(text) + " has the wrong sign" + where);
  std::optional<double> read = AnswerNumber(text);
  // Only a value within half a unit of the 15th digit of the largest double
  // can round to a number that is still a double.
  if (std::fabs(d) <= 1.79769313486231e308) {
    if (problems.Check(read.has_value(), "AnswerNumber cannot read NumberText " + Quote(text) + where)) {
      double error = std::fabs(*read - d);
      // Half a unit of the 15th digit, plus the rounding of the reading.
      double ulp = std::nextafter(std::fabs(d), INFINITY) - std::fabs(d);
      // Half a unit of the 15th digit is largest in proportion when the first digits are 1.0: the
      // unit is then 1e-14 of the value and half of it 5e-15.
      problems.Check(error <= std::fabs(d) * 5e-15 + ulp,
                     "NumberText " + Quote(text) + " reads back off by " + Show(error) + where);
      // Writing the number that was read must give the same text, so a value that has passed
      // through text once no longer drifts.
      problems.Check(NumberText(*read) == text,
                     "NumberText " + Quote(text) + " read back writes " + Quote(NumberText(*read)) + where);
      // The form is judged by the number read back, not by d, because rounding can carry a value
      // over the limit: 999999999999999.9 lies below 1e15 but is 1E+15 once rounded to 15 digits.
      double magnitude = std::fabs(*read);
      bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e15);
      bool exponent = text.find('E') != std::string::npos;
      problems.Check(plain != exponent, "NumberText " + Quote(text) + " picks the wrong form" + where);
      if (exponent) {
        size_t e = text.find('E');
        // The first condition makes sure that a character stands behind the sign, so text[e + 1]
        // exists. The last one asks for two exponent digits or more: in " 1E+15" the size is 6 and
        // e is 2, which leaves 6 - 2 - 2 = 2.
        problems.Check(e + 3 < text.size() + 1 && (text[e + 1] == '+' || text[e + 1] == '-') &&
                           text.size() - e - 2 >= 2,
                       "NumberText " + Quote(text) + " has a malformed exponent" + where);
      }
      // One half is written " .5". The text " 0" for zero itself is shorter than three characters
      // and passes.
      problems.Check(text.size() < 3 || text.substr(0, 3) != " 0." , "NumberText " + Quote(text) +
                                                                         " writes a 0 before the point" + where);
    }
  }

  // Roundings against the C library (round to nearest, ties to even).
  double nearest = std::nearbyint(d);
  // Expects the function to return the rounded value when it lies from low to high and to throw
  // Failure otherwise, so a returned number where a failure was due is a problem as well. The
  // range is tested on the rounded value: 32767.4 becomes 32767 and fits 16 bits, while 32767.5 is
  // a tie that goes to 32768 and must fail.
  auto rounding = [&](const char* name, auto function, double expected, double low, double high) {
    bool fits = expected >= low && expected <= high;
    try {
      double got = static_cast<double>(function(d));
      problems.Check(fits && got == expected, std::string(name) + " gave " + Show(got) + ", expected " +
                                                  (fits ? Show(expected) : "a failure") + where);
    } catch (const Failure&) {
      problems.Check(!fits, std::string(name) + " failed, expected " + Show(expected) + where);
    }
  };
  rounding("RoundHalfEven16", RoundHalfEven16, nearest, -32768, 32767);
  rounding("RoundHalfEven32", RoundHalfEven32, nearest, -2147483648.0, 2147483647.0);
  rounding("FloorToLong", FloorToLong, std::floor(d), -2147483648.0, 2147483647.0);
  // Has no range to test, since the result stays a double.
  problems.Check(FloorDouble(d) == std::floor(d), "FloorDouble" + where);
}

}  // namespace

// Reads the same bytes as text through AnswerValue, AnswerNumber and ParseDecimal, which must
// agree wherever they accept the text, and then takes the first eight bytes as a double of their
// own. Each value from the first two readers and from the raw bytes also goes through CheckDouble.
std::string CheckNumberInput(const uint8_t* data, size_t size) {
  Problems problems;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  double value = AnswerValue(text);
  double expected = ReferenceAnswerValue(text);
  problems.Check(std::isfinite(value), "AnswerValue of " + Quote(text) + " is not finite");
  // Compares the bits, since == would let 0.0 pass for -0.0. The same comparison is used for the
  // other two readers.
  problems.Check(std::memcmp(&value, &expected, sizeof value) == 0,
                 "AnswerValue of " + Quote(text) + " is " + Show(value) + ", the reference reads " +
                     Show(expected));
  CheckDouble(value, "AnswerValue", problems);

  std::optional<double> number = AnswerNumber(text);
  // AnswerNumber may decline a text for which AnswerValue still gives a number, but when it
  // accepts one, both must give the same bits.
  if (number) {
    problems.Check(std::memcmp(&*number, &value, sizeof value) == 0,
                   "AnswerNumber of " + Quote(text) + " is " + Show(*number) + " but AnswerValue " + Show(value));
    CheckDouble(*number, "AnswerNumber", problems);
  }
  std::optional<double> field = ParseDecimal(text);
  // What ParseDecimal accepts, AnswerNumber must accept too. The converse is not asked.
  if (field) {
    problems.Check(number && std::memcmp(&*number, &*field, sizeof *field) == 0,
                   "ParseDecimal of " + Quote(text) + " is " + Show(*field) + " but AnswerNumber differs");
  }

  // Every bit pattern can turn up here, NaN and infinity included. The bytes are copied because
  // the data need not be aligned for a double.
  if (size >= 8) {
    double raw;
    std::memcpy(&raw, data, sizeof raw);
    CheckDouble(raw, "bytes", problems);
  }
  return problems.Text();
}

// ----------------------------------------------------------------- survey

namespace {

// The database that a build replaces: twenty records of a pattern that no
// build writes, so any change to it shows.
std::string OlderDatabase() {
  // A build of n points writes n + 2 records, so with up to 17 points some of these twenty records
  // remain behind the new body, where CheckSurveyInput looks for them unchanged.
  std::string bytes(20 * kRecordSize, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5 ^ (i * 7));
  return bytes;
}

// a >= b, but for a few units in the last place.
bool NotBelow(double a, double b) { return a >= b - 4 * DBL_EPSILON * std::max(std::fabs(a), std::fabs(b)); }

// A database that is open when the build starts: the worked example of
// three points on a grid of 10 x 11 nodes, cell size 10.
std::string OpenDatabaseBytes() {
  // The first two entries are the header records and carry the point count 3, the corners 0, 0 and
  // 100, 90, and 10 and 11 as Nr and Nc. The three points follow in ascending order of cell. The
  // checks after a failed build or opening repeat these figures, so both places must change
  // together.
  const PointRecord records[] = {
      {3, 0, 0, 10, 10, 11},  {10, 100, 90, 12, 10, 11}, {2, 97.9, 88, 12, 10, 1},
      {3, 50, 40, 11, 45, 1}, {1, 3.2, 1.5, 10, 81, 1},
  };
  std::string bytes(sizeof records / sizeof records[0] * kRecordSize, '\0');
  for (size_t i = 0; i < sizeof records / sizeof records[0]; ++i)
    EncodeRecord(records[i], reinterpret_cast<unsigned char*>(bytes.data()) + i * kRecordSize);
  return bytes;
}

// What one run of ReadReference gave. When neither complete nor failed is set, the text ended
// before a terminator was read. After a failure, groups still holds the points read before it.
struct ReferenceSurvey {
  std::vector<PointGroup> groups;  // the points, terminator left out
  bool complete = false;           // the terminator was read
  bool failed = false;             // FieldReader reported a failure
  std::string failure;
  size_t end = 0;                  // bytes read when the reading stopped
};

// Reads groups until the terminator, the end of the text or a Failure, and turns the outcome into
// a value that can be compared. It runs on the text held whole and again on the same text in
// pieces.
ReferenceSurvey ReadReference(FieldReader& reader, Problems& problems) {
  ReferenceSurvey r;
  PointGroup g;
  size_t offset = reader.Offset();
  try {
    for (int64_t counter = 1;; ++counter) {
      // A false result ends the reading with complete still unset.
      if (!reader.ReadGroup(g)) break;
      // Every group must move the offset on. A reader that stood still would keep this loop
      // running for ever, so the loop is left here.
      if (!problems.Check(reader.Offset() > offset && reader.Offset() <= reader.Size(),
                          "FieldReader did not move on through the text (offset " +
                              std::to_string(reader.Offset()) + ")"))
        break;
      offset = reader.Offset();
      // An Id of 0 ends the list from the second group on. In the first group it is an ordinary
      // point, so a complete reading holds one point or more.
      if (counter > 1 && g.Id == 0) {
        r.complete = true;
        break;
      }
      r.groups.push_back(g);
    }
  } catch (const Failure& f) {
    r.failed = true;
    r.failure = f.what();
  }
  // Taken after a failure too, so end tells where the reading stopped in each case.
  r.end = reader.Offset();
  return r;
}

// Coordinates are compared by their bits, which keeps 0.0 and -0.0 apart. The line numbers count
// as well, since the reader must number lines alike however the text is cut.
bool SameGroups(const std::vector<PointGroup>& a, const std::vector<PointGroup>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Id != b[i].Id || a[i].line != b[i].line || std::memcmp(&a[i].X, &b[i].X, sizeof a[i].X) != 0 ||
        std::memcmp(&a[i].Y, &b[i].Y, sizeof a[i].Y) != 0 || std::memcmp(&a[i].Z, &b[i].Z, sizeof a[i].Z) != 0)
      return false;
  }
  return true;
}

// The text in pieces, as a pipe hands out what its writer wrote: their
// sizes follow from the text itself, so a saved input replays the same.
testing::PieceSource SeededPieces(std::string_view text, uint64_t seed, size_t largest) {
  // The lambda holds its own state and moves it on with each call, so the sizes depend on nothing
  // but the seed. The multiplication wraps round, as unsigned arithmetic does. The upper bits are
  // used because the low bits of such a generator repeat after short periods. The added 1 keeps
  // each size from 1 to largest, never 0.
  return testing::PieceSource(std::string(text), [state = seed, largest]() mutable {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return 1 + static_cast<size_t>(state >> 33) % largest;
  });
}

// Bytes a number or a separator may hold: anything else before the end of
// the terminating group is a field that is not a number.
bool NumberOrSeparator(unsigned char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E' || c == ',' ||
         c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// The first line of the data steers the run and the rest is the survey text. "!120 @10" makes the
// writing fail after 120 bytes, opens another database beforehand and answers 10 for the cell
// size; the answer "proposed" takes the proposed size. The build runs once, and its outcome is
// then held against a separate reading of the same text: a failure must leave files and session as
// they were, a success must have written exactly those points.
std::string CheckSurveyInput(const uint8_t* data, size_t size, const std::string& folder) {
  Problems problems;
  EmptyFolder(folder);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t newline = input.find('\n');
  // Without a line feed the whole input is the first line and the survey text is empty.
  std::string_view first = input.substr(0, newline);
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  std::string_view text = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  // -1 stands for no fault, as in the call that disarms it after the build.
  int64_t faultAfter = -1;
  if (!first.empty() && first[0] == '!') {
    size_t i = 1;
    faultAfter = 0;
    // At most seven digits are taken, so the number cannot overflow. A "!" with no digit behind it
    // leaves 0, a fault from the first byte on.
    while (i < first.size() && i < 8 && first[i] >= '0' && first[i] <= '9')
      faultAfter = faultAfter * 10 + (first[i++] - '0');
    if (i < first.size() && first[i] == ' ') ++i;
    first.remove_prefix(i);
  }
  const bool openFirst = !first.empty() && first[0] == '@';
  if (openFirst) first.remove_prefix(1);
  std::string answer(first.substr(0, 32));

  const std::string coords = folder + "/survey.txt";
  const std::string db = folder + "/site.raf";
  const std::string openDb = folder + "/open.raf";
  const std::string older = OlderDatabase();
  const std::string openBytes = OpenDatabaseBytes();
  WriteBytes(coords, text);
  WriteBytes(db, older);
  // Just the files that may lie in the folder after the build; a success replaces site.raf and
  // adds no name.
  std::set<std::string> expectedNames{"survey.txt", "site.raf"};

  ProgramState state;
  state.LoadDefaults();
  testing::ScriptedPlatform platform;
  // Holds its own reference to the database that was open, so that it stays alive and a new
  // database cannot get the same address. The comparisons of pointers below rely on that.
  std::shared_ptr<PointDatabase> openBefore;
  if (openFirst) {
    // A database is open, as after an earlier command of the same session.
    WriteBytes(openDb, openBytes);
    expectedNames.insert("open.raf");
    state.DbPath = openDb;
    state.Flags.Raise(ReadyFlags::kDbChosen);
    Outcome opened = OpenDatabase(state, platform);
    // Without this opening the checks on the session afterwards would mean nothing, so the run
    // ends here.
    if (!problems.Check(opened.ok, "the worked database does not open: " + MessageOf(opened, platform)))
      return problems.Text();
    openBefore = state.Database;
  }
  // Set after the opening above, so that the open database stays loaded while the paths already
  // point to the files of the build.
  state.AsciiPath = coords;
  state.DbPath = db;
  state.Flags.Raise(ReadyFlags::kAsciiChosen);
  state.Flags.Raise(ReadyFlags::kDbChosen);
  BuildOptions options;
  if (answer == "proposed") {
    options.useProposed = true;
  } else {
    options.cellAnswer = answer;
  }
  // The fault is armed for the build alone and taken back at once, so that the opening at the end
  // is not hit by it.
  SetWriteFaultAfterBytes(faultAfter);
  Outcome outcome = BuildDatabase(state, platform, options);
  SetWriteFaultAfterBytes(-1);

  // Gets the same file name as the build, so that a failure message which shows the name can match
  // word for word.
  FieldReader referenceReader(text, coords);
  ReferenceSurvey reference = ReadReference(referenceReader, problems);

  // The same bytes from a pipe give the same groups, or the same failure,
  // and nothing behind the terminator is asked for: the last piece was
  // needed for the terminating group or the byte right behind it.
  {
    // Folds each byte of the text into the seed, so the same text is cut at the same places each
    // time and a changed text is cut differently.
    uint64_t seed = 1469598103934665603u;
    for (unsigned char c : text) seed = (seed ^ c) * 1099511628211u;
    // The limits are single bytes, which puts a boundary inside every number, then 3 to 31 bytes
    // depending on the seed, then 64 KiB.
    for (size_t largest : {size_t{1}, size_t{3} + seed % 29, size_t{1} << 16}) {
      testing::PieceSource source = SeededPieces(text, seed, largest);
      FieldReader streamReader(source, coords);
      ReferenceSurvey streamed = ReadReference(streamReader, problems);
      bool same = streamed.complete == reference.complete && streamed.failed == reference.failed &&
                  streamed.failure == reference.failure && SameGroups(streamed.groups, reference.groups);
      if (!problems.Check(same, "read in pieces of up to " + std::to_string(largest) + " bytes, the text gives " +
                                    std::to_string(streamed.groups.size()) + " points" +
                                    (streamed.failed ? " (" + streamed.failure + ")" : std::string()) +
                                    ", held whole " + std::to_string(reference.groups.size()) +
                                    (reference.failed ? " (" + reference.failure + ")" : std::string())))
        break;
      if (reference.complete && !reference.failed)
        problems.Check(source.LastStart() <= streamed.end,
                       "read in pieces, the text was read on at byte " + std::to_string(source.LastStart()) +
                           " after the terminator ended at " + std::to_string(streamed.end));
    }
  }

  // The sliced reading of large files must give the points of the reading
  // from the start, or decline; a few threads make a few slices even of a
  // small text.
  for (int threads : {2, 3, 7}) {
    // An empty result means that the sliced reading declined, which is allowed for any text. A
    // result must match the reference in full.
    std::optional<std::vector<PointRecord>> sliced = ReadRegularSurvey(text, "survey.txt", threads);
    if (!sliced) continue;
    // A sliced reading may succeed only where the reading from the start reached the terminator.
    bool same = reference.complete && !reference.failed && sliced->size() == reference.groups.size();
    for (size_t i = 0; same && i < sliced->size(); ++i) {
      const PointRecord& r = (*sliced)[i];
      const PointGroup& g = reference.groups[i];
      // The points come straight from the text, so their Cell and Placed must still be 0.
      same = r.Id == g.Id && std::memcmp(&r.X, &g.X, sizeof g.X) == 0 && std::memcmp(&r.Y, &g.Y, sizeof g.Y) == 0 &&
             std::memcmp(&r.Z, &g.Z, sizeof g.Z) == 0 && r.Cell == 0 && r.Placed == 0;
    }
    if (!problems.Check(same, "reading in " + std::to_string(threads) + " slices gives " +
                                  std::to_string(sliced->size()) + " points, reading from the start " +
                                  std::to_string(reference.groups.size()) +
                                  (reference.complete ? "" : " and no terminator")))
      break;
  }

  std::string after;
  // The bytes after the build are kept and serve all later checks, those of the header, the body
  // and the final opening.
  problems.Check(ReadBytes(db, after), "the database file is gone");
  std::string coordsAfter;
  problems.Check(ReadBytes(coords, coordsAfter) && coordsAfter == text, "the coordinate file was changed");
  std::set<std::string> names = FolderNames(folder);
  problems.Check(names == expectedNames, "the folder holds " + Names(names) + " after the build");
  if (openFirst) {
    std::string bytes;
    problems.Check(ReadBytes(openDb, bytes) && bytes == openBytes, "the build changed the open database's file");
  }
  for (const std::string& name : names)
    problems.Check(name.find(".scr-") == std::string::npos && name.find(".tmp-") == std::string::npos,
                   "the scratch or temporary file " + name + " is left");

  // A failed build has to say why, leave the older database byte for byte as it was and leave the
  // session in its former state, with or without an open database.
  if (!outcome.ok) {
    problems.Check(!MessageOf(outcome, platform).empty(), "a failed build gave no message");
    // A field that is not a number ends the build with the reader's words,
    // which show the field without a byte that could steer a terminal.
    if (reference.failed) {
      problems.Check(outcome.message == reference.failure, "the reading failed with \"" + reference.failure +
                                                               "\" but the build with \"" + outcome.message + "\"");
      problems.Check(std::none_of(reference.failure.begin(), reference.failure.end(),
                                  [](unsigned char c) { return c < 0x20 || c == 0x7f; }),
                     "the message " + Quote(reference.failure) + " holds a control character");
    }
    problems.Check(after == older, "a failed build (" + outcome.message + ") changed the older database");
    if (openFirst) {
      // The figures of the worked database, held beside the pointer since a build could keep the
      // object and still overwrite the numbers in the state.
      problems.Check(state.Database == openBefore && state.Flags.DbLoaded() && state.PointCount == 3 &&
                         state.Xmax == 100 && state.Ymax == 90 && state.Nr == 10 && state.Nc == 11,
                     "a failed build did not leave the open database and its figures as they were");
    } else {
      problems.Check(!state.Database && !state.Flags.DbLoaded(), "a failed build left a database loaded");
    }
    return problems.Text();
  }
  problems.Check(state.Database && state.Database != openBefore && state.Database->Path() == db &&
                     state.Flags.DbLoaded(),
                 "a successful build did not load its database");

  // Success: the input was complete and the database holds its groups.
  const std::string why = " after a successful build";
  // The points can be compared only when the reference reached the terminator, so the run ends
  // here otherwise.
  if (!problems.Check(reference.complete && !reference.failed,
                      "the build succeeded on an input without its terminator" +
                          (reference.failed ? " (" + reference.failure + ")" : std::string())))
    return problems.Text();
  // Every field up to the end of the terminating group was a number: no
  // word, no NUL, no mark behind the start, and every value finite.
  {
    // A UTF-8 byte order mark is passed over at the very start; anywhere else its bytes count as
    // belonging to no number.
    size_t from = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    size_t odd = from;
    while (odd < reference.end && NumberOrSeparator(static_cast<unsigned char>(text[odd]))) ++odd;
    problems.Check(odd >= reference.end, "a build succeeded although byte " + std::to_string(odd) + " " +
                                             Quote(text.substr(odd, 1)) + " before the end of the terminator at " +
                                             std::to_string(reference.end) + " belongs to no number");
    for (const PointGroup& g : reference.groups)
      if (!problems.Check(std::isfinite(g.X) && std::isfinite(g.Y) && std::isfinite(g.Z),
                          "the point of line " + std::to_string(g.line) + " was stored with a value that is not finite"))
        break;
  }
  const size_t n = reference.groups.size();
  // The two header records and one record for each point. The file does not shrink below the older
  // one: 3 points need 5 records and leave the last 15 of the 20 older ones behind them, while 30
  // points make a file of 32 records.
  const size_t needed = (n + 2) * kRecordSize;
  if (!problems.Check(after.size() == std::max(needed, older.size()),
                      "the database is " + std::to_string(after.size()) + " bytes for " + std::to_string(n) +
                          " points" + why))
    return problems.Text();
  if (after.size() > needed)
    problems.Check(after.compare(needed, std::string::npos, older, needed, std::string::npos) == 0,
                   "the bytes behind the new body are not those of the older file");

  // Records are counted from 1, so record 1 starts at byte 0, the header is records 1 and 2, and
  // point i, counted from 0, is record i + 3.
  auto record = [&](size_t k) { return DecodeRecord(reinterpret_cast<const unsigned char*>(after.data()) + (k - 1) * kRecordSize); };
  PointRecord r1 = record(1), r2 = record(2);
  DatabaseHeader h = DatabaseHeader::FromRecords(r1, r2);
  problems.Check(static_cast<size_t>(r1.Id) == n && state.PointCount == r1.Id,
                 "header record 1 says " + std::to_string(r1.Id) + " points, " + std::to_string(n) + " were read");
  // In the header records the fields Cell and Placed carry Nr and Nc, and both records must repeat
  // them.
  problems.Check(r1.Cell == r2.Cell && r1.Placed == r2.Placed, "the two header records differ in Nr or Nc");
  problems.Check(h.Nr >= 2 && h.Nc >= 2, "the grid has fewer than 2 rows or columns");
  // Multiplied in 64 bits, since the product of two 32-bit counts from a file could overflow. The
  // result must still fit the 32-bit range.
  int64_t nodes = int64_t{h.Nr} * h.Nc;
  problems.Check(nodes <= INT32_MAX && state.NodeCount == nodes, "NodeCount does not match Nr x Nc");
  for (double v : {h.Xmin, h.Xmax, h.Ymin, h.Ymax, h.Zmin, h.Zmax})
    problems.Check(std::isfinite(v), "the header holds a value that is not finite");
  problems.Check(h.Xmin < h.Xmax && h.Ymin < h.Ymax, "the grid edges are not in order");
  // front() is allowed because a complete reading holds at least one point.
  double zmin = reference.groups.front().Z, zmax = zmin;
  for (const PointGroup& g : reference.groups) {
    zmin = std::min(zmin, g.Z);
    zmax = std::max(zmax, g.Z);
    // The west and south edges are a floor of a quotient times the cell
    // size, which may round a hair above the least coordinate.
    problems.Check(NotBelow(g.X, h.Xmin) && g.X <= h.Xmax && NotBelow(g.Y, h.Ymin) && g.Y <= h.Ymax,
                   "the point of line " + std::to_string(g.line) + " lies outside the grid");
  }
  problems.Check(h.Zmin == zmin && h.Zmax == zmax, "Zmin or Zmax is not that of the points");
  // A proposed cell size has no answer to compare with, so these checks apply to typed answers.
  if (!options.useProposed) {
    std::optional<double> cell = AnswerNumber(answer);
    if (problems.Check(cell.has_value() && *cell > 0, "the build took the cell size " + Quote(answer))) {
      // The header keeps the whole part of the cell size, while the edges below are snapped with
      // the full value: for an answer of 2.5 the header holds 2.
      problems.Check(h.CellSize == std::floor(*cell), "header record 2 holds the cell size " +
                                                          std::to_string(h.CellSize));
      double xmin = reference.groups.front().X, ymin = reference.groups.front().Y;
      for (const PointGroup& g : reference.groups) {
        xmin = std::min(xmin, g.X);
        ymin = std::min(ymin, g.Y);
      }
      // With a least X of 37 and a cell size of 10, floor(3.7) * 10 puts the west edge at 30. The
      // comparison is exact, so the order of division, floor and multiplication matters here.
      problems.Check(h.Xmin == std::floor(xmin / *cell) * *cell && h.Ymin == std::floor(ymin / *cell) * *cell,
                     "the west or south edge is not snapped to the cell size");
    }
  }

  // The body: the groups in file order, stably sorted by the cell of each
  // point in the header's grid, every one Placed.
  CellGrid grid{h.Xmin, h.Ymax, (h.Xmax - h.Xmin) / (h.Nc - 1), (h.Ymax - h.Ymin) / (h.Nr - 1), h.Nr, h.Nc,
                static_cast<int32_t>(int64_t{h.Nr - 1} * (h.Nc - 1))};
  std::vector<PointRecord> expected;
  // CellOfPoint throws Failure when it cannot give a cell, and a point that was stored must have
  // one.
  try {
    for (const PointGroup& g : reference.groups)
      expected.push_back({g.Id, g.X, g.Y, g.Z, CellOfPoint(grid, g.X, g.Y), 1});
  } catch (const Failure& f) {
    problems.Add(std::string("the cell of a stored point cannot be computed: ") + f.what());
    return problems.Text();
  }
  // Stability keeps points of one cell in file order: cells 5, 2, 5 become 2, then the first 5,
  // then the second.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const PointRecord& a, const PointRecord& b) { return a.Cell < b.Cell; });
  for (size_t i = 0; i < n; ++i) {
    unsigned char bytes[kRecordSize];
    // The expected record is encoded and compared as bytes, so every stored byte of the record
    // counts, not just the fields that a decoder would return.
    EncodeRecord(expected[i], bytes);
    if (!problems.Check(std::memcmp(bytes, after.data() + (i + 2) * kRecordSize, kRecordSize) == 0,
                        "record " + std::to_string(i + 3) + " is not the point expected in cell order"))
      break;
  }
  // Looks at the stored records by themselves: each is placed, lies in a cell of the grid, and has
  // a cell no lower than its predecessor's. The first point is not compared with the one before
  // it, because record 2 belongs to the header.
  for (size_t i = 0; i < n; ++i) {
    PointRecord r = record(i + 3);
    if (!problems.Check(r.Placed == 1 && r.Cell >= 1 && r.Cell <= grid.CellCount &&
                            (i == 0 || record(i + 2).Cell <= r.Cell),
                        "record " + std::to_string(i + 3) + " is out of cell order or not placed"))
      break;
  }

  // The database opens again with the same figures and stays as it is.
  ProgramState reopened;
  // A new state takes its figures from the file alone, so nothing set by the build can hide a
  // wrong header.
  reopened.LoadDefaults();
  reopened.DbPath = db;
  reopened.Flags.Raise(ReadyFlags::kDbChosen);
  testing::ScriptedPlatform platform2;
  Outcome opened = OpenDatabase(reopened, platform2);
  if (problems.Check(opened.ok, "the database just built does not open: " + MessageOf(opened, platform2))) {
    problems.Check(reopened.PointCount == state.PointCount && reopened.Nr == state.Nr && reopened.Nc == state.Nc &&
                       reopened.NodeCount == state.NodeCount && reopened.CellCount == state.CellCount &&
                       reopened.Xmin == state.Xmin && reopened.Xmax == state.Xmax && reopened.Ymin == state.Ymin &&
                       reopened.Ymax == state.Ymax && reopened.Zmin == state.Zmin && reopened.Zmax == state.Zmax,
                   "the database opens with other figures than the build set");
  }
  // Both references are dropped before the file is compared, so that a write made while closing
  // would show as well.
  reopened.Database.reset();
  state.Database.reset();
  std::string afterOpening;
  problems.Check(ReadBytes(db, afterOpening) && afterOpening == after, "opening the database changed it");
  return problems.Text();
}

// --------------------------------------------------------------- database

namespace {

// The DTM that lies in the folder before a grid run. A failed opening or run must leave exactly
// these bytes.
constexpr std::string_view kOlderDtm = " 2 , 2 , 0 , 10 , 10 , 10 \r\n1.,2.,3.,4.\r\n";

// Checks a DTM text against the grid it was written for.
void CheckDtmText(const std::string& dtm, const ProgramState& state, double low, double high, Problems& problems) {
  std::string header = DtmHeaderText(state.Nr, state.Nc, state.Xmin, state.Ymax, state.Dx, state.Dy);
  // Without the expected header the start of the values is unknown, so nothing further is checked.
  if (!problems.Check(dtm.compare(0, header.size(), header) == 0,
                      "the DTM does not begin with the header line " + Quote(header)))
    return;
  problems.Check(!HasNonFiniteWord(dtm), "the DTM holds \"inf\" or \"nan\"");
  // The position at which the current value begins; each turn of the loop moves it behind the
  // value and its separator.
  size_t at = header.size();
  const int64_t count = state.NodeCount;
  // Rounding to two decimals can move a value past the lowest or highest point by 0.005, which the
  // fixed 0.01 covers. The relative part covers the rounding of large elevations.
  const double tolerance = 0.01 + 1e-12 * std::max(std::fabs(low), std::fabs(high));
  // Messages are made only for a value that is wrong: this loop sees every
  // value of every grid the fuzzer tries.
  for (int64_t k = 1; k <= count; ++k) {
    size_t end = at;
    while (end < dtm.size() && dtm[end] != ',' && dtm[end] != '\r' && dtm[end] != '\n') ++end;
    std::string_view value(dtm.data() + at, end - at);
    std::optional<long double> z = ReadElevationText(value);
    if (!z) {
      problems.Add("value " + std::to_string(k) + " " + Quote(value) + " is not an elevation text");
      return;
    }
    // Written as the negation of "lies inside", so that a NaN, for which every comparison is
    // false, would be reported too.
    if (!(*z >= low - tolerance && *z <= high + tolerance)) {
      problems.Add("value " + std::to_string(k) + " " + Quote(value) + " lies outside the elevations " +
                   Show(low) + " to " + Show(high));
      return;
    }
    bool lineEnd = ValueEndsLine(k, count);
    std::string_view ending = lineEnd ? "\r\n" : ",";
    // At the end of a text that is cut short, compare sees fewer characters than the separator has
    // and reports a difference instead of reading past the end.
    if (dtm.compare(end, ending.size(), ending) != 0) {
      problems.Add("value " + std::to_string(k) + " is not followed by " + (lineEnd ? "CR LF" : "a comma"));
      return;
    }
    at = end + ending.size();
  }
  // Each value and its separator have been consumed, so anything left is more than the grid's
  // NodeCount calls for.
  problems.Check(at == dtm.size(), "the DTM goes on behind its " + std::to_string(count) + " values");
}

}  // namespace

// The first four bytes steer the run and the rest is the database file. Bytes 0 and 1 give the
// weight exponent, the bits of byte 2 choose threads, panel, thread comparison, a missing older
// DTM, a write fault and another open database, and byte 3 sets the number of empty answers and
// the place of the fault. The file is opened, what the opening accepted is checked, and then a
// grid is made from it. A failure on the way must leave every file as it was.
std::string CheckDatabaseInput(const uint8_t* data, size_t size, const std::string& folder) {
  Problems problems;
  EmptyFolder(folder);
  uint8_t head[4] = {0, 0, 0, 0};
  // Copies what there is of the four bytes; the missing ones stay 0, so a short input still has
  // fixed options.
  std::memcpy(head, data, std::min<size_t>(size, 4));
  // The low byte comes first and the result is signed: the bytes FE FF give -2.
  const int16_t exponent = static_cast<int16_t>(head[0] | (head[1] << 8));
  const int threads = 1 + (head[2] & 3);
  const bool withPanel = head[2] & 4;
  const bool compareThreads = head[2] & 8;
  const bool noOlderDtm = head[2] & 16;
  // Places the fault at a multiple of 64 bytes, from 0 to 16320; -1 stands for no fault.
  const int64_t faultAfter = (head[2] & 32) ? int64_t{head[3]} * 64 : -1;
  const bool openFirst = head[2] & 64;
  const int steps = head[3];
  std::string_view file = size > 4 ? std::string_view(reinterpret_cast<const char*>(data) + 4, size - 4)
                                   : std::string_view();

  const std::string db = folder + "/site.raf";
  const std::string dtm = folder + "/site.dtm";
  WriteBytes(db, file);
  if (!noOlderDtm) WriteBytes(dtm, kOlderDtm);
  std::set<std::string> expectedNames{"site.raf"};
  if (!noOlderDtm) expectedNames.insert("site.dtm");

  ProgramState state;
  state.LoadDefaults();
  testing::ScriptedPlatform platform;
  std::shared_ptr<PointDatabase> openBefore;
  const std::string openDb = folder + "/open.raf";
  if (openFirst) {
    // Another database is open, as after an earlier command of the session.
    WriteBytes(openDb, OpenDatabaseBytes());
    expectedNames.insert("open.raf");
    state.DbPath = openDb;
    state.Flags.Raise(ReadyFlags::kDbChosen);
    Outcome first = OpenDatabase(state, platform);
    if (!problems.Check(first.ok, "the worked database does not open: " + MessageOf(first, platform)))
      return problems.Text();
    // Keeps the first database alive, so that the comparisons with state.Database below cannot be
    // misled by a reused address.
    openBefore = state.Database;
  }
  // The file under test is chosen while the other database, if there is one, stays loaded.
  // OpenDatabase must replace it on success and leave it on failure.
  state.DbPath = db;
  state.Flags.Raise(ReadyFlags::kDbChosen);
  state.DtmPath = dtm;
  state.Flags.Raise(ReadyFlags::kDtmChosen);
  state.WeightExponent = exponent;
  state.ViewWidth = 5000;
  state.ViewHeight = 4000;
  platform.withPanel = withPanel;
  // Queues up to 255 empty answers and then "-1".
  for (int i = 0; i < steps; ++i) platform.answers.push_back("");
  platform.answers.push_back("-1");

  Outcome opened = OpenDatabase(state, platform);
  // Compares database, DTM and folder with the state before the run. It refers to expectedNames
  // itself, so a call sees the names that are expected at that moment.
  auto unchangedFiles = [&](const std::string& after) {
    std::string bytes;
    problems.Check(ReadBytes(db, bytes) && bytes == file, "the database file was changed " + after);
    if (noOlderDtm) {
      problems.Check(!fs::exists(dtm), "a DTM file appeared " + after);
    } else {
      problems.Check(ReadBytes(dtm, bytes) && bytes == kOlderDtm, "the earlier DTM file was changed " + after);
    }
    std::set<std::string> names = FolderNames(folder);
    problems.Check(names == expectedNames, "the folder holds " + Names(names) + " " + after);
  };

  // With a database open beforehand, a failed opening must keep that very object and all its
  // figures. The run ends here, as there is no newly opened grid to test.
  if (!opened.ok && openFirst) {
    problems.Check(!MessageOf(opened, platform).empty(), "a failed opening gave no message");
    problems.Check(state.Database == openBefore && state.Flags.DbLoaded() && state.PointCount == 3 &&
                       state.Xmax == 100 && state.Ymax == 90 && state.Nr == 10 && state.Nc == 11 &&
                       state.NodeCount == 110,
                   "a failed opening did not leave the open database and its figures as they were");
    unchangedFiles("after a failed opening");
    return problems.Text();
  }
  if (!opened.ok) {
    problems.Check(!MessageOf(opened, platform).empty(), "a failed opening gave no message");
    problems.Check(!state.Database && !state.Flags.DbLoaded(), "a failed opening left a database loaded");
    // Nothing is loaded now, so the grid run must refuse with exactly this message and write no
    // file.
    Outcome run = CreateGrid(state, platform);
    problems.Check(!run.ok && run.message == text::kFirstLoadDatabase,
                   "a grid run without a database gave " + Quote(run.message));
    unchangedFiles("after a failed opening");
    return problems.Text();
  }

  problems.Check(state.Database && state.Database != openBefore && state.Flags.DbLoaded(),
                 "an opening succeeded without loading the database");
  problems.Check(int64_t{state.Nr} * state.Nc == state.NodeCount && state.Nr >= 2 && state.Nc >= 2,
                 "the opened grid's NodeCount is not Nr x Nc");
  {
    // What an opening vouches for: every record in the cell of its own
    // coordinates, and the header's elevations those of its points.
    const DatabaseHeader& h = state.Database->Header();
    // A grid of Nr x Nc nodes has one column and one row of cells fewer than nodes, so the extent
    // is divided by Nc - 1 and Nr - 1.
    CellGrid grid{h.Xmin, h.Ymax, (h.Xmax - h.Xmin) / (h.Nc - 1), (h.Ymax - h.Ymin) / (h.Nr - 1), h.Nr, h.Nc,
                  state.CellCount};
    // Starting from the infinities takes each elevation into account. A body without points would
    // leave them in place and fail the comparison with the header.
    double lowest = INFINITY, highest = -INFINITY;
    for (const PointRecord& r : state.Database->Body()) {
      lowest = std::min(lowest, r.Z);
      highest = std::max(highest, r.Z);
      // No cell has the number 0, so when CellOfPoint throws, own differs from every valid cell
      // and the record is reported below.
      int32_t own = 0;
      try {
        own = CellOfPoint(grid, r.X, r.Y);
      } catch (const Failure&) {
      }
      if (!problems.Check(r.Cell >= 1 && r.Cell <= state.CellCount && r.Cell == own,
                          "an opened record of point " + std::to_string(r.Id) + " is in cell " +
                              std::to_string(r.Cell) + ", not in the cell of its coordinates"))
        break;
    }
    problems.Check(lowest == h.Zmin && highest == h.Zmax,
                   "an opened header's elevations are not those of its points");
  }
  // Grids above this size are opened and checked but not computed, which bounds the time one input
  // can take.
  if (state.NodeCount > kMaxFuzzNodes) {
    unchangedFiles("after opening");
    return problems.Text();
  }
  // Both limits start at Zmin and are widened by the points, so they do not rest on the Zmax of
  // the state.
  double low = state.Zmin, high = state.Zmin;
  for (const PointRecord& r : state.Database->Body()) {
    low = std::min(low, r.Z);
    high = std::max(high, r.Z);
  }

  // Armed around this grid run alone, so the later run on one thread writes without a fault.
  SetWriteFaultAfterBytes(faultAfter);
  Outcome run = CreateGrid(state, platform, GridOptions{threads});
  SetWriteFaultAfterBytes(-1);
  // Every point the node view was given can be placed by a window: a
  // window turns twips into whole pixels, which a coordinate that is not
  // finite or lies farther out than any screen cannot become.
  for (const std::string& call : platform.panel.calls) {
    // Only calls that begin with "point " are looked at; rfind with position 0 tests the beginning
    // and does not search the rest.
    if (call.rfind("point ", 0) != 0) continue;
    std::istringstream numbers(call.substr(6));
    double x = NAN, y = NAN;
    numbers >> x >> y;
    if (!problems.Check(std::isfinite(x) && std::isfinite(y) && std::fabs(x) <= kMaxViewTwips &&
                            std::fabs(y) <= kMaxViewTwips,
                        "the node view was given the point " + call.substr(6)))
      break;
  }

  // A fault while writing, or any other failure, must leave the earlier DTM complete, or no DTM
  // where there was none, and no additional file.
  if (!run.ok) {
    problems.Check(!MessageOf(run, platform).empty(), "a failed grid run gave no message");
    unchangedFiles("after a failed grid run (" + run.message + ")");
    return problems.Text();
  }

  std::string written;
  if (!problems.Check(ReadBytes(dtm, written), "the grid run succeeded but wrote no DTM file"))
    return problems.Text();
  // An exact comparison, so the spacing must be computed from the opened edges and node counts in
  // just this way.
  problems.Check(state.Dx == (state.Xmax - state.Xmin) / (state.Nc - 1) &&
                     state.Dy == (state.Ymax - state.Ymin) / (state.Nr - 1),
                 "Dx or Dy is not the spacing of the opened grid");
  CheckDtmText(written, state, low, high, problems);
  std::string bytes;
  problems.Check(ReadBytes(db, bytes) && bytes == file, "the database file was changed by the grid run");
  // Changes nothing when an older DTM was there, since the name is then already in the set.
  expectedNames.insert("site.dtm");

  // The same file from one thread, with no node view.
  if (compareThreads && !withPanel && state.NodeCount <= kMaxFuzzNodes / 4) {
    // Goes to a file of its own beside the first DTM, so the folder check at the end expects both
    // names.
    state.DtmPath = folder + "/single.dtm";
    // A new platform has none of the answers, messages or panel calls of the first run.
    testing::ScriptedPlatform quiet;
    Outcome single = CreateGrid(state, quiet, GridOptions{1});
    std::string other;
    if (problems.Check(single.ok, "the run on one thread failed: " + single.message) &&
        problems.Check(ReadBytes(state.DtmPath, other), "the run on one thread wrote nothing"))
      problems.Check(other == written, "one thread writes another DTM than " + std::to_string(threads));
    expectedNames.insert("single.dtm");
  }
  std::set<std::string> names = FolderNames(folder);
  problems.Check(names == expectedNames, "the folder holds " + Names(names) + " after the grid run");
  return problems.Text();
}

// ----------------------------------------------------------------- tables

namespace {

// What one reading gave: the list, or the Failure's message, or the name
// of anything else that was thrown.
struct Reading {
  bool failed = false;
  std::string failure;
  // Set for anything thrown that is not a Failure. A Failure is an accepted way to refuse an
  // input, while this counts as a problem in CheckReading.
  std::string otherThrow;
  // Has a meaning only when failed is false.
  PointList list;
};

// Runs one reading and turns its outcome into a value, whether it returns or throws, so that two
// outcomes can be compared and a check goes on after a refusal. Failure is caught first, which
// keeps a worded refusal apart from other exceptions.
template <typename Read>
Reading Attempt(Read&& read) {
  Reading r;
  try {
    r.list = read();
  } catch (const Failure& f) {
    r.failed = true;
    r.failure = f.what();
  } catch (const std::exception& e) {
    r.failed = true;
    r.otherThrow = std::string("an exception that is no Failure: ") + e.what();
  } catch (...) {
    r.failed = true;
    r.otherThrow = "something that is no exception";
  }
  return r;
}

// Compares coordinates by their bits, so a difference in the last place or in the sign of a zero
// counts. The order of the points counts too.
bool SameRecords(const std::vector<PointRecord>& a, const std::vector<PointRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Id != b[i].Id || a[i].Cell != b[i].Cell || a[i].Placed != b[i].Placed ||
        std::memcmp(&a[i].X, &b[i].X, sizeof a[i].X) != 0 || std::memcmp(&a[i].Y, &b[i].Y, sizeof a[i].Y) != 0 ||
        std::memcmp(&a[i].Z, &b[i].Z, sizeof a[i].Z) != 0)
      return false;
  }
  return true;
}

// When either reading failed, both must have failed with the same words and the lists are not
// looked at. Otherwise the points and everything reported beside them must match: the kind, the
// coordinate system text, the report lines, the counts of skipped rows and the renumbering.
bool SameReading(const Reading& a, const Reading& b) {
  if (a.failed || b.failed) return a.failed == b.failed && a.failure == b.failure && a.otherThrow == b.otherThrow;
  return SameRecords(a.list.points, b.list.points) && a.list.kind == b.list.kind && a.list.crsWkt == b.list.crsWkt &&
         a.list.report == b.list.report && a.list.skippedByFilter == b.list.skippedByFilter &&
         a.list.skippedRows == b.list.skippedRows && a.list.renumbered == b.list.renumbered;
}

// The number of points, the kind and the report lines for a reading that succeeded, and the reason
// for one that failed. The points themselves are left to FirstDifference.
std::string Describe(const Reading& r) {
  if (!r.otherThrow.empty()) return r.otherThrow;
  if (r.failed) return "the failure " + Quote(r.failure);
  std::string text = std::to_string(r.list.points.size()) + " points, " + Quote(r.list.kind);
  for (const std::string& line : r.list.report) text += "; " + Quote(line);
  return text;
}

std::string Describe(const PointRecord& p) {
  return std::to_string(p.Id) + " " + Show(p.X) + " " + Show(p.Y) + " " + Show(p.Z);
}

// The first point where two readings part, when they hold points.
std::string FirstDifference(const Reading& a, const Reading& b) {
  // Compares up to the shorter length, so two lists that differ only by additional points at the
  // end give an empty text; their counts already stand in Describe.
  if (a.failed || b.failed) return "";
  const size_t n = std::min(a.list.points.size(), b.list.points.size());
  for (size_t i = 0; i < n; ++i)
    if (!SameRecords({a.list.points[i]}, {b.list.points[i]}))
      return "; point " + std::to_string(i + 1) + " is " + Describe(b.list.points[i]) + ", not " +
             Describe(a.list.points[i]);
  return "";
}

// The properties every reading must have on its own.
void CheckReading(const Reading& r, const std::string& how, Problems& problems) {
  // A refusal by Failure is an allowed result for any input, any other exception is not.
  problems.Check(r.otherThrow.empty(), how + " threw " + r.otherThrow);
  if (r.failed) {
    // A failure message may quote the input, so bytes below 0x20 and 0x7F must not reach it
    // unchanged.
    problems.Check(std::none_of(r.failure.begin(), r.failure.end(),
                                [](unsigned char c) { return c < 0x20 || c == 0x7f; }),
                   how + ": the message " + Quote(r.failure) + " holds a control character");
    return;
  }
  for (const PointRecord& p : r.list.points)
    if (!problems.Check(std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z),
                        how + " gave point " + std::to_string(p.Id) + " a value that is not finite"))
      break;
}

// The reference comes first in the arguments but second in the message, which reads "this gives
// ..., held whole the text gives ...".
void CompareReadings(const Reading& reference, const Reading& other, const std::string& how, Problems& problems) {
  problems.Check(SameReading(reference, other), how + " gives " + Describe(other) + ", held whole the text gives " +
                                                   Describe(reference) + FirstDifference(reference, other));
}

// Lines as the reader ends them: at LF, CR LF or a lone CR, and a last one
// without a line end.
int64_t LineCount(std::string_view text) {
  int64_t lines = 0;
  // A CR directly before an LF is passed over and the pair counts once, at the LF: "a\r\nb" gives
  // one line end and one unfinished line, together 2.
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++lines;
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') ++lines;
  return lines;
}

// The same table grown past the size at which it is read in slices: its
// first line, then the rows behind it again and again (the first line
// itself when there is nothing behind it).
std::string GrownTable(std::string_view text, size_t atLeast) {
  // Needs a text that is not empty, because head.back() is read below; the caller makes sure of
  // it. The first line ends at an LF here, so a text with lone CRs counts as one first line.
  size_t lf = text.find('\n');
  std::string head(text.substr(0, lf == std::string_view::npos ? text.size() : lf + 1));
  std::string rows(lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1));
  // Missing line ends are added, so that the last row of one copy and the first row of the next do
  // not run together.
  if (head.back() != '\n') head += '\n';
  if (rows.empty()) rows = head;
  if (rows.back() != '\n') rows += '\n';
  std::string grown;
  // Enough for the longest result: the loop stops at the first size that reaches atLeast, which is
  // less than one set of rows beyond it, or just behind the head.
  grown.reserve(atLeast + rows.size() + head.size());
  grown = head;
  while (grown.size() < atLeast) grown += rows;
  return grown;
}

constexpr size_t kSlicedTableBytes = (size_t{42} << 20) / 10;  // a little over the 4 MiB of the sliced reading

}  // namespace

// The first byte holds the options: bits 0 and 1 the delimiter, bits 2 and 3 the decimal mark, bit
// 4 skipping bad rows, bit 5 filters by code, and bits 6 and 7 the header rule. The rest is the
// table. The text held whole is read first, and that reading is the reference for the text in
// pieces and for the file on one and on four threads. The argument grownCopy permits the slow last
// part with a table of about 4 MiB.
std::string CheckTableInput(const uint8_t* data, size_t size, const std::string& folder, bool grownCopy) {
  Problems problems;
  EmptyFolder(folder);
  const uint8_t flags = size > 0 ? data[0] : 0;
  std::string_view text = size > 1 ? std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)
                                   : std::string_view();
  if (text.size() > kMaxTableBytes) text = text.substr(0, kMaxTableBytes);

  PointTableOptions options;
  static constexpr char kDelimiters[4] = {0, ',', ';', '\t'};
  // The values 0 and 3 give the same option. They differ in that 3 also allows the grown copy at
  // the end.
  static constexpr char kMarks[4] = {0, '.', ',', 0};
  options.delimiter = kDelimiters[flags & 3];
  options.decimalMark = kMarks[(flags >> 2) & 3];
  options.skipBadRows = flags & 16;
  if (flags & 32) {
    options.keepCodes = {"GND", "2"};
    options.skipCodes = {"tree"};
  }
  // The value 3 sets the same header rule as 0 but adds one of the column lists below.
  static constexpr TableHeader kHeaders[4] = {TableHeader::Auto, TableHeader::Present, TableHeader::Absent,
                                              TableHeader::Auto};
  options.header = kHeaders[flags >> 6];
  std::string columns;
  if ((flags >> 6) == 3) {
    static constexpr const char* kColumns[4] = {"id,x,y,z", "-,y,x,z,code", "x=East,y=North,z=3",
                                                "x=2,y=3,z=4,code=1"};
    // Uses the bits that also chose the delimiter, so each column list goes together with one
    // delimiter.
    columns = kColumns[flags & 3];
    // Called outside Attempt, so the lists above must be ones that it accepts: an exception here
    // would leave the check.
    ParseColumnList(columns, options);
  }
  const std::string how = " (options " + std::to_string(flags) + (columns.empty() ? "" : ", columns " + columns) + ")";

  // The readings from memory, from pieces and from the file all get this path, so messages that
  // show it can be equal.
  const std::string path = folder + "/points.csv";
  testing::ScriptedPlatform platform;
  const Reading whole = Attempt([&] {
    ProgressGate progress(platform, "reading", text.size());
    return ReadPointTable(text, path, options, progress);
  });
  CheckReading(whole, "reading the text held whole" + how, problems);

  // The same bytes from a pipe, however it cuts them.
  uint64_t seed = 1469598103934665603u;
  for (unsigned char c : text) seed = (seed ^ c) * 1099511628211u;
  // Single bytes put a boundary between any two characters, a CR and its LF included; sizes up to
  // 7 mix cut and uncut fields.
  for (size_t largest : {size_t{1}, size_t{7}}) {
    testing::PieceSource source = SeededPieces(text, seed, largest);
    const Reading piecewise = Attempt([&] {
      ProgressGate progress(platform, "reading", text.size());
      return ReadPointTable(source, path, options, progress);
    });
    CompareReadings(whole, piecewise, "read in pieces of up to " + std::to_string(largest) + " bytes" + how,
                    problems);
  }

  if (!whole.failed) {
    const PointList& list = whole.list;
    const int64_t lines = LineCount(text);
    // A line yields at most one point, one skipped row or one filtered row. The sum may be
    // smaller, since a header line is none of these.
    problems.Check(list.skippedRows >= 0 && list.skippedByFilter >= 0 &&
                       static_cast<int64_t>(list.points.size()) + list.skippedRows + list.skippedByFilter <= lines,
                   std::to_string(list.points.size()) + " points, " + std::to_string(list.skippedRows) +
                       " rows skipped and " + std::to_string(list.skippedByFilter) + " filtered out of a text of " +
                       std::to_string(lines) + " lines" + how);
    if (!options.skipBadRows) problems.Check(list.skippedRows == 0, "rows were skipped without skipBadRows" + how);
  }

  // The file, read as the commands read it.
  WriteBytes(path, text);
  // One and four threads must both give the reading of the text held whole, its failure message
  // included.
  for (int threads : {1, 4}) {
    const Reading file = Attempt([&] { return ReadPointTableOnAllCores(path, options, platform, threads); });
    CheckReading(file, "reading the file", problems);
    CompareReadings(whole, file, "the file read on " + std::to_string(threads) + " threads" + how, problems);
  }
  // What stops a preview (no text, no row, a given column missing) stops
  // the reading too.
  if (!whole.failed) {
    // Run only for a table that reads, so an exception here means that the preview refuses what
    // the reading accepts.
    try {
      const TablePreview preview = PreviewPointTable(path, options);
      problems.Check(preview.rows.size() <= 10, "the preview shows " + std::to_string(preview.rows.size()) +
                                                    " rows, not at most 10" + how);
    } catch (const std::exception& e) {
      problems.Add("the table reads, but its preview throws " + Quote(e.what()) + how);
    }
  }

  // The rows again and again, past the size read in slices: the slices
  // must give the reading from the start, or leave the reading to it.
  const bool grow = grownCopy && ((flags >> 2) & 3) == 3 && !options.skipBadRows && options.keepCodes.empty() && !text.empty() &&
                    text.size() <= 4096 && text.find('"') == std::string_view::npos;
  if (grow) {
    const std::string grown = GrownTable(text, kSlicedTableBytes);
    // The grown table has its own reference, since its points and counts differ from those of the
    // short text.
    const Reading reference = Attempt([&] {
      ProgressGate progress(platform, "reading", grown.size());
      return ReadPointTable(grown, path, options, progress);
    });
    CheckReading(reference, "reading the grown text held whole" + how, problems);
    WriteBytes(path, grown);
    const Reading sliced = Attempt([&] { return ReadPointTableOnAllCores(path, options, platform, 4); });
    problems.Check(SameReading(reference, sliced), "the table grown to " + std::to_string(grown.size()) +
                                                       " bytes read on 4 threads gives " + Describe(sliced) +
                                                       ", held whole " + Describe(reference) +
                                                       FirstDifference(reference, sliced) + how);
  }
  return problems.Text();
}

// -------------------------------------------------------------------- LAS

namespace {

// The smallest header (LAS 1.0 to 1.3) and the shortest point record
// (format 0).
constexpr uint64_t kLasHeaderBytes = 227;
constexpr uint64_t kLasShortestRecord = 20;
constexpr size_t kGrownLasBytes = size_t{640} << 10;  // the reader's blocks are 256 KiB: three of them

// Reads an unsigned number of up to 8 bytes, lowest byte first: E3 00 00 00 gives 227. The cast to
// unsigned char keeps bytes from 0x80 on from being widened with their sign. The caller makes sure
// that the bytes are there.
uint64_t LittleEndian(const std::string& bytes, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return v;
}

// Bits beyond the given width are dropped, so a product too large for its field wraps round and
// the header then states a smaller count.
void PutLittleEndian(std::string& bytes, size_t at, size_t width, uint64_t v) {
  for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// The file with everything from its point offset on repeated, and the
// point counts of its header multiplied alike; unchanged when its header
// is too short to say where the points are.
std::string GrownLas(std::string bytes) {
  if (bytes.size() < kLasHeaderBytes) return bytes;
  const uint64_t offset = LittleEndian(bytes, 96, 4);
  // Also makes sure that the body below is not empty, which the division by its size needs.
  if (offset >= bytes.size()) return bytes;
  const std::string body = bytes.substr(static_cast<size_t>(offset));
  // Rounded up, so that the body reaches the wanted size: 1000 bytes are taken 656 times, since
  // 655 would fall short of 655360. A body that is already large enough is taken once, which
  // leaves the file as it is.
  const uint64_t times = (kGrownLasBytes + body.size() - 1) / body.size();
  bytes.reserve(bytes.size() + static_cast<size_t>(times - 1) * body.size());
  for (uint64_t k = 1; k < times; ++k) bytes += body;
  PutLittleEndian(bytes, 107, 4, LittleEndian(bytes, 107, 4) * times);
  // A header of minor version 4 has a second, 64-bit point count in its bytes 247 to 254. It is
  // raised alike, so that the two counts keep their ratio to each other, as long as neither
  // product overflows its field.
  if (bytes[25] == 4 && bytes.size() >= 255) PutLittleEndian(bytes, 247, 8, LittleEndian(bytes, 247, 8) * times);
  return bytes;
}

}  // namespace

// The first byte holds the options: bits 0 and 1 the classes, bit 2 last returns only, bit 3 a
// file grown over several blocks. The file is read on one thread and on three, and both must give
// the same list or the same failure. The result is also held against what the size of the file
// allows.
std::string CheckLasInput(const uint8_t* data, size_t size, const std::string& folder) {
  Problems problems;
  EmptyFolder(folder);
  const uint8_t flags = size > 0 ? data[0] : 0;
  std::string file = size > 1 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : std::string();

  LasOptions options;
  // No filter, one class, two classes, and a list that is unsorted and names a class twice.
  static const std::vector<int> kClasses[4] = {{}, {2}, {1, 2}, {7, 2, 7}};
  options.classes = kClasses[flags & 3];
  options.lastReturnOnly = flags & 4;
  if (flags & 8) file = GrownLas(std::move(file));
  const std::string how = " (options " + std::to_string(flags) + ", " + std::to_string(file.size()) + " bytes)";

  const std::string path = folder + "/cloud.las";
  WriteBytes(path, file);
  problems.Check(IsLasFile(path) == (file.compare(0, 4, "LASF") == 0 && file.size() >= 4),
                 "IsLasFile does not say what the first four bytes say" + how);

  testing::ScriptedPlatform platform;
  // The two readings share file, options and platform, so a difference between them comes from the
  // number of threads.
  const Reading one = Attempt([&] { return ReadLas(path, options, platform, 1); });
  const Reading three = Attempt([&] { return ReadLas(path, options, platform, 3); });
  CheckReading(one, "reading on one thread" + how, problems);
  CheckReading(three, "reading on three threads" + how, problems);
  problems.Check(SameReading(one, three), "on three threads the file gives " + Describe(three) + ", on one " +
                                             Describe(one) + FirstDifference(one, three) + how);
  if (!one.failed) {
    const PointList& list = one.list;
    // The header may claim any number of points, so the bound comes from the file size: 327 bytes
    // leave 100 behind the smallest header, room for 5 of the shortest records. A file shorter
    // than the header has room for none.
    const uint64_t room = file.size() >= kLasHeaderBytes ? (file.size() - kLasHeaderBytes) / kLasShortestRecord : 0;
    problems.Check(list.skippedByFilter >= 0 && list.points.size() + static_cast<uint64_t>(list.skippedByFilter) <= room,
                   std::to_string(list.points.size()) + " points and " + std::to_string(list.skippedByFilter) +
                       " filtered out of a file with room for " + std::to_string(room) + how);
    // A file that yields no point must be refused with a Failure, not returned as an empty list.
    problems.Check(!list.points.empty(), "a reading succeeded without a point" + how);
    // The points that were kept are numbered from 1 without gaps, also when a filter dropped
    // others between them. They belong to no cell yet.
    for (size_t i = 0; i < list.points.size(); ++i)
      if (!problems.Check(list.points[i].Id == static_cast<int32_t>(i + 1) && list.points[i].Cell == 0 &&
                              list.points[i].Placed == 0,
                          "point " + std::to_string(i + 1) + " is numbered " + std::to_string(list.points[i].Id) + how))
        break;
    if (options.classes.empty() && !options.lastReturnOnly)
      problems.Check(list.skippedByFilter == 0, "points were filtered out without a filter" + how);
  }
  return problems.Text();
}

// ----------------------------------------------------------------- folder

CheckFolder::CheckFolder() {
  std::error_code ec;
  // On Linux /dev/shm lies in memory, which suits checks that write small files for each input. It
  // is taken when it is there and writable, otherwise the system's folder for temporary files.
  std::string base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                         ? std::string("/dev/shm")
                         : fs::temp_directory_path(ec).string();
  // Keeps the folder part of each path free of dots, so the first dot in a checked path is that of
  // the file name.
  if (base.find('.') != std::string::npos) base = "/tmp";
  std::string pattern = base + "/dtmgrid-check-XXXXXX";
  // mkdtemp writes the unique name over the X characters in place and creates the folder, so each
  // object, and each process running at the same time, has its own. No folder check can run
  // without it, so a failure ends the program.
  if (!::mkdtemp(pattern.data())) {
    std::fprintf(stderr, "cannot create a folder in %s: %s\n", base.c_str(), std::strerror(errno));
    std::abort();
  }
  path_ = pattern;
}

CheckFolder::~CheckFolder() {
  std::error_code ec;
  // Takes an error code because an exception leaving a destructor would end the program. What
  // cannot be removed is left behind.
  fs::remove_all(path_, ec);
}

}  // namespace dtm::reliability
