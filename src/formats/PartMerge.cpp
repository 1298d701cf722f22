#include "formats/PartMerge.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

#include "base/Cores.h"
#include "database/PointDatabase.h"
#include "database/RecordDigest.h"
#include "grid/BandedGrid.h"
#include "grid/ExponentList.h"
#include "base/Numbers.h"
#include "base/Parallel.h"
#include "base/Printable.h"

namespace dtm {

// --- Putting parts together ---------------------------------------------

namespace {

constexpr size_t kReadNodes = size_t{1} << 16;

// A double in a message: as short as it reads, all 17 digits where two
// differ beyond the 15 a number text shows.
std::string FigureText(double value, double other) {
  if (ShownNumber(value) != ShownNumber(other)) return ShownNumber(value);
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// What differs between two parts' grids, "Nc 61 against 60, Dx 10 against
// 12.5"; empty when nothing does.
std::string GridDifference(const GridShape& a, const GridShape& b) {
  std::string text;
  auto add = [&text](const std::string& what) { text += (text.empty() ? "" : ", ") + what; };
  if (a.Nr != b.Nr) add("Nr " + std::to_string(a.Nr) + " against " + std::to_string(b.Nr));
  if (a.Nc != b.Nc) add("Nc " + std::to_string(a.Nc) + " against " + std::to_string(b.Nc));
  auto figure = [&](const char* name, double x, double y) {
    // Compared bit for bit: the outputs are.
    if (std::memcmp(&x, &y, sizeof x) != 0) add(std::string(name) + " " + FigureText(x, y) + " against " + FigureText(y, x));
  };
  figure("Xmin", a.Xmin, b.Xmin);
  figure("Ymax", a.Ymax, b.Ymax);
  figure("Dx", a.Dx, b.Dx);
  figure("Dy", a.Dy, b.Dy);
  figure("Zmin", a.Zmin, b.Zmin);
  return text;
}

// Why `part` cannot go with `first`, the first part given; empty when it can.
std::string Mismatch(const std::string& partPath, const PartHeader& part, const std::string& firstPath,
                     const PartHeader& first) {
  // Whether they come from one database, and from the one there is now,
  // is for CheckPartsAgainstDatabase to say, which can tell which of them
  // is out of date.
  const std::string head = PartName(partPath, part), other = PartName(firstPath, first);
  const std::string grid = GridDifference(part.grid, first.grid);
  if (!grid.empty()) return head + " is of another grid than " + other + ": " + grid;
  if (part.method.kind != first.method.kind)
    return head + " was computed with the method " + std::string(MethodName(part.method.kind)) + ", " + other +
           " with " + std::string(MethodName(first.method.kind));
  if (std::memcmp(&part.method.exponent, &first.method.exponent, sizeof part.method.exponent) != 0)
    return head + " was computed with the exponent " + ExponentText(part.method.exponent) + ", " + other + " with " +
           ExponentText(first.method.exponent);
  if (part.method.block != first.method.block)
    return head + " was computed with a search block of " + std::to_string(part.method.block) + " x " +
           std::to_string(part.method.block) + " cells, " + other + " with " + std::to_string(first.method.block) + " x " +
           std::to_string(first.method.block);
  if (part.crs != first.crs)
    return head + " carries another coordinate system than " + other +
           " (the DB.raf.prj beside the database changed between the runs)";
  return {};
}

}  // namespace

std::string DatabaseOfParts(const PartSet& set, const std::string& given) {
  if (!given.empty()) return given;
  for (size_t k = 1; k < set.headers.size(); ++k)
    if (set.headers[k].databasePath != set.headers[0].databasePath)
      throw Failure(PartName(set.paths[k], set.headers[k]) + " was computed from the database " +
                    EscapeControls(set.headers[k].databasePath) + ", " + PartName(set.paths[0], set.headers[0]) +
                    " from " + EscapeControls(set.headers[0].databasePath) +
                    "; name the database to check them against with --db");
  if (set.headers.empty() || set.headers[0].databasePath.empty()) throw Failure("the parts name no database");
  return set.headers[0].databasePath;
}

void CheckPartsAgainstDatabase(const PartSet& set, const std::string& databasePath, int threads,
                               const PartProgress& progress) {
  const RecordFile file = RecordFile::Open(databasePath, RecordFile::Mode::ReadOnly);
  const std::string shown = "the database " + EscapeControls(databasePath);
  const DatabaseIdentity now = IdentifyDatabase(file);
  PointRecord first, second;
  if (!file.ReadRecord(1, first) || !file.ReadRecord(2, second)) throw Failure(shown + " has no header");
  const DatabaseHeader header = DatabaseHeader::FromRecords(first, second);
  std::string stale;
  size_t staleParts = 0;
  auto note = [&](size_t k, const std::string& why) {
    const PartHeader& h = set.headers[k];
    const int32_t half = h.method.block / 2;
    const int32_t lo = std::max(1, h.firstRow - half), hi = std::min(h.grid.Nr - 1, h.lastRow + half - 1);
    stale += (stale.empty() ? "" : "; ") + PartName(set.paths[k], h) + " read cell " + PartRowsText(lo, hi) + ", " + why;
    ++staleParts;
  };
  // First the size and the header records, which every band read.
  for (size_t k = 0; k < set.headers.size(); ++k) {
    const DatabaseIdentity& then = set.headers[k].database;
    if (then.size != now.size)
      note(k, "when the database had " + std::to_string(then.size) + " bytes; it has " + std::to_string(now.size) +
                  " now");
    else if (then.header != now.header)
      note(k, "when the database had other header records (" + std::to_string(set.headers[k].pointCount) +
                  " points; " + std::to_string(header.PointCount) + " now)");
  }
  const std::string again = staleParts == set.headers.size() ? "; run every band again on the database as it is now"
                                                             : "; run those bands again";
  if (!stale.empty()) throw Failure(shown + " changed after these bands ran: " + stale + again);
  // The header is the parts' own, so is the grid: each band's records are
  // found as the band found them, then hashed all together.
  std::vector<RecordRange> ranges;
  for (size_t k = 0; k < set.headers.size(); ++k) {
    const PartHeader& h = set.headers[k];
    const RecordRange found = BandRecordRange(file, header, h.firstRow, h.lastRow, h.method.block);
    if (!(found == h.records))
      note(k, std::to_string(h.records.count) + " records from record " + std::to_string(h.records.first + 3) +
                  ", which are " + std::to_string(found.count) + " from record " + std::to_string(found.first + 3) +
                  " now");
    ranges.push_back(found);
  }
  if (stale.empty()) {
    const std::vector<RangeDigest> digests = DigestRecordRanges(file, ranges, threads, progress);
    double lowest = INFINITY, highest = -INFINITY;
    for (size_t k = 0; k < digests.size(); ++k) {
      if (digests[k].digest != set.headers[k].recordsDigest) note(k, "whose records differ now from those it read");
      lowest = std::min(lowest, digests[k].lowest);
      highest = std::max(highest, digests[k].highest);
    }
    // Every record was read by some band; the opening of the whole
    // database would have checked this.
    if (stale.empty() && (lowest != header.Zmin || highest != header.Zmax))
      throw Failure(shown + " is damaged: its header gives the elevations " + ShownElevation(header.Zmin) + " to " +
                    ShownElevation(header.Zmax) + ", its points " + ShownElevation(lowest) + " to " +
                    ShownElevation(highest));
  }
  if (!stale.empty())
    throw Failure(shown + " changed after these bands ran: " + stale +
                  (staleParts == set.headers.size() ? "; run every band again" : "; run those bands again"));
}

PartSet CheckParts(const std::vector<std::string>& paths, const PartProgress& progress, bool readThrough) {
  if (paths.empty()) throw Failure("no part given");
  std::vector<PartHeader> headers;
  headers.reserve(paths.size());
  for (const std::string& path : paths) headers.push_back(PartReader(path).Header());
  for (size_t i = 1; i < paths.size(); ++i) {
    const std::string why = Mismatch(paths[i], headers[i], paths[0], headers[0]);
    if (!why.empty()) throw Failure(why);
  }

  std::vector<size_t> order(paths.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return headers[a].firstRow < headers[b].firstRow; });
  const int32_t nr = headers[0].grid.Nr;
  int32_t next = 1;  // the first row no part before has covered
  for (size_t k = 0; k < order.size(); ++k) {
    const PartHeader& h = headers[order[k]];
    const std::string name = PartName(paths[order[k]], h);
    if (h.firstRow > next) {
      std::string where = k == 0 ? "before " + name
                                 : "between " + PartName(paths[order[k - 1]], headers[order[k - 1]]) + " and " + name;
      throw Failure("no part covers " + PartRowsText(next, h.firstRow - 1) + " of the grid's " + std::to_string(nr) +
                    " rows (" + where + ")");
    }
    if (h.firstRow < next) {
      const PartHeader& before = headers[order[k - 1]];
      if (paths[order[k]] == paths[order[k - 1]]) throw Failure(name + " is given twice");
      throw Failure(name + " and " + PartName(paths[order[k - 1]], before) + " overlap in " +
                    PartRowsText(h.firstRow, std::min(h.lastRow, before.lastRow)) +
                    "; each row must come from one part only");
    }
    next = h.lastRow + 1;
  }
  if (next <= nr)
    throw Failure("no part covers " + PartRowsText(next, nr) + " of the grid's " + std::to_string(nr) + " rows (after " +
                  PartName(paths[order.back()], headers[order.back()]) + ")");

