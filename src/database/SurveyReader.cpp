#include "database/SurveyReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "state/Failure.h"
#include "state/FieldReader.h"
#include "state/HugePages.h"
#include "state/Parallel.h"

namespace dtm {

namespace {

struct Slice {
  std::vector<PointRecord> points;  // every group of the slice, terminators included
  bool regular = true;
};

bool OnlyBlanks(std::string_view rest) {
  return std::all_of(rest.begin(), rest.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// Reads a slice up to its first terminating group; `first` tells whether
// the slice begins the file, whose first group is a point whatever its number.
void ReadSlice(std::string_view text, const std::string& name, bool first, Slice& slice) {
  // The reader skips a byte-order mark at the start of its text; in the
  // middle of the file those bytes are a field that is not a number, so a
  // slice that begins with them is left to the reading from the start.
  if (!first && text.substr(0, 3) == "\xEF\xBB\xBF") {
    slice.regular = false;
    return;
  }
  try {
    FieldReader reader(text, name);
    PointGroup g;
    // A regular slice has a point a line at most: room for as many as it
    // has lines, so the vector never grows (and copies) on the way.
    ReserveWithHugePages(slice.points, static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    for (;;) {
      size_t before = reader.Offset();
      if (!reader.ReadGroup(g)) {
        slice.regular = OnlyBlanks(text.substr(std::min(before, text.size())));
        return;
      }
      // One group a line: it began on a line of its own and its last field
      // ended that line (or the text).
      bool endsLine = reader.Line() == g.line + 1 || reader.Offset() >= text.size();
      if (!endsLine || reader.NonNumericFields() > 0 || !std::isfinite(g.X) || !std::isfinite(g.Y) ||
          !std::isfinite(g.Z)) {
        slice.regular = false;
        return;
      }
      slice.points.push_back({g.Id, g.X, g.Y, g.Z, 0, 0});
      // Nothing behind a terminator is read: it may hold anything.
      if (g.Id == 0 && !(first && slice.points.size() == 1)) return;
    }
  } catch (...) {
    slice.regular = false;
  }
}

}  // namespace

std::optional<std::vector<PointRecord>> ReadRegularSurvey(std::string_view text, const std::string& name,
                                                          int threads) {
  threads = std::max(1, threads);
  // Slices end after a line feed, so no line, and no CR LF, is cut.
  std::vector<size_t> bounds{0};
  for (int k = 1; k < threads; ++k) {
    size_t at = text.size() * static_cast<size_t>(k) / static_cast<size_t>(threads);
    at = std::max(at, bounds.back());
    const void* lf = at < text.size() ? std::memchr(text.data() + at, '\n', text.size() - at) : nullptr;
    if (!lf) break;
    size_t next = static_cast<size_t>(static_cast<const char*>(lf) - text.data()) + 1;
    if (next > bounds.back() && next < text.size()) bounds.push_back(next);
  }
  bounds.push_back(text.size());

  std::vector<Slice> slices(bounds.size() - 1);
  RunParts(static_cast<int>(slices.size()), [&](int part) {
    const size_t i = static_cast<size_t>(part);
    ReadSlice(text.substr(bounds[i], bounds[i + 1] - bounds[i]), name, i == 0, slices[i]);
  });

  // The points up to the first group, from the second on, whose number is 0.
  size_t total = 0;
  bool terminated = false;
  size_t keep = 0;  // slices that hold points before the terminator
  size_t lastCount = 0;
  for (size_t i = 0; i < slices.size() && !terminated; ++i) {
    if (!slices[i].regular) return std::nullopt;
    const auto& points = slices[i].points;
    size_t j = 0;
    for (; j < points.size(); ++j) {
      if (points[j].Id == 0 && total + j > 0) {
        terminated = true;
        break;
      }
    }
    total += j;
    keep = i + 1;
    lastCount = j;
  }
  // Slices behind the terminator are never read, and whatever they hold
  // cannot matter; only the points before it do.
  if (!terminated) return std::nullopt;
  std::vector<PointRecord> body;
  ReserveWithHugePages(body, total);
  for (size_t i = 0; i < keep; ++i) {
    auto& points = slices[i].points;
    size_t n = i + 1 == keep ? lastCount : points.size();
    body.insert(body.end(), points.begin(), points.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<PointRecord>().swap(points);
  }
  return body;
}

}  // namespace dtm
