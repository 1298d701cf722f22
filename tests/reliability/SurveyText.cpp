/*
 * Makes repeatable test surveys, checks a DTM text byte by byte and compares the contents of a
 * folder at two moments. The layout check reads the header first, because its first two numbers
 * say how many elevations must follow, then walks the values with one running offset and stops at
 * the first fault. The two folder functions work as a pair: take a map before and after a command,
 * then turn both into one message. No state is kept between calls.
 */
#include "SurveyText.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/Numbers.h"

namespace dtm::reliability {

namespace fs = std::filesystem;

// Returns count + 2 points, numbered from 1, since two corners follow the random ones. x is drawn
// before y from one generator, so swapping or adding a draw changes every later point.
std::vector<SurveyPoint> RollingSurvey(int count, double width, double height, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<SurveyPoint> points;
  points.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    double x = std::round(u(random) * width * 1000) / 1000;
    double y = std::round(u(random) * height * 1000) / 1000;
    // Computed from the already rounded x and y, so the elevation belongs to the stored position.
    // It stays within 145 to 155; x = 0, y = 0 would give 152.
    double z = std::round((150 + 3 * std::sin(x / 37) + 2 * std::cos(y / 23)) * 100) / 100;
    points.push_back({i + 1, x, y, z});
  }
  // The corners, so that the extent is the whole rectangle.
  points.push_back({count + 1, 0, 0, 150});
  points.push_back({count + 2, width, height, 151});
  return points;
}

namespace {

// The value of an elevation text ("-12.5", ".5", "12.", "."), or false.
bool ElevationValue(const std::string& t, long double& value) {
  size_t i = t.size() > 0 && t[0] == '-' ? 1 : 0;
  size_t point = t.find('.');
  if (point == std::string::npos || t.find('.', point + 1) != std::string::npos) return false;
  if (t.size() - point - 1 > 2) return false;
  for (size_t k = i; k < t.size(); ++k)
    if (k != point && (t[k] < '0' || t[k] > '9')) return false;
  // Refuses "0.5" and "0.", while ".5" passes because the point stands first.
  if (point > i && t[i] == '0') return false;                // no leading zero
  if (t.size() - point - 1 > 0 && t.back() == '0') return false;  // no trailing zero
  if (i == 1 && t.size() == 2) return false;                 // "-." is not a number
  // Appended piece by piece: GCC 12 at -O3 takes "0" + t.substr(i) for an
  // overlapping copy (a false -Wrestrict).
  std::string number(1, '0');
  // A zero on both sides makes every accepted form readable: "." becomes "0.0" and "-12.5" becomes
  // "012.50", its sign being put back afterwards.
  number.append(t, i).push_back('0');
  value = std::strtold(number.c_str(), nullptr);
  if (i == 1) value = -value;
  return true;
}

}  // namespace

std::string CheckDtmLayout(const std::string& dtm, double low, double high, int64_t* values) {
  // Set before the first return, so a header fault reports 0 values.
  if (values) *values = 0;
  size_t headerEnd = dtm.find("\r\n");
  if (headerEnd == std::string::npos) return "the DTM has no header line ended by CR LF";
  std::string header = dtm.substr(0, headerEnd);
  std::vector<std::string> items;
  std::stringstream split(header);
  for (std::string item; std::getline(split, item, ',');) items.push_back(item);
  if (items.size() != 6) return "the header line " + header + " does not hold six numbers";
  for (const std::string& item : items) {
    if (item.size() < 3 || item.back() != ' ' || (item[0] != ' ' && item[0] != '-'))
      return "the header item \"" + item + "\" is not a printed number";
    if (!AnswerNumber(item)) return "the header item \"" + item + "\" is not a number";
  }
  std::string lower = dtm;
  // The cast matters: tolower is undefined for negative char values other than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("inf") != std::string::npos || lower.find("nan") != std::string::npos)
    return "the DTM holds \"inf\" or \"nan\"";
  double nr = *AnswerNumber(items[0]), nc = *AnswerNumber(items[1]);
  int64_t count = static_cast<int64_t>(nr) * static_cast<int64_t>(nc);
  long double tolerance = 0.01L + 1e-12L * std::max(std::fabs(low), std::fabs(high));
  size_t at = headerEnd + 2;
  for (int64_t k = 1; k <= count; ++k) {
    size_t end = dtm.find_first_of(",\r\n", at);
    if (end == std::string::npos) return "the DTM ends after " + std::to_string(k - 1) + " values";
    std::string text = dtm.substr(at, end - at);
    long double z;
    if (!ElevationValue(text, z)) return "value " + std::to_string(k) + " \"" + text + "\" is not an elevation";
    if (z < low - tolerance || z > high + tolerance)
      return "value " + std::to_string(k) + " \"" + text + "\" lies outside the survey's elevations";
    // Lines break by running count, not by grid row: 3 x 4 nodes give one line of ten values and
    // one of two.
    bool lineEnd = k % 10 == 0 || k == count;
    std::string ending = lineEnd ? "\r\n" : ",";
    if (dtm.compare(end, ending.size(), ending) != 0)
      return "value " + std::to_string(k) + " is not followed by " + (lineEnd ? "CR LF" : "a comma");
    at = end + ending.size();
    // Counted only after the separator matched, so on failure this is the last value accepted in
    // full.
    if (values) *values = k;
  }
  if (at != dtm.size()) return "the DTM goes on behind its " + std::to_string(count) + " values";
  return "";
}

std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  // With an error code, a folder that cannot be opened gives an empty map instead of an exception.
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    std::string name = fs::relative(entry.path(), folder, ec).string();
    if (entry.is_directory(ec)) {
      files[name] = "<folder>";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    if (in) {
      bytes << in.rdbuf();
    } else {
      bytes << "<unreadable>";
    }
    files[name] = bytes.str();
  }
  return files;
}

// Both maps are walked, as each can hold names the other lacks: {a, b} against {changed b, c}
// gives "a is gone, b changed, c appeared". Equal snapshots give an empty text.
std::string Differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
  std::string text;
  auto add = [&](const std::string& what) { text += (text.empty() ? "" : ", ") + what; };
  for (const auto& [name, bytes] : before) {
    auto it = after.find(name);
    if (it == after.end()) {
      add(name + " is gone");
    } else if (it->second != bytes) {
      add(name + " changed");
    }
  }
  for (const auto& [name, bytes] : after)
    if (!before.count(name)) add(name + " appeared");
  return text;
}

}  // namespace dtm::reliability
