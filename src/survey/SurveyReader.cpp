#include "survey/SurveyReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/Cores.h"
#include "base/HugePages.h"
#include "survey/FileSource.h"
#include "base/ProgressGate.h"
#include "base/Failure.h"
#include "survey/FieldReader.h"
#include "base/Parallel.h"
#include "base/Paths.h"

namespace dtm {

namespace {

std::string Points(size_t count) { return std::to_string(count) + (count == 1 ? " point" : " points"); }

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool OnlyBlanks(std::string_view rest) {
  return std::all_of(rest.begin(), rest.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// LinesAfter's count over [from, to): lines end at a line feed or a
// carriage return, and count when they hold anything but blanks.
int64_t CountLinesAfter(const SurveyBytes& bytes, uint64_t from, uint64_t to, size_t window) {
  int64_t lines = 0;
  bool blank = true;
  ForEachWindow(bytes, from, to, window, [&](std::string_view text) {
    for (const char c : text) {
      if (c == '\n' || c == '\r') {
        if (!blank) ++lines;
        blank = true;
      } else if (c != ' ' && c != '\t') {
        blank = false;
      }
    }
  });
  return lines + (blank ? 0 : 1);
}

uint64_t CountNewlines(const SurveyBytes& bytes, uint64_t from, uint64_t to, size_t window) {
  uint64_t lines = 0;
  ForEachWindow(bytes, from, to, window,
                [&](std::string_view text) { lines += static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')); });
  return lines;
}

// `offset` moved back over the line ends in front of it: the reader may
// have taken the line end behind the terminating group as well.
uint64_t BackOverLineEnds(const SurveyBytes& bytes, uint64_t offset) {
  char piece[64];
  while (offset > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof piece, offset));
    if (bytes.ReadAt(offset - n, piece, n) < n) break;
    size_t k = n;
    while (k > 0 && (piece[k - 1] == '\n' || piece[k - 1] == '\r')) --k;
    offset -= n - k;
    if (k > 0) break;
  }
  return offset;
}

struct SliceResult {
  size_t count = 0;  // points written, a terminating group included
  bool regular = true;
  bool terminated = false;
  uint64_t end = 0;  // file offset just behind the terminating group
};

// Reads the slice [begin, end) window by window into out[0, room); `first`
// tells whether it begins the file, whose first group is a point whatever
// its number. Stops at its first terminating group.
void ReadSliceInto(const SurveyBytes& bytes, uint64_t begin, uint64_t end, bool first, PointRecord* out,
                   size_t room, const std::string& name, size_t window, const std::atomic<bool>& stop,
                   std::atomic<uint64_t>& bytesRead, ProgressGate* progress, SliceResult& slice) {
  PointGroup g;
  const LinesRead read = ForEachLines(bytes, begin, end, window, stop, bytesRead, progress,
                                      [&](std::string_view text, uint64_t textStart) {
    // The reader skips a byte-order mark at the start of its text; anywhere
    // but the start of the file those bytes are a field that is not a
    // number, which the reading from the start reports.
    if (!(first && textStart == 0) && text.substr(0, 3) == kByteOrderMark) {
      slice.regular = false;
      return false;
    }
    try {
      FieldReader reader(text, name);
      for (;;) {
        const size_t before = reader.Offset();
        if (!reader.ReadGroup(g)) {
          if (!OnlyBlanks(text.substr(std::min(before, text.size())))) {
            slice.regular = false;
            return false;
          }
          return true;
        }
        // One group a line: it began on a line of its own and its last field
        // ended that line (or the text).
        const bool endsLine = reader.Line() == g.line + 1 || reader.Offset() >= text.size();
        if (!endsLine || slice.count == room) {
          slice.regular = false;
          return false;
        }
        out[slice.count++] = {g.Id, g.X, g.Y, g.Z, 0, 0};
        // Nothing behind a terminator is read: it may hold anything.
        if (g.Id == 0 && !(first && slice.count == 1)) {
          slice.terminated = true;
          slice.end = textStart + reader.Offset();
          return false;
        }
      }
    } catch (const Failure&) {
      slice.regular = false;
      return false;
    }
  });
  // A file shorter than when its lines were counted, a line too long to be
  // a survey's or a halt: no points to go by.
  if (read != LinesRead::kDone && read != LinesRead::kStopped) slice.regular = false;
}

// The slice's result is counted apart from the other slices' results, which
// share cache lines with it, and handed over at the end.
void ReadSlice(const SurveyBytes& bytes, uint64_t begin, uint64_t end, bool first, PointRecord* out, size_t room,
               const std::string& name, size_t window, const std::atomic<bool>& stop,
               std::atomic<uint64_t>& bytesRead, ProgressGate* progress, SliceResult& result) {
  SliceResult slice;
  ReadSliceInto(bytes, begin, end, first, out, room, name, window, stop, bytesRead, progress, slice);
  result = slice;
}

}  // namespace

ListEnd ListEndAt(const SurveyBytes& bytes, uint64_t offset) {
  constexpr size_t kWindow = size_t{1} << 20;
  ListEnd end;
  end.offset = std::min(offset, bytes.Size());
  end.linesAfter = CountLinesAfter(bytes, end.offset, bytes.Size(), kWindow);
  // The line is only named when lines follow.
  if (end.linesAfter > 0)
    end.line = static_cast<int64_t>(CountNewlines(bytes, 0, BackOverLineEnds(bytes, end.offset), kWindow)) + 1;
  return end;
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

std::optional<SlicedSurvey> ReadSurveyInSlices(const SurveyBytes& bytes, const std::string& name,
                                               const SliceOptions& options, ProgressGate* progress) {
  const uint64_t size = bytes.Size();
  const size_t window = std::max<size_t>(1, options.window);
  const int threads =
      options.threads > 0 ? options.threads : ThreadBudget();
  if (size == 0) return std::nullopt;

  const std::vector<uint64_t> bounds = LineSlices(bytes, 0, threads, window);
  const size_t slices = bounds.size() - 1;

  // First pass: the lines of every slice, for its room in the block.
  const std::optional<std::vector<LineCounts>> lines = CountSliceLines(bytes, bounds, window);
  if (!lines) return std::nullopt;
  std::vector<size_t> place(slices + 1, 0);
  for (size_t i = 0; i < slices; ++i) place[i + 1] = place[i] + static_cast<size_t>((*lines)[i].solid);
  // More lines than a database has records: the reading from the start
  // says where the points run over, or finds the terminator before.
  if (place[slices] == 0 || place[slices] > static_cast<size_t>(INT32_MAX)) return std::nullopt;

  // Second pass: every slice read straight into its place. The calling
  // thread reads the first slice and reports the bytes of all of them.
  SlicedSurvey survey;
  survey.points = RecordBlock(place[slices]);
  std::vector<SliceResult> results(slices);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> bytesRead{0};
  RunParts(static_cast<int>(slices), [&](int part) {
    const size_t i = static_cast<size_t>(part);
    try {
      ReadSlice(bytes, bounds[i], bounds[i + 1], i == 0, survey.points.data() + place[i], place[i + 1] - place[i],
                name, window, stop, bytesRead, i == 0 ? progress : nullptr, results[i]);
    } catch (...) {
      // A stop asked for, or a file that cannot be read any more: the other
      // slices need not go on.
      stop = true;
      throw;
    }
  });

  // The points up to the first group, from the second on, whose number is 0.
  size_t total = 0;
  size_t keep = slices;  // the slice that holds the terminator
  for (size_t i = 0; i < slices; ++i) {
    const SliceResult& r = results[i];
    if (!r.regular) return std::nullopt;
    // The file's first group is a point whatever its number; a later slice
    // that begins with it (the slices before hold only blank lines) took it
    // for a terminator and read no further, so its points are not all here.
    if (i > 0 && total == 0 && r.count > 0 && survey.points[place[i]].Id == 0) return std::nullopt;
    if (r.terminated) {
      total += r.count - 1;
      keep = i;
      break;
    }
    total += r.count;
  }
  // Slices behind the terminator are never looked at, and whatever they
  // hold cannot matter; only the points before it do.
  if (keep == slices) return std::nullopt;
  // A slice with fewer points than lines (a line holding nothing but a
  // byte-order mark) leaves a gap before the next slice's points.
  size_t filled = 0;
  for (size_t i = 0; i <= keep; ++i) {
    const size_t n = i == keep ? results[i].count - 1 : results[i].count;
    if (place[i] != filled) std::memmove(survey.points.data() + filled, survey.points.data() + place[i], n * sizeof(PointRecord));
    filled += n;
  }
  survey.points.Shrink(total);

  // What lies behind the terminator: the rest of its slice, and the slices
  // after it side by side.
  survey.end.offset = results[keep].end;
  const size_t after = slices - keep - 1;
  std::vector<int64_t> linesAfter(after + 1, 0);
  RunParts(static_cast<int>(after + 1), [&](int part) {
    const size_t i = keep + static_cast<size_t>(part);
    linesAfter[static_cast<size_t>(part)] =
        CountLinesAfter(bytes, part == 0 ? survey.end.offset : bounds[i], bounds[i + 1], window);
  });
  for (const int64_t n : linesAfter) survey.end.linesAfter += n;
  if (survey.end.linesAfter > 0) {
    const uint64_t groupEnd = BackOverLineEnds(bytes, survey.end.offset);
    uint64_t before = 0;
    if (groupEnd >= bounds[keep]) {
      for (size_t i = 0; i < keep; ++i) before += (*lines)[i].newlines;
      before += CountNewlines(bytes, bounds[keep], groupEnd, window);
    } else {
      before = CountNewlines(bytes, 0, groupEnd, window);
    }
    survey.end.line = static_cast<int64_t>(before) + 1;
  }
  return survey;
}

namespace {

// A point numbered 0 ends the list wherever it stands; when lines follow
// it, the user hears how many, and where the list ended (a survey cut to
// its first points without a word is a survey lost).
void NoteLinesLeftUnread(const ListEnd& listEnd, const std::string& path, dtmgrid::Progress& progress) {
  const int64_t after = listEnd.linesAfter, line = listEnd.line;
  if (after == 0) return;
  progress.Notice("the coordinate file " + path + " ends its list at line " + std::to_string(line) +
                  " with a point numbered 0; the " + std::to_string(after) + (after == 1 ? " line" : " lines") +
                  " after it were not read (a point numbered 0 ends the list: renumber that point if the "
                  "survey goes on)");
}

// About how many points a coordinate file holds, from the length of the
// lines of its first 256 KiB, with an eighth more for lines that run
// longer further on: at most one for every 4 bytes (no group is shorter
// than "1,,,") and INT32_MAX.
size_t LikelyPointCount(const SurveyBytes& bytes) {
  const uint64_t size = bytes.Size();
  const uint64_t most = std::min<uint64_t>(size / 4 + 1, INT32_MAX);
  std::vector<char> sample(static_cast<size_t>(std::min<uint64_t>(size, uint64_t{1} << 18)));
  const size_t got = bytes.ReadAt(0, sample.data(), sample.size());
  const uint64_t lines = static_cast<uint64_t>(std::count(sample.data(), sample.data() + got, '\n'));
  if (got == 0 || lines == 0) return static_cast<size_t>(std::min<uint64_t>(size / 40 + 1, most));
  const double estimate = static_cast<double>(size) / static_cast<double>(got) * static_cast<double>(lines);
  return static_cast<size_t>(std::min<double>(estimate * 1.125 + 1024, static_cast<double>(most)));
}

}  // namespace

RecordBlock ReadSurveyFile(const std::string& path, dtmgrid::Progress& reports, const SurveyFileReading& how) {
  // A pipe, a FIFO or a device (standard input among them) can be read only
  // once and may never end: it is read as its text arrives, up to the
  // terminating group. Its size is unknown, and so is the progress's total.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    ProgressGate progress(reports, "Reading " + BaseName(path), 0, 1 << 20);
    std::vector<PointRecord> points = ReadStreamSurvey(path, progress);
    progress.Finish();
    return RecordBlock(std::move(points));
  }
  FileSurveyBytes bytes(path);
  ProgressGate progress(reports, "Reading " + BaseName(path), bytes.Size(), 1 << 20);
  const int cores = ThreadBudget();
  if (bytes.Size() >= how.slicedFrom && (how.slicing.threads > 0 || cores > 1)) {
    if (std::optional<SlicedSurvey> sliced = ReadSurveyInSlices(bytes, path, how.slicing, &progress)) {
      NoteLinesLeftUnread(sliced->end, path, reports);
      progress.Finish();
      return std::move(sliced->points);
    }
  }
  FileSource source(path);
  FieldReader reader(source, path);
  std::vector<PointRecord> points;
  // Room for the points the file's first lines promise saves regrowing a
  // large vector (a copy of every point read so far, and as much memory
  // again touched for the first time); untouched room costs nothing.
  ReserveWithHugePages(points, LikelyPointCount(bytes));
  ReadSurveyFromStart(reader, path, points, progress);
  NoteLinesLeftUnread(ListEndAt(bytes, reader.Offset()), path, reports);
  progress.Finish();
  return RecordBlock(std::move(points));
}

std::optional<std::vector<PointRecord>> ReadRegularSurvey(std::string_view text, const std::string& name,
                                                          int threads, size_t* listEnd) {
  HeldSurveyBytes bytes(text);
  SliceOptions options;
  options.threads = std::max(1, threads);
  std::optional<SlicedSurvey> survey = ReadSurveyInSlices(bytes, name, options);
  if (!survey) return std::nullopt;
  if (listEnd) *listEnd = static_cast<size_t>(survey->end.offset);
  return std::move(survey->points).ToVector();
}

}  // namespace dtm
