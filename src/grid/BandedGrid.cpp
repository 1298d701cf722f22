#include "grid/BandedGrid.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "database/CellOrder.h"
#include "database/OutOfCore.h"
#include "database/RecordBlock.h"
#include "grid/GridNode.h"
#include "grid/NeighbourGathering.h"
#include "methods/Methods.h"
#include "base/Failure.h"
#include "base/Parallel.h"

namespace dtm {

namespace {

using Clock = std::chrono::steady_clock;

// Hands a band's values on to a sink of the whole run. The run's sinks
// were begun for the whole grid and are committed after the last band, so
// a band's own Begin(), Prepare() and Commit() are no business of theirs,
// and neither is its Abandon(): a failing band abandons the whole run.
class BandSink : public GridSink {
 public:
  explicit BandSink(GridSink& sink) : sink_(sink) {}
  void Begin(const GridShape&, int64_t, int64_t) override {}
  void Values(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> emptyBlock) override {
    sink_.Values(firstNode, values, emptyBlock);
  }
  bool PreparesOnWorkers() const override { return sink_.PreparesOnWorkers(); }
  void PrepareOnWorker(int64_t firstNode, std::span<const double> values,
                       std::vector<char>& prepared) const override {
    sink_.PrepareOnWorker(firstNode, values, prepared);
  }
  void ValuesPrepared(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> emptyBlock,
                      std::span<const char> prepared) override {
    sink_.ValuesPrepared(firstNode, values, emptyBlock, prepared);
  }
  void Prepare() override {}
  void Commit() override {}
  void Abandon() noexcept override {}