  PartSet set;
  set.whole = headers[0];
  set.whole.firstRow = 1;
  set.whole.lastRow = nr;
  for (size_t index : order) {
    set.paths.push_back(paths[index]);
    set.headers.push_back(headers[index]);
  }
  if (!readThrough) return set;

  // Read through to every checksum before anything is written: a damaged
  // part found half-way would otherwise have sent half a DTM to a pipe.
  // The parts are read side by side, a few threads each taking the next
  // part; the progress is told from this thread alone.
  const uint64_t total = static_cast<uint64_t>(set.whole.Nodes());
  std::atomic<uint64_t> done{0};
  std::atomic<size_t> nextPart{0};
  std::atomic<bool> stop{false};
  const int threads = static_cast<int>(std::min<size_t>(set.paths.size(), 8));
  RunParts(threads, [&](int t) {
    std::vector<double> values(kReadNodes);
    std::vector<uint8_t> flags(kReadNodes);
    try {
      for (size_t k; !stop.load() && (k = nextPart.fetch_add(1)) < set.paths.size();) {
        PartReader reader(set.paths[k]);
        while (const size_t n = reader.Read(values, flags)) {
          const uint64_t now = done.fetch_add(n) + n;
          if (t == 0 && progress && !progress(now, total)) throw Cancelled();
          if (stop.load()) return;
        }
      }
    } catch (...) {
      stop = true;
      throw;
    }
  });
  return set;
}

namespace {

// The pieces of the parts on their way to the sinks: read in order on the
// writing thread, then hashed, checked and decoded, and turned into bytes
// by the sinks that prepare on workers (the DTM text), on a few threads of
// their own, and delivered in order again on the writing thread, as a grid
// run delivers its nodes.
class PiecePipeline {
 public:
  struct Piece {
    PartReader* reader = nullptr;
    Sha256::Digest* digest = nullptr;
    int64_t firstNode = 0;
    size_t n = 0;
    std::vector<uint8_t> bytes;
    std::vector<double> values = std::vector<double>(kPartPiece / kPartNodeSize);
    std::vector<uint8_t> flags = std::vector<uint8_t>(kPartPiece / kPartNodeSize);
    std::vector<std::vector<char>> prepared;  // one a sink
    std::exception_ptr failure;
    bool ready = false, busy = false;
  };

