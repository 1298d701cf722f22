/*
 * Strings survey points into breaklines in one pass, in the order given. A point that matches a
 * wanted code joins the line open for its upper-cased first word, and its second word decides
 * whether that line is cut before or after it. Finished lines keep the index of their first point,
 * and a last sort by it orders the result.
 */
#include "methods/tin/CodedBreaklines.h"

#include <algorithm>
#include <map>

#include "base/Failure.h"
#include "survey/PointCodes.h"
#include "survey/TableText.h"

namespace dtm {

using table::Quoted;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The description's words, blanks between them.
std::vector<std::string> Words(const std::string& description) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < description.size()) {
    while (at < description.size() && IsBlank(description[at])) ++at;
    size_t end = at;
    while (end < description.size() && !IsBlank(description[end])) ++end;
    if (end > at) words.push_back(description.substr(at, end - at));
    at = end;
  }
  return words;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

std::vector<Breakline> BreaklinesFromCodes(std::span<const PointRecord> points,
                                           std::span<const std::string> descriptions,
                                           std::span<const std::string> codes, const std::string& survey,
                                           const std::function<std::string(size_t)>& where) {
  if (descriptions.size() != points.size())
    throw Failure("--breakline-codes needs each point's code, and " + survey +
                  " keeps none: give a point table with a code column or a GIS layer with a code field");
  struct Open {
    std::string code;  // as the first point spells it
    Breakline line;
    size_t first = 0;  // the point that starts it
    bool ended = false;
  };
  // One line being strung per code, in the order the codes first appear;
  // the finished lines in the order they were started.
  std::map<std::string, Open> open;
  std::vector<std::pair<size_t, Breakline>> done;
  std::vector<bool> matched(codes.size(), false);
  // An empty line means none is open, so a second call does nothing. The reset after the move
  // restores that state for the next line.
  auto finish = [&](Open& o) {
    if (o.line.vertices.empty()) return;
    if (o.line.vertices.size() < 2)
      throw Failure("the breakline of the code " + Quoted(o.code) + " that starts at " + where(o.first) +
                    " of " + survey + " has one point: a breakline needs two or more (see ST and END in the "
                    "--breakline-codes help)");
    done.emplace_back(o.first, std::move(o.line));
    o.line = {};
  };
  for (size_t i = 0; i < points.size(); ++i) {
    bool any = false;
    // No stop at the first match: with T* and TOP given, a TOP point must mark both, or the check
    // at the end would refuse one of them.
    for (size_t c = 0; c < codes.size(); ++c)
      if (CodeMatches(codes[c], descriptions[i])) any = matched[c] = true;
    if (!any) continue;
    const std::vector<std::string> words = Words(descriptions[i]);
    if (words.empty()) continue;
    const std::string code = Upper(words[0]);
    const std::string mark = words.size() > 1 ? Upper(words[1]) : std::string();
    Open& o = open[code];
    // END only sets a flag; the code's next point closes the line. After TOP ST, TOP, TOP END, a
    // further TOP finishes the three-point line and starts a new one.
    if (mark == "ST" || o.ended) {
      finish(o);
      o.ended = false;
    }
    if (o.line.vertices.empty()) {
      o.first = i;
      o.code = words[0];
      // Tells PlacesOf that these vertices are already among the points; added again, they would
      // count twice at their place.
      o.line.ofPoints = true;
      o.line.name = words[0] + " from " + where(i) + " of " + survey;
    }
    o.line.vertices.push_back({points[i].X, points[i].Y, points[i].Z});
    if (mark == "END") o.ended = true;
  }
  for (auto& [code, o] : open) finish(o);
  for (size_t c = 0; c < codes.size(); ++c)
    if (!matched[c])
      throw Failure("the breakline code " + Quoted(codes[c]) + " matches no point of " + survey +
                    "; check it against the survey's codes");
  // A point joins one line at most, so the start indices differ and leave no ties to the sort.
  std::sort(done.begin(), done.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Breakline> result;
  result.reserve(done.size());
  for (auto& [first, line] : done) result.push_back(std::move(line));
  return result;
}

}  // namespace dtm
