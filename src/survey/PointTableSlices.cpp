#include "survey/PointTableSlices.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/Cores.h"
#include "survey/TextSlices.h"
#include "base/ProgressGate.h"
#include "base/Failure.h"
#include "base/Parallel.h"
#include "base/Paths.h"

namespace dtm {

namespace {

// The first rows are looked for in this much of the table's start.
constexpr size_t kHeadBytes = size_t{1} << 20;

// The slices report to nobody: the calling thread reports for them.
using Quiet = dtmgrid::Progress;

// Where the rows begin: behind a byte-order mark and the header line (the
// first line holding anything but blanks), when the table has one.
std::optional<size_t> FirstRow(std::string_view text, bool header) {
  size_t at = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  if (!header) return at;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) return at;
  }
  return std::nullopt;
}

// A window of rows starts the reader afresh, which takes a byte-order mark
// or a "sep=" line at its start for the start of a table; inside a table
// they are rows that cannot be read, which the reading from the start
// reports.
bool StartsLikeATable(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return true;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find_first_of("\r\n", at), text.size());
    const std::string_view line = text.substr(at, end - at);
    const size_t solid = line.find_first_not_of(" \t");
    if (solid != std::string_view::npos) {
      const std::string_view start = line.substr(solid, 4);
      return start.size() == 4 && (start[0] == 's' || start[0] == 'S') && (start[1] == 'e' || start[1] == 'E') &&
             (start[2] == 'p' || start[2] == 'P') && start[3] == '=';
    }
    at = end + 1;
  }
  return false;
}

// Lines of blanks and delimiters only: no row the table would take, and
// a window of nothing else would be a table without points.
bool OnlyEmptyRows(std::string_view text, char delimiter) {
  return std::all_of(text.begin(), text.end(),
                     [&](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == delimiter; });
}

// A vector of `count` records whose pages the threads bring in side by side
// before it is filled with zeros on the calling thread, which then only
// writes memory that is there.
void SizeForFilling(std::vector<PointRecord>& points, size_t count) {
  points.reserve(count);
#ifdef MADV_POPULATE_WRITE
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t bytes = count * sizeof(PointRecord);
  const auto begin = reinterpret_cast<uintptr_t>(points.data());
  const uintptr_t first = (begin + page - 1) / page * page, last = (begin + bytes) / page * page;
  if (last > first) {
    const size_t pages = (last - first) / page;
    const int parts = ThreadsFor(pages, 4096);
    RunParts(parts, [&](int t) {
      const size_t from = PartBegin(pages, parts, t), to = PartBegin(pages, parts, t + 1);
      if (to > from) ::madvise(reinterpret_cast<void*>(first + from * page), (to - from) * page, MADV_POPULATE_WRITE);
    });
  }
#endif
  points.resize(count);
}

struct SliceResult {
  size_t count = 0;
  bool regular = true;
};

}  // namespace