  PiecePipeline(std::span<GridSink* const> sinks, int workers) : sinks_(sinks) {
    slots_.resize(static_cast<size_t>(std::max(workers, 1)) * 2 + 1);
    for (Piece& p : slots_) p.prepared.resize(sinks.size());
    try {
      for (int t = 0; t < workers; ++t) threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for; with none, Submit() does the work.
    }
  }
  ~PiecePipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  PiecePipeline(const PiecePipeline&) = delete;
  PiecePipeline& operator=(const PiecePipeline&) = delete;

  // The slot of piece `index`, once the piece it held went to `deliver`.
  template <typename Deliver>
  Piece& Take(size_t index, Deliver& deliver) {
    Piece& slot = slots_[index % slots_.size()];
    if (slot.busy) Deliver1(slot, deliver);
    return slot;
  }
  void Submit(Piece& slot) {
    slot.busy = true;
    slot.ready = false;
    slot.failure = nullptr;
    if (threads_.empty()) {
      Prepare(slot);
      slot.ready = true;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(&slot);
    }
    wake_.notify_one();
  }
  // Delivers the pieces still held, in order; `next` is the index the
  // next Take() would have had.
  template <typename Deliver>
  void Drain(size_t next, Deliver& deliver) {
    for (size_t k = 0; k < slots_.size(); ++k) {
      Piece& slot = slots_[(next + k) % slots_.size()];
      if (slot.busy) Deliver1(slot, deliver);
    }
  }

