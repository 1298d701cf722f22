#include "database/PointTableSlices.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "platform/Progress.h"
#include "state/Failure.h"
#include "state/Parallel.h"
#include "state/Paths.h"
#include "state/SafeFile.h"

namespace dtm {

namespace {

// Below this the slices cost more than they save.
constexpr size_t kSlicedReading = size_t{4} << 20;

// The slices report to nobody: the calling thread reports for them.
class Quiet : public Platform {
 public:
  void ShowMessage(const std::string&) override {}
  std::string InputBox(const std::string&, const std::string&, int32_t, int32_t) override { return {}; }
  void SetLabel(LabelId, const std::string&) override {}
};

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

std::optional<PointList> InSlices(const std::string& text, const std::string& path,
                                  const PointTableOptions& options, int threads) {
  if (options.skipBadRows || !options.keepCodes.empty() || !options.skipCodes.empty()) return std::nullopt;
  if (std::memchr(text.data(), '"', text.size()) != nullptr) return std::nullopt;
  // A first line "sep=;" names the delimiter: left to the reading from the start.
  if (text.rfind("sep=", 0) == 0 || text.rfind("\xEF\xBB\xBFsep=", 0) == 0) return std::nullopt;

  const TablePreview preview = PreviewPointTable(path, options, 20);
  // Without a point number column (or with numberRows) the points are
  // numbered in table order, which each slice would start again at 1.
  if (!preview.problem.empty() || preview.delimiter == 0 || preview.decimalMark == 0 || preview.easting == 0 ||
      preview.northing == 0 || preview.elevation == 0 || preview.id == 0)
    return std::nullopt;
  const std::optional<size_t> first = FirstRow(text, !preview.header.empty());
  if (!first) return std::nullopt;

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

  const std::string_view body = std::string_view(text).substr(*first);
  std::vector<size_t> bounds{0};
  for (int k = 1; k < threads; ++k) {
    size_t at = std::max(body.size() * static_cast<size_t>(k) / static_cast<size_t>(threads), bounds.back());
    const size_t lf = body.find('\n', at);
    if (lf == std::string_view::npos) break;
    if (lf + 1 > bounds.back() && lf + 1 < body.size()) bounds.push_back(lf + 1);
  }
  bounds.push_back(body.size());
  const size_t parts = bounds.size() - 1;
  if (parts < 2) return std::nullopt;

  std::vector<std::optional<PointList>> lists(parts);
  RunParts(static_cast<int>(parts), [&](int part) {
    const size_t i = static_cast<size_t>(part);
    Quiet quiet;
    ProgressGate gate(quiet, "", bounds[i + 1] - bounds[i], ~uint64_t{0} >> 1);
    try {
      lists[i] = ReadPointTable(body.substr(bounds[i], bounds[i + 1] - bounds[i]), path, rows, gate);
    } catch (const Failure&) {
      // Left empty: the reading from the start says what is wrong, and where.
    }
  });
  size_t total = 0;
  for (const auto& list : lists) {
    if (!list || list->renumbered || list->skippedRows > 0) return std::nullopt;
    total += list->points.size();
  }

  // The kind and the report of the whole table are those of its first rows.
  const size_t headEnd = *first + bounds[1];
  Quiet quiet;
  ProgressGate gate(quiet, "", headEnd, ~uint64_t{0} >> 1);
  PointList whole;
  try {
    whole = ReadPointTable(std::string_view(text).substr(0, headEnd), path, options, gate);
  } catch (const Failure&) {
    return std::nullopt;
  }
  // The first slice read with the choices made explicit must be the first
  // rows read as the table reads them.
  if (whole.renumbered || whole.points != lists[0]->points) return std::nullopt;
  whole.points.clear();
  whole.points.reserve(total);
  for (auto& list : lists) {
    whole.points.insert(whole.points.end(), list->points.begin(), list->points.end());
    std::vector<PointRecord>().swap(list->points);
  }
  return whole;
}

}  // namespace

PointList ReadPointTableOnAllCores(const std::string& path, const PointTableOptions& options, Platform& platform,
                                   int threads) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) >= kSlicedReading) {
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (threads > 1) {
      const std::string text = ReadWholeFile(path);
      ProgressGate progress(platform, "Reading " + BaseName(path), text.size(), 1 << 20);
      if (std::optional<PointList> list = InSlices(text, path, options, threads)) {
        progress.Finish();
        return std::move(*list);
      }
    }
  }
  return ReadPointTableFile(path, options, platform);
}

}  // namespace dtm
