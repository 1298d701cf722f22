/*
 * Follows survey points through the database's reordering and writes their residuals as CSV.
 * KeepingSource wraps a reader and, when that reader runs, notes the identities and coordinates in
 * source order. IdentifyResiduals later repeats the build's ordering on those notes to give each
 * residual row its name, code and place, so the wrapped reader must have run first. ResidualsCsv
 * then writes the rows, with empty fields where an identity is unknown.
 */
#include "cli/ResidualsFile.h"

#include <algorithm>
#include <numeric>

#include "cli/ValidationTable.h"
#include "base/Failure.h"
#include "base/Numbers.h"

namespace dtm {

std::string CsvField(const std::string& text) {
  // Text without special characters is returned unchanged; 5" pipe becomes "5"" pipe".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

PointReader KeepingSource(PointReader read, SourcePoints& into) {
  // `into` is captured by reference and must outlive the returned reader. Each run replaces what
  // an earlier one left.
  return [read = std::move(read), &into](dtmgrid::Progress& progress) {
    PointList list = read(progress);
    into.who = list.identities;
    into.at.clear();
    into.at.reserve(list.points.size());
    for (const PointRecord& p : list.points) into.at.emplace_back(p.X, p.Y);
    return list;
  };
}

void IdentifyResiduals(ResidualRows& rows, const SourcePoints& source, const CellGrid& grid) {
  const PointIdentities* who = source.who.get();
  if (!who) return;
  const size_t n = rows.points.size();
  if (source.at.size() != n) throw Failure("the residuals do not match the survey's points");
  std::vector<int32_t> cell(n);
  for (size_t i = 0; i < n; ++i) cell[i] = CellOfPoint(grid, source.at[i].first, source.at[i].second);
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  // Stability matters: source cells 2, 0, 2, 1 give the order 1, 3, 0, 2, with points 0 and 2 of
  // the shared cell still in source order.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return cell[a] < cell[b]; });
  // Coordinates are compared exactly, as they should be the same values, not recomputed ones.
  for (size_t k = 0; k < n; ++k)
    if (rows.points[k].X != source.at[order[k]].first || rows.points[k].Y != source.at[order[k]].second)
      throw Failure("the residuals do not match the survey's points");
  auto each = [&](auto&& of) {
    for (size_t k = 0; k < n; ++k) of(k, order[k]);
  };
  if (who->place.size() == n) {
    rows.inFile.resize(n);
    each([&](size_t k, uint32_t i) { rows.inFile[k] = who->place[i]; });
  }
  if (who->names.size() == n) {
    rows.names.resize(n);
    each([&](size_t k, uint32_t i) { rows.names[k] = who->names[i]; });
  } else if (who->placeName == "point") {
    // A coordinate file names its points by their numbers.
    rows.names.resize(n);
    each([&](size_t k, uint32_t) { rows.names[k] = std::to_string(rows.points[k].Id); });
  }
  if (who->codes.size() == n) {
    rows.codes.resize(n);
    each([&](size_t k, uint32_t i) { rows.codes[k] = who->codes[i]; });
  } else if (who->classes.size() == n) {
    rows.codes.resize(n);
    each([&](size_t k, uint32_t i) { rows.codes[k] = std::to_string(who->classes[i]); });
  }
}

void ResidualsCsv(const ResidualRows& rows, const std::function<void(const std::string&)>& put) {
  std::string text = "point,easting,northing,elevation,estimate,residual,name,code,in_file\n";
  for (size_t i = 0; i < rows.points.size(); ++i) {
    const PointRecord& p = rows.points[i];
    text += std::to_string(p.Id) + "," + ExactText(p.X) + "," + ExactText(p.Y) + "," + ExactText(p.Z) + ",";
    // A point without an estimate gets two empty fields, so later columns keep their places.
    if (rows.estimated[i]) text += ExactText(rows.estimate[i]) + "," + ExactText(rows.estimate[i] - p.Z);
    else text += ",";
    text += "," + (rows.names.empty() ? std::string() : CsvField(rows.names[i]));
    text += "," + (rows.codes.empty() ? std::string() : CsvField(rows.codes[i]));
    text += "," + (rows.inFile.empty() ? std::string() : std::to_string(rows.inFile[i]));
    text += "\n";
    // Tested after a whole row, so no piece splits one.
    if (text.size() >= (1 << 20)) {
      put(text);
      text.clear();
    }
  }
  // Hands over the remainder, or the heading alone when there are no points.
  put(text);
}

}  // namespace dtm
