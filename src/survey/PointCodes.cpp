#include "survey/PointCodes.h"

#include <algorithm>
#include <vector>

#include "survey/TableText.h"

namespace dtm {

using namespace table;

namespace {

// A glob of * (any run of characters) and ? (any one character), letters
// compared without regard to case.
bool GlobMatches(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A code field's first word: field books write the code first and attribute
// text after it ("TREE OAK 18", "BLD CORNER").
std::string_view FirstWord(std::string_view description) {
  description = Trimmed(description);
  const auto end = std::find_if(description.begin(), description.end(), IsBlank);
  return description.substr(0, static_cast<size_t>(end - description.begin()));
}

}  // namespace

void CodeTally::Add(std::string_view description) {
  const std::string_view code = FirstWord(description);
  key_.assign(code);
  for (char& c : key_) c = LowerAscii(c);
  auto [at, added] = counts_.try_emplace(key_, Count{std::string(code), 0, counts_.size()});
  (void)added;
  ++at->second.rows;
}

std::string CodeTally::Text(size_t shown) const {
  std::vector<const Count*> found;
  for (const auto& [key, count] : counts_) found.push_back(&count);
  std::sort(found.begin(), found.end(), [](const Count* a, const Count* b) {
    return a->rows != b->rows ? a->rows > b->rows : a->first < b->first;
  });
  if (found.empty()) return "none";
  std::string text;
  for (size_t i = 0; i < found.size() && i < shown; ++i)
    text += (i ? ", " : "") + (found[i]->spelling.empty() ? std::string("(none)") : Shown(found[i]->spelling)) + " " +
            std::to_string(found[i]->rows);
  if (found.size() > shown) text += ", and " + std::to_string(found.size() - shown) + " more";
  return text;
}

bool CodeMatches(std::string_view code, std::string_view description) {
  code = Trimmed(code);
  // A code of more than one word was written to name a whole description.
  const bool whole = std::any_of(code.begin(), code.end(), IsBlank);
  return GlobMatches(code, whole ? Trimmed(description) : FirstWord(description));
}

}  // namespace dtm
