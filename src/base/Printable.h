#pragma once
// Text from outside (file names, fields, option values) made safe to print
// on a terminal: control characters would move the cursor, clear the
// screen or start a forged line, so they are shown escaped instead.
#include <string>
#include <string_view>

namespace dtm {

// Tab, LF and CR as \t, \n and \r; other control characters (C0, DEL and
// the C1 range, raw or UTF-8 encoded) and bytes that are not UTF-8 as
// \xNN; everything else, UTF-8 letters included, as it is.
std::string EscapeControls(std::string_view text);

// A message as one line: the leading blanks of the program's fixed messages
// (there for the window's box) and any trailing line ends removed.
std::string TrimMessage(std::string_view text);

}  // namespace dtm
