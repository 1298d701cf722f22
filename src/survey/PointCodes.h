#pragma once
// The codes of a point table's rows: choosing points by their code, and
// counting the codes a table has.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dtm {

// Whether a code chosen matches the code field `description` of a row: the
// code is the description's first word, as field books write it ("TREE OAK
// 18" is coded TREE); * stands for any characters and ? for any one, and
// letters compare without regard to case. A code holding a blank ("TREE
// OAK*") is matched against the whole description instead.
bool CodeMatches(std::string_view code, std::string_view description);

// The codes of a table's rows counted, for a user to see which codes there
// are and how many rows have each: a code is the code field's first word,
// letters compared without regard to case, spelt as it first appears.
class CodeTally {
 public:
  void Add(std::string_view description);
  // "GND 301, TREE 4, (none) 1": most frequent first, ties in the order
  // the codes first appear, the `shown` first and "and N more"; "none"
  // when no row was counted.
  std::string Text(size_t shown = 12) const;

 private:
  struct Count {
    std::string spelling;
    int64_t rows = 0;
    size_t first = 0;
  };
  std::unordered_map<std::string, Count> counts_;
  std::string key_;
};

}  // namespace dtm