std::optional<PointList> ReadPointTableSlices(const SurveyBytes& bytes, const std::string& path,
                                              const PointTableOptions& options, int threads, size_t window,
                                              ProgressGate& progress) {
  window = std::max<size_t>(1, window);
  if (options.skipBadRows || !options.keepCodes.empty() || !options.skipCodes.empty() || options.keepIdentities)
    return std::nullopt;
  std::string head(static_cast<size_t>(std::min<uint64_t>(bytes.Size(), kHeadBytes)), '\0');
  head.resize(bytes.ReadAt(0, head.data(), head.size()));
  // A first line "sep=;" names the delimiter: left to the reading from the start.
  if (head.rfind("sep=", 0) == 0 || head.rfind("\xEF\xBB\xBFsep=", 0) == 0) return std::nullopt;

  const TablePreview preview = PreviewPointTable(path, options, 20);
  // Without a point number column (or with numberRows) the points are
  // numbered in table order, which each slice would start again at 1.
  if (!preview.problem.empty() || preview.delimiter == 0 || preview.decimalMark == 0 || preview.easting == 0 ||
      preview.northing == 0 || preview.elevation == 0 || preview.id == 0)
    return std::nullopt;
  const std::optional<size_t> first = FirstRow(head, !preview.header.empty());
  if (!first || std::memchr(head.data(), '"', *first) != nullptr) return std::nullopt;
  std::string().swap(head);

  // Every row is read alike from here: the choices of the first rows, made
  // explicit.
  PointTableOptions rows;
  rows.delimiter = preview.delimiter;
  rows.decimalMark = preview.decimalMark;
  rows.header = TableHeader::Absent;
  rows.easting = ColumnRef{preview.easting, {}};
  rows.northing = ColumnRef{preview.northing, {}};
  rows.elevation = ColumnRef{preview.elevation, {}};
  if (preview.id > 0) rows.id = ColumnRef{preview.id, {}};
  if (preview.code > 0) rows.code = ColumnRef{preview.code, {}};

  // First pass: the lines of every slice (each row stands on a line of its
  // own), for its room among the points; a quote anywhere declines.
  const std::vector<uint64_t> bounds = LineSlices(bytes, *first, threads, window);
  const size_t slices = bounds.size() - 1;
  if (slices < 2) return std::nullopt;
  const std::optional<std::vector<LineCounts>> lines = CountSliceLines(bytes, bounds, window, true);
  if (!lines) return std::nullopt;
  std::vector<size_t> place(slices + 1, 0);
  for (size_t i = 0; i < slices; ++i) {
    if ((*lines)[i].quotes) return std::nullopt;
    place[i + 1] = place[i] + static_cast<size_t>((*lines)[i].solid);
  }
  if (place[slices] == 0) return std::nullopt;

  // Second pass: the slices read side by side, straight into their place.
  // The kind and the report of the whole table are those of its first rows:
  // the first window is read with the header as the table reads it, and
  // must give the points the choices made explicit give.
  std::vector<PointRecord> points;
  SizeForFilling(points, place[slices]);
  PointRecord* const base = points.data();
  std::optional<PointList> start;  // the first rows as the table reads them
  std::vector<SliceResult> results(slices);
  std::atomic<bool> halt{false};
  std::atomic<uint64_t> bytesRead{0};
  RunParts(static_cast<int>(slices), [&](int part) {
    const size_t i = static_cast<size_t>(part);
    SliceResult slice;
    PointRecord* const out = base + place[i];
    const size_t room = place[i + 1] - place[i];
    Quiet quiet;
    auto decline = [&] {
      slice.regular = false;
      return false;
    };
    try {
      const LinesRead read = ForEachLines(
          bytes, bounds[i], bounds[i + 1], window, halt, bytesRead, i == 0 ? &progress : nullptr,
          [&](std::string_view text, uint64_t offset) {
            // Rows of delimiters only are counted and reported by the
            // reading from the start; blank lines are passed over here.
            if (OnlyEmptyRows(text, rows.delimiter))
              return rows.delimiter == ' ' || text.find(rows.delimiter) == std::string_view::npos ? true : decline();
            // The first rows of the table, behind its header and any blank
            // lines that follow it.
            const bool tableStart = i == 0 && !start;
            if (!tableStart && StartsLikeATable(text)) return decline();
            ProgressGate gate(quiet, "", text.size(), ~uint64_t{0} >> 1);
            const PointList list = ReadPointTable(text, path, rows, gate);
            if (list.renumbered || list.skippedRows > 0 || list.emptyRows > 0 || list.points.size() > room - slice.count)
              return decline();
            if (tableStart) {
              std::string table(static_cast<size_t>(offset), '\0');
              if (bytes.ReadAt(0, table.data(), table.size()) < table.size()) return decline();
              table += text;
              ProgressGate headGate(quiet, "", table.size(), ~uint64_t{0} >> 1);
              start = ReadPointTable(table, path, options, headGate);
              if (start->renumbered || start->points != list.points) return decline();
            }
            std::copy(list.points.begin(), list.points.end(), out + slice.count);
            slice.count += list.points.size();
            return true;
          });
      if (read != LinesRead::kDone) slice.regular = false;
    } catch (const Cancelled&) {
      halt = true;
      throw;
    } catch (const Failure&) {
      // Left to the reading from the start, which says what is wrong, and
      // where.
      slice.regular = false;
    }
    if (!slice.regular) halt = true;
    results[i] = slice;
  });
  if (!start) return std::nullopt;
  // A slice with fewer points than lines (rows of blanks and delimiters
  // only) leaves a gap before the next slice's points.
  size_t filled = 0;
  for (size_t i = 0; i < slices; ++i) {
    if (!results[i].regular) return std::nullopt;
    if (place[i] != filled) std::memmove(base + filled, base + place[i], results[i].count * sizeof(PointRecord));
    filled += results[i].count;
  }
  points.resize(filled);
  start->points = std::move(points);
  return start;
}

PointList ReadPointTableInSlices(const std::string& path, const PointTableOptions& options, dtmgrid::Progress& reports,
                                 const TableSlicing& how) {
  struct stat st {};
  const int cores = ThreadBudget();
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) >= how.slicedFrom &&
      (how.threads > 0 || cores > 1)) {
    const FileSurveyBytes bytes(path);
    ProgressGate progress(reports, "Reading " + BaseName(path), bytes.Size(), 1 << 20);
    if (std::optional<PointList> list =
            ReadPointTableSlices(bytes, path, options, how.threads > 0 ? how.threads : cores, how.window, progress)) {
      progress.Finish();
      return std::move(*list);
    }
  }
  return ReadPointTableFile(path, options, reports);
}

PointList ReadPointTableOnAllCores(const std::string& path, const PointTableOptions& options, dtmgrid::Progress& progress,
                                   int threads) {
  if (threads <= 0) threads = ThreadBudget();
  if (threads == 1) return ReadPointTableFile(path, options, progress);
  TableSlicing how;
  how.threads = threads;
  return ReadPointTableInSlices(path, options, progress, how);
}

}  // namespace dtm
