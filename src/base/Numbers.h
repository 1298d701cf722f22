#pragma once
// Number conversions shared by every label, prompt and file of the program.
// "." is always the decimal separator and no text holds digit grouping,
// whatever the locale: nothing here consults the C or C++ locale.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dtm {

// Nearest integer, halves to even; a result outside the range is a Failure.
int16_t RoundHalfEven16(double value);
int32_t RoundHalfEven32(double value);
// Largest integer not greater than the value; outside 32 bits is a Failure.
int32_t FloorToLong(double value);
// The same, kept as a double: no range limit.
double FloorDouble(double value);

// The text a user reads: a sign position (blank or "-") then the magnitude.
// Doubles carry at most 15 significant digits, no trailing zeros, no 0
// before the point (" .5"), plain decimal for 1e-4 <= |v| < 1e15 and
// "1.5E+16" / "1E-05" outside it. -0.0 is " 0". Guarded arithmetic keeps
// infinities and NaN away; should one arrive it reads " inf", "-inf" or
// " nan" rather than a made-up number.
std::string NumberText(int16_t value);
std::string NumberText(int32_t value);
std::string NumberText(double value);
// A number as a person writes it, for the command line's summaries and
// every message: NumberText's digits without the blank of a positive sign
// and with a 0 before a leading point, "the cell size 0.5 is ...", "-0.25",
// "94", "146.66", "1.5E+16". Files and the windows' texts keep NumberText.
std::string ShownNumber(double value);
// ShownNumber in NumberText's sign position (" 0.5", "-0.5", " 94"), for
// the two columns of a summary, where the digits line up under each other.
std::string ShownFigure(double value);
// The size of a grid as every message and summary says it: "38 rows x 56
// columns" (a picture's is "width x height pixels", said as such).
std::string GridSizeText(int64_t rows, int64_t columns);
// Every digit a double needs to come back as itself, and no more (the
// shortest text that reads back to it): for report files and for messages
// that show a value as a raster holds it.
std::string ExactText(double value);
// NumberText followed by one blank, as numbers are printed into a file.
std::string PrintedNumberText(int32_t value);
std::string PrintedNumberText(double value);

// The picture "#####.##": rounded to two decimals (after rounding to 15
// significant digits, halves away from zero), no blank, no leading 0, "."
// always, trailing zeros of the decimals dropped. A negative value that is 0
// to two decimals is "." without a sign. The engine never hands it an
// infinity or NaN; if it did, the text would be "." so that the file stays
// a file of numbers.
std::string ElevationText(double value);
// ElevationText as ShownNumber writes numbers, for a message a person reads
// on the command line: a 0 before the point and no point without decimals,
// so that 0 is "0" (not "."), a half "0.5", 152 "152" (not "152.").
// The DTM text and the windows' texts keep ElevationText.
std::string ShownElevation(double value);
// ShownElevation in NumberText's sign position: " 152", "-0.5".
std::string ShownElevationFigure(double value);
// The same, appended to a caller's buffer: the DTM writer's hot path.
// Returns the number of characters written; `out` must have room for
// kElevationTextMax characters.
inline constexpr int kElevationTextMax = 340;
int AppendElevationText(double value, char* out);

// The leading number of a typed answer; blanks, tabs and line feeds are
// removed first; 0 when no number begins the text. Never fails: a number
// beyond the double range gives the largest finite double of its sign.
double AnswerValue(std::string_view answer);
// The whole answer as a number (blanks around it allowed); nullopt when it
// is anything else.
std::optional<double> AnswerNumber(std::string_view answer);

// Strict reading of one field of a coordinate file: optional sign, digits,
// optional "." and fraction, optional exponent. nullopt for anything else
// (words, "inf", "nan", hexadecimal), and for a number too large for a
// double; one too small for a double reads as 0.
std::optional<double> ParseDecimal(std::string_view text);

// ParseDecimal's shortcut alone, for the reading of many fields: true, with
// ParseDecimal's value (always a finite one), for a plain decimal of at
// most 19 digits worth at most 2^53 ("500123.45"); false, and `value` left
// alone, for every other text, which ParseDecimal then reads.
bool ParsePlainDecimal(std::string_view text, double& value);

// Items for PrintItems: a number is printed as its PrintedNumberText, a text
// unchanged; each item may be followed by a line end.
struct PrintItem {
  std::variant<int32_t, double, std::string> value;
  bool lineEnd = false;
};

// Where printed items go: a text file (line end = CR LF) or a drawing panel
// (line end = start of the next text line).
class PrintTarget {
 public:
  virtual ~PrintTarget() = default;
  virtual void WriteText(std::string_view text) = 0;
  virtual void LineEnd() = 0;
};

void PrintItems(PrintTarget& target, const std::vector<PrintItem>& items);

}  // namespace dtm
