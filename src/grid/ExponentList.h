#pragma once
// Exponents of the inverse-distance weights as a user types them. The
// desktop program's exponent is a whole number of the grid's 16-bit range;
// the command line also takes decimal ones ("1.5"), whose whole numbers are
// the same exponents with the same results. Lists and ranges compare
// several at once ("1,2,3", "0:4", "1:3:0.5", "-1, 1:3"). The command line
// and the desktop program read them alike.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dtm {

// A whole number from -32768 to 32767 with an optional sign, and nothing else.
std::optional<int16_t> ParseExponent(std::string_view text);

// A finite decimal number from -32768 to 32767 with an optional sign and
// exponent part ("2", "+1.5", "2.5e-1"); no blanks, no "inf" or "nan".
std::optional<double> ParseRealExponent(std::string_view text);

// The shortest text that reads back as `exponent`: "2", "1.5", "-0.25".
std::string ExponentText(double exponent);

// The exponents of a list, blanks around its items allowed; a:b is every
// number from a to b in steps of 1, a:b:s in steps of s (s > 0); repeats
// are taken once, in the order they first come; at most kMostExponents.
// Returns what is wrong with the text ("has an empty item in ..."), to
// follow "the list of exponents" or an option's name, or empty.
constexpr std::size_t kMostExponents = 1000;
std::string ParseExponentList(std::string_view text, std::vector<double>& out);

// The same with whole 16-bit exponents only, the desktop program's.
std::string ParseExponentList(std::string_view text, std::vector<int16_t>& out);

}  // namespace dtm
