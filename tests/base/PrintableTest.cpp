// Text from outside made safe for a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Printable.h"

namespace dtm {
namespace {

TEST(EscapeControls, ShowsControlsAndBrokenBytesEscapedAndKeepsLetters) {
  struct Case {
    std::string text, shown;
  };
  const std::vector<Case> cases{
      {"site.raf", "site.raf"},
      {"a\nforged line", "a\\nforged line"},
      {"tab\tand\rreturn", "tab\\tand\\rreturn"},
      {"clear\x1b[2J", "clear\\x1b[2J"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"del\x7f", "del\\x7f"},
      // UTF-8 letters stay; the C1 controls do not, raw or encoded.
      {"Βάλε Εκθέτη", "Βάλε Εκθέτη"},
      {"csi\xc2\x9b" "2J", "csi\\xc2\\x9b2J"},
      {"raw\x9b", "raw\\x9b"},
      // Bytes that are no UTF-8: a lone continuation, an overlong form, a
      // sequence cut short at the end.
      {"\x80x", "\\x80x"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"end\xe2\x82", "end\\xe2\\x82"},
      {"€ and \xf0\x9f\x98\x80", "€ and \xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace dtm
