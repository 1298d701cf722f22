/*
 * Chooses a row in three passes whose order matters, since each pass needs a figure the one before
 * it settled. The first fixes the best estimated share, the second uses it to drop rows and finds
 * the smallest share of empty nodes among those kept, and the third compares RMSE only between
 * rows that match that share. A row that drops out gets its reason as text on the spot.
 */
#include "grid/Recommendation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace dtm {

namespace {

// part / whole < otherPart / otherWhole, exactly (the counts fit in 63 bits).
bool ShareBelow(int64_t part, int64_t whole, int64_t otherPart, int64_t otherWhole) {
  // Cross-multiplying avoids rounding: 1/3 < 2/5 becomes 5 < 6. The products need 128 bits, as two
  // large counts can overflow 64.
  return static_cast<__int128>(part) * otherWhole < static_cast<__int128>(otherPart) * whole;
}

double Share(int64_t part, int64_t whole) { return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0; }

std::string Named(const std::string& name) { return name.empty() ? std::string("the best row") : name; }

}  // namespace

std::string PercentText(int64_t part, int64_t whole) {
  if (whole <= 0 || part <= 0) return "0";
  if (part >= whole) return "100";
  double percent = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
  // The clamp follows the rounding: 1 of 5000 is 0.02, rounds to 0.0 and is raised to 0.1.
  percent = std::clamp(std::floor(percent * 10 + 0.5) / 10, 0.1, 99.9);
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", percent);
  return text;
}

Recommendation Recommend(std::span<const RowCoverage> rows, std::span<const std::string> names) {
  Recommendation out;
  out.passedOver.assign(rows.size(), {});
  // `names` may be shorter than `rows`; a missing name falls back to the wording in Named.
  auto name = [&](size_t r) { return r < names.size() ? names[r] : std::string(); };
  // The row estimating the largest share of its points.
  size_t most = SIZE_MAX;
  for (size_t r = 0; r < rows.size(); ++r)
    if (rows[r].estimated > 0 &&
        (most == SIZE_MAX || ShareBelow(rows[most].estimated, rows[most].points, rows[r].estimated, rows[r].points)))
      most = r;
  if (most == SIZE_MAX) {
    for (size_t r = 0; r < rows.size(); ++r) out.passedOver[r] = "estimates no point";
    return out;
  }
  // Row `most` always meets this bar itself, so the loop below is sure to set fewestEmpty.
  const double needed = kNearlyAllEstimated * Share(rows[most].estimated, rows[most].points);
  std::vector<uint8_t> nearlyAll(rows.size(), 0);
  size_t fewestEmpty = SIZE_MAX;
  for (size_t r = 0; r < rows.size(); ++r) {
    const RowCoverage& row = rows[r];
    if (row.estimated == 0) {
      out.passedOver[r] = "estimates no point";
      continue;
    }
    if (Share(row.estimated, row.points) < needed) {
      out.passedOver[r] = "estimates " + std::to_string(row.estimated) + " of " + std::to_string(row.points) +
                          " points (" + PercentText(row.estimated, row.points) + " %), fewer than " +
                          std::to_string(static_cast<int>(kNearlyAllEstimated * 100)) + " % of the " +
                          PercentText(rows[most].estimated, rows[most].points) + " % " + Named(name(most)) +
                          " estimates";
      continue;
    }
    nearlyAll[r] = 1;
    if (fewestEmpty == SIZE_MAX ||
        ShareBelow(row.emptyNodes, row.nodes, rows[fewestEmpty].emptyNodes, rows[fewestEmpty].nodes))
      fewestEmpty = r;
  }
  const RowCoverage& least = rows[fewestEmpty];
  for (size_t r = 0; r < rows.size(); ++r) {
    if (!nearlyAll[r]) continue;
    const RowCoverage& row = rows[r];
    // Equal shares both stay, such as 2 of 10 and 20 of 100.
    if (ShareBelow(least.emptyNodes, least.nodes, row.emptyNodes, row.nodes)) {
      out.passedOver[r] = "leaves " + std::to_string(row.emptyNodes) + " of " + std::to_string(row.nodes) +
                          " nodes empty (" + PercentText(row.emptyNodes, row.nodes) + " %), more than the " +
                          PercentText(least.emptyNodes, least.nodes) + " % of " + Named(name(fewestEmpty));
      continue;
    }
    // Strictly less, so the earlier row keeps a tie.
    if (out.row == SIZE_MAX || row.rmse < rows[out.row].rmse) out.row = r;
  }
  return out;
}

}  // namespace dtm
