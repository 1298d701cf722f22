#include "database/SurveyReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "database/FileSource.h"
#include "platform/Progress.h"
#include "state/ErrnoFailure.h"
#include "state/Failure.h"
#include "state/FieldReader.h"
#include "state/HugePages.h"
#include "state/Parallel.h"

namespace dtm {

namespace {

std::string Points(size_t count) { return std::to_string(count) + (count == 1 ? " point" : " points"); }


struct Slice {
  std::vector<PointRecord> points;  // every group of the slice, terminators included
  bool regular = true;
  size_t end = 0;  // offset in the slice just behind its terminating group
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
      if (!endsLine) {
        slice.regular = false;
        return;
      }
      slice.points.push_back({g.Id, g.X, g.Y, g.Z, 0, 0});
      // Nothing behind a terminator is read: it may hold anything.
      if (g.Id == 0 && !(first && slice.points.size() == 1)) {
        slice.end = reader.Offset();
        return;
      }
    }
  } catch (...) {
    slice.regular = false;
  }
}

}  // namespace

int64_t LinesAfter(std::string_view text, size_t listEnd) {
  int64_t lines = 0;
  bool blank = true;
  for (size_t i = std::min(listEnd, text.size()); i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      if (!blank) ++lines;
      blank = true;
    } else if (c != ' ' && c != '\t') {
      blank = false;
    }
  }
  return lines + (blank ? 0 : 1);
}

void CheckPointCount(size_t count, const std::string& path) {
  if (count > static_cast<size_t>(INT32_MAX - 2))
    throw Failure("the coordinate file " + path + " holds more points than a database can hold");
}

void ReadSurveyFromStart(FieldReader& reader, const std::string& path, std::vector<PointRecord>& points,
                         ProgressGate& progress) {
  PointGroup g;
  for (int64_t counter = 1;; ++counter) {
    if (!reader.ReadGroup(g)) {
      throw Failure("the coordinate file " + path + " ends before its terminating 0,0,0,0 group (" +
                    Points(points.size()) + " read)");
    }
    if (counter > 1 && g.Id == 0) return;
    CheckPointCount(points.size() + 1, path);
    points.push_back({g.Id, g.X, g.Y, g.Z, 0, 0});
    if ((counter & 0xffff) == 0) progress.Step(reader.Offset());
  }
}

std::vector<PointRecord> ReadStreamSurvey(const std::string& path, ProgressGate& progress) {
  FileSource source(path);
  source.SetProgress(progress);
  FieldReader reader(source, path);
  std::vector<PointRecord> points;
  ReadSurveyFromStart(reader, path, points, progress);
  return points;
}

std::optional<std::vector<PointRecord>> ReadRegularSurvey(std::string_view text, const std::string& name,
                                                          int threads, size_t* listEnd) {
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
    // The file's first group is a point whatever its number; a later slice
    // that begins with it (the slices before hold only blank lines) took it
    // for a terminator and read no further, so its points are not all here.
    if (i > 0 && total == 0 && !points.empty() && points.front().Id == 0) return std::nullopt;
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
  if (listEnd) *listEnd = bounds[keep - 1] + slices[keep - 1].end;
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
