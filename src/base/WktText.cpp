/*
 * Judges by its characters alone whether a text can be the WKT of a coordinate system. SkipLead
 * strips the start, CrsKeywordLength measures the opening keyword, and LooksLikeWkt joins the two
 * into the quick test that IsCrsFile applies to the head of a file. WktSyntaxProblem begins with
 * that test, then walks the text once with a stack of open brackets and a quote flag, and returns
 * at the first problem it meets. No state is kept between calls.
 */
#include "base/WktText.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/SafeFile.h"

namespace dtm {

namespace {

// The keywords a coordinate system's WKT begins with: WKT 1 (with ESRI's
// VERTCS) and WKT 2, whose keywords may be written in any case.
constexpr std::array<std::string_view, 25> kCrsKeywords{
    "PROJCS",     "GEOGCS",      "GEOCCS",       "COMPD_CS",   "VERT_CS",      "VERTCS",      "LOCAL_CS",
    "FITTED_CS",  "PROJCRS",     "PROJECTEDCRS", "GEOGCRS",    "GEOGRAPHICCRS", "GEODCRS",    "GEODETICCRS",
    "VERTCRS",    "VERTICALCRS", "COMPOUNDCRS",  "ENGCRS",     "ENGINEERINGCRS", "PARAMETRICCRS", "TIMECRS",
    "DERIVEDPROJCRS", "BOUNDCRS", "IMAGECRS",    "BASEGEOGCRS"};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is a view into the same characters, so the difference in size tells how much was
// skipped. The mark is looked for once, before the blanks; one that follows a blank stays in the
// text.
std::string_view SkipLead(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

// The length of the keyword that opens `text`, or 0 when it is none.
size_t CrsKeywordLength(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && (std::isalnum(static_cast<unsigned char>(text[n])) || text[n] == '_')) ++n;
  std::string word(text.substr(0, n));
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });
  // The whole word must match: PROJCS gives 6, but PROJCSX gives 0 although it begins with a
  // keyword.
  return std::find(kCrsKeywords.begin(), kCrsKeywords.end(), word) == kCrsKeywords.end() ? 0 : n;
}

std::string At(size_t offset) { return " at character " + std::to_string(offset + 1); }

}  // namespace

bool LooksLikeWkt(std::string_view text) {
  text = SkipLead(text);
  size_t at = CrsKeywordLength(text);
  if (at == 0) return false;
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at < text.size() && (text[at] == '[' || text[at] == '(');
}

std::string WktSyntaxProblem(std::string_view text) {
  const std::string_view body = SkipLead(text);
  if (!LooksLikeWkt(body)) return "it does not begin with the keyword of a coordinate system, such as PROJCS[";
  // Offsets in messages count from the start of the caller's text: after a byte-order mark and one
  // blank, lead is 4, and a problem at i = 10 is told as character 15.
  const size_t lead = text.size() - body.size();
  std::string open;  // the brackets not yet closed
  bool quoted = false;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (quoted) {
      // "" inside a quoted text is a quote of the text (WKT 2).
      if (c == '"' && i + 1 < body.size() && body[i + 1] == '"') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else if (static_cast<unsigned char>(c) < 0x20 && !IsBlank(c)) {
        // The cast matters where char is signed: without it the bytes of a UTF-8 letter would be
        // negative and count as control characters. Tabs and line ends may stand in quotes.
        return "it holds a control character" + At(lead + i);
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '[' || c == '(') {
      open.push_back(c);
    } else if (c == ']' || c == ')') {
      // The two sides differ when the kinds do: ")" after "[" compares false with true and is
      // refused, ")" after "(" compares false with false and passes.
      if (open.empty() || (c == ']') != (open.back() == '[')) return "a bracket is closed that was not opened" + At(lead + i);
      open.pop_back();
      if (open.empty()) {
        for (size_t j = i + 1; j < body.size(); ++j)
          if (!IsBlank(body[j])) return "there is more after its last bracket" + At(lead + j);
        return {};
      }
    } else if (!(std::isalnum(static_cast<unsigned char>(c)) || IsBlank(c) || c == ',' || c == '_' || c == '.' ||
                 c == '+' || c == '-' || c == ':')) {
      return "it holds a character that WKT has only in quotes" + At(lead + i);
    }
  }
  // Reached only when the outermost bracket was never closed, since closing it returns from inside
  // the loop.
  return quoted ? "a quote is not closed" : "it ends before its brackets are closed";
}

bool IsCrsFile(const std::string& path) {
  char head[256];
  uint64_t size = 0;
  // Only these 256 bytes are judged, so a file with a longer run of blanks before its keyword does
  // not count as WKT.
  const long got = ReadFileHead(path, head, sizeof head, &size);
  return got > 0 && size <= (1 << 20) && LooksLikeWkt(std::string_view(head, static_cast<size_t>(got)));
}

}  // namespace dtm