 private:
  template <typename Deliver>
  void Deliver1(Piece& slot, Deliver& deliver) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [&] { return slot.ready; });
    }
    slot.busy = false;
    if (slot.failure) std::rethrow_exception(slot.failure);
    deliver(slot);
  }
  void Prepare(Piece& slot) const {
    try {
      Sha256 hash;
      hash.Update(slot.bytes.data(), slot.bytes.size());
      *slot.digest = hash.Final();
      try {
        slot.reader->DecodeNodes(slot.bytes.data(), slot.n, slot.firstNode, slot.values.data(), slot.flags.data());
      } catch (const Failure& f) {
        throw PartRefused(f.what());
      }
      const std::span<const double> v(slot.values.data(), slot.n);
      for (size_t i = 0; i < sinks_.size() && slot.n > 0; ++i)
        if (sinks_[i]->PreparesOnWorkers()) sinks_[i]->PrepareOnWorker(slot.firstNode, v, slot.prepared[i]);
    } catch (...) {
      slot.failure = std::current_exception();
    }
  }
  void Work() {
    for (;;) {
      Piece* slot = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        slot = queue_.front();
        queue_.pop_front();
      }
      Prepare(*slot);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot->ready = true;
      }
      done_.notify_all();
    }
  }

  std::span<GridSink* const> sinks_;
  std::vector<Piece> slots_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Piece*> queue_;
  bool stop_ = false;
};

}  // namespace

GridFigures WriteParts(const PartSet& set, std::span<GridSink* const> sinks, const PartProgress& progress) {
  for (GridSink* sink : sinks)
    if (!sink) throw Failure("the parts were given no output where one was expected");
  GridFigures figures;
  figures.block = set.whole.method.block;
  SinkSet outputs(sinks);
  const GridShape& grid = set.whole.grid;
  outputs.Begin(grid, 1, grid.NodeCount);
  const uint64_t total = static_cast<uint64_t>(set.whole.Nodes());
  // A part's own failure, told apart from that of an output.
  auto refused = [](auto&& step) -> decltype(step()) {
    try {
      return step();
    } catch (const Cancelled&) {
      throw;
    } catch (const PartRefused&) {
      throw;
    } catch (const Failure& f) {
      throw PartRefused(f.what());
    }
  };
  auto deliver = [&](PiecePipeline::Piece& p) {
    if (p.n == 0) return;
    const std::span<const double> v(p.values.data(), p.n);
    const std::span<const uint8_t> f(p.flags.data(), p.n);
    for (size_t i = 0; i < sinks.size(); ++i) {
      if (sinks[i]->PreparesOnWorkers()) sinks[i]->ValuesPrepared(p.firstNode, v, f, p.prepared[i]);
      else sinks[i]->Values(p.firstNode, v, f);
    }
    if (figures.nodes == 0) figures.lowest = figures.highest = v.front();
    for (double z : v) {
      figures.lowest = std::min(figures.lowest, z);
      figures.highest = std::max(figures.highest, z);
    }
    for (uint8_t empty : f) figures.emptyBlocks += empty;
    figures.nodes += static_cast<int64_t>(p.n);
    if (progress && !progress(static_cast<uint64_t>(figures.nodes), total)) throw Cancelled();
  };
  // The readers and the digests of their pieces live until every piece is
  // through; declared before the pipeline, so its threads end first.
  std::vector<std::unique_ptr<PartReader>> readers;
  std::vector<std::vector<Sha256::Digest>> digests;
  const unsigned cores = static_cast<unsigned>(ThreadBudget());
  PiecePipeline pipeline(sinks, static_cast<int>(std::min(cores, 8u)) - 1);
  int64_t node = 1;
  size_t taken = 0;
  if (set.headers.size() != set.paths.size()) throw Failure("the parts were not checked before they were merged");
  for (size_t k = 0; k < set.paths.size(); ++k) {
    const std::string& path = set.paths[k];
    refused([&] {
      readers.push_back(std::make_unique<PartReader>(path));
      const PartReader& reader = *readers.back();
      // The part must still be the one CheckParts read, header and all,
      // with the rows that follow on from the part before.
      if (EncodePartHeader(reader.Header()) != EncodePartHeader(set.headers[k]) || reader.Header().FirstNode() != node)
        throw Failure(PartName(path, reader.Header()) + " changed after it was checked");
    });
    PartReader& reader = *readers.back();
    digests.emplace_back(reader.Pieces());
    for (size_t piece = 0;; ++piece) {
      PiecePipeline::Piece& slot = pipeline.Take(taken, deliver);
      size_t nodes = 0;
      if (refused([&] { return reader.NextPiece(slot.bytes, nodes); }) == 0) break;
      slot.reader = &reader;
      slot.digest = &digests.back()[piece];
      slot.firstNode = node;
      slot.n = nodes;
      pipeline.Submit(slot);
      ++taken;
      node += static_cast<int64_t>(nodes);
    }
  }
  pipeline.Drain(taken, deliver);
  if (node != grid.NodeCount + 1) throw PartRefused("the parts did not hold every node of the grid");
  for (size_t k = 0; k < readers.size(); ++k) refused([&] { readers[k]->Finish(digests[k]); });
  outputs.Commit();
  return figures;
}

}  // namespace dtm