 private:
  GridSink& sink_;
};


// The cell number of body record `i` (from 0), read from the file alone.
// (Not through a mapping of the file: the pages a bisection touches, and
// those the system maps around them, would count as the run's memory.)
int32_t CellOfRecord(const RecordFile& file, uint64_t i) {
  unsigned char bytes[4];
  file.ReadBytes((i + 2) * kRecordSize + 28, bytes, sizeof bytes);
  return detail::GetLE<int32_t>(bytes);
}

// Where each cell row's records begin: starts[R] is the first record whose
// cell lies in cell row R or below it (R from 1; starts[Nr] is the count),
// found by bisection over the file for the rows rowLo..rowHi (the others
// are left at the count), a row range at a time within the records that
// can hold it. Only right for a body in cell order, which the reading of
// the bands then checks.
std::vector<uint64_t> RowStarts(const RecordFile& file, uint64_t count, int32_t nr, int32_t nc, int64_t rowLo,
                                int64_t rowHi) {
  std::vector<uint64_t> starts(static_cast<size_t>(nr) + 1, count);
  const int64_t perRow = int64_t{nc} - 1;
  auto firstCellOf = [&](int64_t row) { return (row - 1) * perRow + 1; };
  struct Range {
    int64_t rowLo, rowHi;
    uint64_t lo, hi;  // its starts lie within [lo, hi]
  };
  std::vector<Range> ranges{{std::max<int64_t>(2, rowLo), std::min<int64_t>(int64_t{nr} - 1, rowHi), 0, count}};
  constexpr uint64_t kWindow = 512;  // records: 18 KiB
  std::vector<unsigned char> window(kWindow * kRecordSize);
  starts[1] = 0;
  while (!ranges.empty()) {
    const Range r = ranges.back();
    ranges.pop_back();
    if (r.rowLo > r.rowHi) continue;
    const int64_t mid = r.rowLo + (r.rowHi - r.rowLo) / 2;
    const int64_t cell = firstCellOf(mid);
    uint64_t lo = r.lo, hi = r.hi;
    while (lo < hi) {
      if (hi - lo <= kWindow) {
        // The last steps within one read of a few pages, not a read a step.
        file.ReadBytes((lo + 2) * kRecordSize, window.data(), static_cast<size_t>(hi - lo) * kRecordSize);
        uint64_t a = 0, b = hi - lo;
        while (a < b) {
          const uint64_t m = a + (b - a) / 2;
          if (detail::GetLE<int32_t>(window.data() + m * kRecordSize + 28) < cell) a = m + 1;
          else b = m;
        }
        lo += a;
        break;
      }
      const uint64_t m = lo + (hi - lo) / 2;
      if (CellOfRecord(file, m) < cell) lo = m + 1;
      else hi = m;
    }
    starts[static_cast<size_t>(mid)] = lo;
    ranges.push_back({r.rowLo, mid - 1, r.lo, lo});
    ranges.push_back({mid + 1, r.rowHi, lo, r.hi});
  }
  return starts;
}

// Records [begin, end) of the body, read and decoded in parts side by side
// straight into their place.
RecordBlock ReadRecords(const RecordFile& file, uint64_t begin, uint64_t end) {
  const size_t n = static_cast<size_t>(end - begin);
  RecordBlock block(n);
  const int parts = ThreadsFor(n, size_t{1} << 16);
  RunParts(parts, [&](int t) {
    constexpr size_t kChunk = size_t{1} << 14;
    MappedBytes room(std::min(kChunk, std::max<size_t>(1, n)) * kRecordSize);
    auto* bytes = reinterpret_cast<unsigned char*>(room.data());
    const size_t stop = PartBegin(n, parts, t + 1);
    for (size_t i = PartBegin(n, parts, t); i < stop;) {
      const size_t m = std::min(kChunk, stop - i);
      file.ReadBytes((begin + i + 2) * kRecordSize, bytes, m * kRecordSize);
      for (size_t k = 0; k < m; ++k) block[i + k] = DecodeRecord(bytes + k * kRecordSize);
      i += m;
    }
  });
  return block;
}

[[noreturn]] void NotInCellOrder(const RecordFile& file, uint64_t record, const std::string& why) {
  throw Failure("the database " + file.Path() + " is not in cell order, which a grid run in bands needs: " + why +
                " (record " + std::to_string(record + 3) + "); grid it whole, with a larger --memory");
}

// A record the opening of a database would refuse: figures that are not
// finite, or a cell that is not that of its own easting and northing.
bool RecordOpens(const PointRecord& r, const CellGrid& grid) {
  if (!std::isfinite(r.X) || !std::isfinite(r.Y) || !std::isfinite(r.Z)) return false;
  try {
    return CellOfPoint(grid, r.X, r.Y) == r.Cell;
  } catch (const Failure&) {
    return false;
  }
}

}  // namespace

namespace {

// The cell rows the node rows a .. b read: a - h to b + h - 1 (h half the
// block), as far as the grid has them.
std::pair<int64_t, int64_t> CellRowsRead(int32_t a, int32_t b, int32_t nr, int32_t block) {
  const int32_t half = block / 2;
  return {std::max<int64_t>(1, int64_t{a} - half), std::min<int64_t>(int64_t{nr} - 1, int64_t{b} + half - 1)};
}

}  // namespace

RecordRange BandRecordRange(const RecordFile& file, const DatabaseHeader& header, int32_t firstRow, int32_t lastRow,
                            int32_t block) {
  if (header.Nr < 2 || header.Nc < 2 || header.PointCount < 0 || firstRow < 1 || firstRow > lastRow ||
      lastRow > header.Nr)
    throw Failure("rows " + std::to_string(firstRow) + " to " + std::to_string(lastRow) + " are not rows of the grid of " +
                  file.Path());
  RequireBlockSize(block);
  const auto [readLo, readHi] = CellRowsRead(firstRow, lastRow, header.Nr, block);
  // The very call RunBandedGrid makes, so that the bisection takes the
  // same steps and finds the same records.
  const std::vector<uint64_t> starts =
      RowStarts(file, static_cast<uint64_t>(header.PointCount), header.Nr, header.Nc, readLo, readHi + 1);
  const uint64_t from = starts[static_cast<size_t>(readLo)];
  return {from, starts[static_cast<size_t>(readHi) + 1] - from};
}

std::vector<int64_t> CellRowPoints(const RecordFile& file, const DatabaseHeader& header) {
  if (header.Nr < 2 || header.Nc < 2 || header.PointCount < 0)
    throw Failure("the database " + file.Path() + " has no grid to cut into rows");
  const uint64_t count = static_cast<uint64_t>(header.PointCount);
  const std::vector<uint64_t> starts = RowStarts(file, count, header.Nr, header.Nc, 1, header.Nr);
  std::vector<int64_t> points(static_cast<size_t>(header.Nr) - 1);
  for (size_t r = 1; r < starts.size() - 1; ++r) points[r - 1] = static_cast<int64_t>(starts[r + 1] - starts[r]);
  return points;
}

GridFigures RunBandedGrid(const BandedGridRequest& request, std::span<GridSink* const> sinks,
                          const GridProgress& progress, BandedRun* run) {
  for (GridSink* sink : sinks)
    if (!sink) throw Failure("a grid run was given no output where it expected one");
  SinkSet outputs(sinks);  // begun once, committed together, abandoned together
  const GridShape& grid = request.grid;
  if (grid.Nr < 2 || grid.Nc < 2) throw Failure("the grid needs at least 2 rows and 2 columns");
  if (grid.NodeCount != int64_t{grid.Nr} * grid.Nc)
    throw Failure("the grid's node count " + std::to_string(grid.NodeCount) + " is not its rows times its columns");
  if (request.header.Nr != grid.Nr || request.header.Nc != grid.Nc)
    throw Failure("the database " + request.file.Path() + " is not the grid of the run");
  RequireBlockSize(request.method.block);
  // A band's points alone make another triangulation than the whole
  // survey's, whatever the halo: such a method is refused here.
  if (NeighbourhoodOf(request.method).wholeSurvey)
    throw Failure("the method " + std::string(MethodName(request.method.kind)) +
                  " triangulates the whole survey at once and cannot run in bands; give it the memory to hold the "
                  "database (--memory), or grid the bands with --method idw");
  if (request.header.PointCount < 0) throw Failure("the database " + request.file.Path() + " holds no points");
  const uint64_t count = static_cast<uint64_t>(request.header.PointCount);
  const int32_t nr = grid.Nr, nc = grid.Nc;
  const int64_t cellCount = (int64_t{nr} - 1) * (int64_t{nc} - 1);

  const bool someRows = request.firstRow != 0 || request.lastRow != 0;
  const int32_t firstRow = someRows ? request.firstRow : 1, lastRow = someRows ? request.lastRow : nr;
  if (firstRow < 1 || firstRow > lastRow || lastRow > nr)
    throw Failure("rows " + std::to_string(firstRow) + " to " + std::to_string(lastRow) + " are not rows of the grid");
  // The records the nodes rows a .. b see: those of cell rows a - h to
  // b + h - 1, as far as the grid has them.
  auto cellRows = [&](int32_t a, int32_t b) { return CellRowsRead(a, b, nr, request.method.block); };
  const auto [readLo, readHi] = cellRows(firstRow, lastRow);
  const std::vector<uint64_t> starts = RowStarts(request.file, count, nr, nc, readLo, readHi + 1);
  const CellGrid cells{request.header.Xmin, request.header.Ymax, grid.Dx, grid.Dy, nr, nc,
                       static_cast<int32_t>(cellCount)};
  auto recordsOf = [&](int32_t a, int32_t b) {
    const auto [lo, hi] = cellRows(a, b);
    return std::pair<uint64_t, uint64_t>{starts[static_cast<size_t>(lo)], starts[static_cast<size_t>(hi + 1)]};
  };
  const uint64_t mostRecords = request.memoryBudget == 0 ? count : BandRecords(request.memoryBudget);

  GridFigures figures;
  figures.block = request.method.block;
  BandedRun banded;
  std::set<std::string> noticed;
  GridProgress bandProgress;
  uint64_t before = 0;
  const uint64_t total = static_cast<uint64_t>((int64_t{lastRow} - firstRow + 1) * nc);
  if (progress.progress) {
    bandProgress.progress = [&](uint64_t done, uint64_t) { return progress.progress(before + done, total); };
  }
  bandProgress.notice = [&](const std::string& text) {
    // Each band's run would say it again.
    if (progress.notice && noticed.insert(text).second) progress.notice(text);
  };
  std::vector<BandSink> forwarders;
  forwarders.reserve(sinks.size());
  for (GridSink* sink : sinks) forwarders.emplace_back(*sink);
  std::vector<GridSink*> bandSinks;
  for (BandSink& f : forwarders) bandSinks.push_back(&f);

  outputs.Begin(grid, (int64_t{firstRow} - 1) * nc + 1, int64_t{lastRow} * nc);
  // Records [from, checkedTo) are known to be in order; from is where the
  // first band's records begin.
  const uint64_t from = starts[static_cast<size_t>(readLo)];
  uint64_t checkedTo = from;
  int32_t lastCell = 0;       // the cell of record checkedTo - 1
  banded.firstCellRow = static_cast<int32_t>(readLo);
  banded.lastCellRow = static_cast<int32_t>(readHi);
  banded.records = {from, starts[static_cast<size_t>(readHi) + 1] - from};
  for (int32_t first = firstRow; first <= lastRow;) {
    int32_t last = first;
    if (request.rowsPerBand > 0) {
      last = static_cast<int32_t>(std::min<int64_t>(lastRow, int64_t{first} + request.rowsPerBand - 1));
    } else {
      while (last < lastRow) {
        const auto [lo, hi] = recordsOf(first, last + 1);
        if (hi - lo > mostRecords) break;
        ++last;
      }
    }
    const auto [lo, hi] = recordsOf(first, last);
    const auto [rowLo, rowHi] = cellRows(first, last);
    // The bands' records must join up into the whole body, in cell order:
    // each band's in order and within its rows, and each band starting
    // within what the bands before read, or right behind it with a cell
    // no lower than the last one there.
    if (lo > checkedTo) NotInCellOrder(request.file, checkedTo, "its cell rows are not where their cells say");
    RecordBlock block = ReadRecords(request.file, lo, hi);
    const int64_t firstCell = (rowLo - 1) * (int64_t{nc} - 1) + 1, lastCellOfRows = rowHi * (int64_t{nc} - 1);
    for (size_t i = 0; i < block.size(); ++i) {
      const int32_t cell = block[i].Cell;
      if (cell < 1 || cell > cellCount) NotInCellOrder(request.file, lo + i, "a cell number outside the grid");
      if (cell < firstCell || cell > lastCellOfRows)
        NotInCellOrder(request.file, lo + i, "a record away from the records of its cell row");
      const bool after = i > 0 ? cell < block[i - 1].Cell : lo == checkedTo && lo > from && cell < lastCell;
      if (after) NotInCellOrder(request.file, lo + i, "a cell number lower than the one before it");
      if (request.checkRecords && lo + i >= checkedTo) {
        if (!RecordOpens(block[i], cells))
          throw Failure("the database " + request.file.Path() + " is damaged: record " + std::to_string(lo + i + 3) +
                        " is not a point of its cell");
      }
      banded.lowest = std::min(banded.lowest, block[i].Z);
      banded.highest = std::max(banded.highest, block[i].Z);
    }
    if (hi > checkedTo) {
      checkedTo = hi;
      lastCell = block[block.size() - 1].Cell;
    }
    banded.largestBand = std::max<uint64_t>(banded.largestBand, block.size());
    banded.recordsRead += block.size();
    ++banded.bands;

    const PointDatabase database(RecordFile{}, request.header, std::move(block));
    const GridFigures band = RunGrid({database, grid, request.method, request.threads, first, last},
                                     bandSinks, bandProgress);
    if (band.nodes > 0) {
      // The range over all bands as one run takes it: from its first value,
      // widened only by values strictly beyond.
      if (figures.nodes == 0) {
        figures.lowest = band.lowest;
        figures.highest = band.highest;
      }
      if (band.lowest < figures.lowest) figures.lowest = band.lowest;
      if (band.highest > figures.highest) figures.highest = band.highest;
    }
    figures.nodes += band.nodes;
    figures.emptyBlocks += band.emptyBlocks;
    figures.pointsOnNode += band.pointsOnNode;
    figures.threads = std::max(figures.threads, band.threads);
    figures.computeSeconds += band.computeSeconds + band.commitSeconds;
    before += static_cast<uint64_t>(band.nodes);
    first = last + 1;
  }
  if (lastRow == nr && checkedTo < count) NotInCellOrder(request.file, checkedTo, "records no cell row holds");
  if (run) *run = banded;
  const Clock::time_point committing = Clock::now();
  outputs.Commit();
  figures.commitSeconds = std::chrono::duration<double>(Clock::now() - committing).count();
  return figures;
}

}  // namespace dtm
