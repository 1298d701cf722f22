#pragma once
// Exponents of the inverse-distance weights as a user types them: one whole
// number of the grid's 16-bit range, or a list of them and ranges for a
// comparison ("1,2,3", "0:4", "-1, 1:3"). The command line and the desktop
// program read them alike.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dtm {

// A whole number from -32768 to 32767 with an optional sign, and nothing else.
std::optional<int16_t> ParseExponent(std::string_view text);

// The exponents of a list, blanks around its items allowed; a:b is every
// whole number from a to b; repeats are taken once, in the order they first
// come. Returns what is wrong with the text ("has an empty item in ..."),
// to follow "the list of exponents" or an option's name, or empty.
std::string ParseExponentList(std::string_view text, std::vector<int16_t>& out);

}  // namespace dtm
