#include "grid/GridRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "base/Cores.h"
#include "database/GridSizeGuard.h"
#include "database/PointDatabase.h"
#include "grid/Distances.h"
#include "methods/idw/DistanceRanking.h"
#include "formats/DtmFile.h"
#include "grid/GridNode.h"
#include "grid/GridSink.h"
#include "grid/NeighbourGathering.h"
#include "interactive/NodeView.h"
#include "grid/RowSweep.h"
#include "grid/RunGrid.h"
#include "methods/Methods.h"
#include "interactive/Platform.h"
#include "base/ProgressGate.h"
#include "base/Guarded.h"
#include "base/Messages.h"
#include "base/Numbers.h"
#include "interactive/ProgramState.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What every node of a run needs to be computed.
struct NodeRules {
  SweepGrid grid;  // rows, columns and where the nodes lie
  int64_t NodeCount;
  double Zmin;
  Method method;
  int32_t block;  // the cells on a side of the block the method reads (NeighbourhoodOf)
  Estimator estimator;  // prepared once a run, copied to every thread that computes nodes
};

NodeRules RulesOf(const GridShape& shape, const Method& method) {
  Estimator estimator = PrepareEstimator(method, shape.Zmin);
  return {{shape.Nr, shape.Nc, shape.Xmin, shape.Ymax, shape.Dx, shape.Dy}, shape.NodeCount, shape.Zmin, method,
          NeighbourhoodOf(method).block, std::move(estimator)};
}

// What one node gives the outputs.
struct NodeResult {
  double z;
  bool emptyBlock;   // no point in its block: z is Zmin
  bool pointOnNode;  // a point lies exactly on it
};

// The last step of a node the node view follows through ProgramState; the
// sweep's (ComputeNode) gives the same estimate from the same points.
NodeResult EstimateNode(std::span<const Neighbour> ranked, const NodeRules& g) {
  if (ranked.empty()) return {g.Zmin, true, false};
  const NodeEstimate e =
      std::visit([ranked](const auto& estimator) { return estimator.EstimateRanked(ranked); }, g.estimator);
  return {e.z, false, e.pointOnNode};
}

// One node computed start to end, as the parallel run does it: gather and
// measure (with the squares shared along the sweep), then the method's
// estimate from the points in gathering order.
template <typename MethodEstimator>
NodeResult ComputeNode(const NodeRules& g, int64_t node, RowSweep& sweep, NodePoints& points,
                       MethodEstimator& estimator) {
  const GridNode at = NodeAt(node, g.grid.Nc);
  sweep.MeasurePoints(at.Row, at.Column, points);
  if (points.count == 0) return {g.Zmin, true, false};
  const NodeEstimate e = estimator.Estimate(points);
  return {e.z, false, e.pointOnNode};
}

// What a thread that computes nodes keeps from node to node.
struct NodeScratch {
  NodePoints points;
  Estimator estimator;
};

// Rethrows the exception being handled, a failure of node `node`'s
// computation named after the node. A stop by the user, or a failure that
// already names its node, passes as it is.
[[noreturn]] void RethrowAtNode(int64_t node, int32_t nc) {
  try {
    throw;
  } catch (const Cancelled&) {
    throw;
  } catch (const NodeFailure&) {
    throw;
  } catch (const Failure& f) {
    throw NodeFailure(node, nc, f.what());
  }
}

// The run's outputs: every sink begun, fed and committed together, and
// abandoned together unless the run got through (GridSink.h).
class Outputs {
 public:
  Outputs(std::span<GridSink* const> sinks, GridFigures& figures) : set_(sinks), sinks_(sinks), figures_(figures) {}
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  void Begin(const GridShape& grid, int64_t firstNode, int64_t lastNode) { set_.Begin(grid, firstNode, lastNode); }

  // The sinks' work that can run on a worker (GridSink.h), one buffer a sink.
  void PrepareOnWorker(int64_t firstNode, std::span<const double> values,
                       std::vector<std::vector<char>>& prepared) const {
    prepared.resize(sinks_.size());
    for (size_t i = 0; i < sinks_.size(); ++i)
      if (sinks_[i]->PreparesOnWorkers()) sinks_[i]->PrepareOnWorker(firstNode, values, prepared[i]);
  }

  // `prepared`: what PrepareOnWorker made of these values, or null (or
  // empty, when a worker could not prepare them).
  void Deliver(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> emptyBlock,
               int64_t pointsOnNode, const std::vector<std::vector<char>>* prepared = nullptr) {
    if (prepared && prepared->size() == sinks_.size()) {
      for (size_t i = 0; i < sinks_.size(); ++i) {
        GridSink* sink = sinks_[i];
        if (sink->PreparesOnWorkers()) sink->ValuesPrepared(firstNode, values, emptyBlock, (*prepared)[i]);
        else sink->Values(firstNode, values, emptyBlock);
      }
    } else {
      set_.Values(firstNode, values, emptyBlock);
    }
    if (values.empty()) return;
    if (figures_.nodes == 0) figures_.lowest = figures_.highest = values.front();
    for (double v : values) {
      if (v < figures_.lowest) figures_.lowest = v;
      if (v > figures_.highest) figures_.highest = v;
    }
    for (uint8_t empty : emptyBlock) figures_.emptyBlocks += empty != 0;
    figures_.nodes += static_cast<int64_t>(values.size());
    figures_.pointsOnNode += pointsOnNode;
  }

  void Commit() { set_.Commit(); }

 private:
  SinkSet set_;  // abandons every sink not committed when the run ends
  std::span<GridSink* const> sinks_;
  GridFigures& figures_;
};

// Where the parallel run reports: the number of the last node delivered so
// far, and remarks. Called on the writing thread only.
class RunReport {
 public:
  virtual ~RunReport() = default;
  virtual void Step(int64_t lastNodeDelivered) = 0;  // may throw Cancelled
  virtual void Notice(const std::string& text) = 0;
};

// The values of one chunk of nodes, as a worker hands them to the writer.
struct ChunkValues {
  std::vector<double> values;
  std::vector<uint8_t> emptyBlock;
  int64_t pointsOnNode = 0;
  std::vector<std::vector<char>> prepared;  // the sinks' bytes (Outputs::PrepareOnWorker)
};

// Nodes first .. last computed on `threads` threads and delivered in node
// order. Workers fill chunks of a ring; the calling thread delivers
// finished chunks in order and reports progress, so the outputs are the
// same for any number of threads. Gives back the threads that started.
int RunParallel(const PointDatabase& db, const NodeRules& g, int64_t first, int64_t last, int threads,
                Outputs& outputs, RunReport& report) {
  if (first > last) return 0;
  // Chunks are bands of whole rows: a worker sweeps its rows in order, and
  // each cell row's squares serve every node row that sees it; only at a
  // band's top edge are the block's cell rows loaded afresh. A band is 16
  // rows (a few percent of reloading), and at most about 2^18 nodes, which
  // bounds the memory of the bands waiting to be written (some 20 bytes a
  // node with their text). Very long rows are cut.
  const int64_t nc = g.grid.Nc;
  const int64_t kMostNodes = int64_t{1} << 18;
  const int64_t kRows = 16;
  const int64_t kChunk = nc <= 65536 ? nc * std::clamp<int64_t>(kMostNodes / nc, 1, kRows) : 65536;
  const int64_t chunks = (last - first + kChunk) / kChunk;
  threads = static_cast<int>(std::clamp<int64_t>(threads, 1, chunks));
  const int64_t ringSize = std::max<int64_t>(4, 2 * int64_t{threads});
  // Each worker keeps the squares of B cell rows (B the block's side),
  // 2 B + 3 numbers a point (RowSweep: its squares and distances for B node
  // columns, its northing, elevation and dy²): at most this many points a
  // cell row keeps the squares of all workers together near a quarter of
  // the body's own size (40 bytes a point).
  const std::size_t block = static_cast<std::size_t>(g.block);
  const std::size_t cachedPoints = std::max<std::size_t>(
      4096, db.Body().size() * 5 / (4 * static_cast<std::size_t>(threads) * block * (2 * block + 3)));

  struct Slot {
    ChunkValues values;
    int64_t chunk = -1;  // the chunk whose values are in it
  };
  std::vector<Slot> ring(static_cast<size_t>(ringSize));
  // How many bands may be computed ahead of the writer: one a thread that
  // started (set once they have) and two more, enough to keep every worker
  // busy while the writer only copies text; a run that could start only a
  // few of the threads asked for holds only a few bands' memory.
  int64_t ahead = 4;
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<int64_t> next{0};
  int64_t written = 0;  // chunks written so far
  bool stop = false;
  std::exception_ptr error;
  int64_t errorNode = 0;

  // A failure of a worker, kept if it lies before any other, so the run
  // reports the first node that fails whatever the timing.
  auto fail = [&](int64_t node) {
    std::lock_guard lock(mutex);
    if (!error || node < errorNode) {
      error = std::current_exception();
      errorNode = node;
    }
    stop = true;
    changed.notify_all();
  };
  // Chunks a worker took but could not compute for want of memory: this
  // thread computes them, so a run near the memory limit still completes.
  std::vector<int64_t> orphans;
  orphans.reserve(static_cast<size_t>(chunks));  // so that noting one never allocates
  // The values of chunk c, or false after a failure (reported through
  // fail, or for a worker out of memory, by leaving the chunk to orphans).
  auto compute = [&](int64_t c, RowSweep& sweep, NodeScratch& scratch, ChunkValues& out,
                     bool isWorker) {
    int64_t begin = first + c * kChunk, end = std::min(last + 1, begin + kChunk);
    int64_t node = begin;
    // The rules copied onto this thread's stack: read for every node, they
    // must not share a cache line with what the writing thread updates.
    const NodeRules rules = g;
    try {
      out.values.assign(static_cast<size_t>(end - begin), 0.0);
      out.emptyBlock.assign(static_cast<size_t>(end - begin), 0);
      out.pointsOnNode = 0;
      // The method is chosen here, once a chunk: the node loop is
      // compiled for each method's estimator on its own.
      std::visit(
          [&](auto& estimator) {
            for (; node < end; ++node) {
              const NodeResult r = ComputeNode(rules, node, sweep, scratch.points, estimator);
              const size_t i = static_cast<size_t>(node - begin);
              out.values[i] = r.z;
              out.emptyBlock[i] = r.emptyBlock;
              out.pointsOnNode += r.pointOnNode;
            }
          },
          scratch.estimator);
      if (isWorker) {
        try {
          outputs.PrepareOnWorker(begin, out.values, out.prepared);
        } catch (const std::bad_alloc&) {
          // The values are there; the writer formats them itself, which
          // needs no memory it does not hold already.
          out.prepared.clear();
        }
      }
      return true;
    } catch (const std::bad_alloc&) {
      if (!isWorker) throw;
      std::lock_guard lock(mutex);
      orphans.push_back(c);
      changed.notify_all();
      return false;
    } catch (...) {
      fail(node);
      return false;
    }
  };

  // Workers that are running. One that cannot have the memory for its
  // squares leaves before it takes a chunk, and the others, or this thread
  // once none is left, do its share.
  int active = 0;
  auto worker = [&] {
    struct Leave {
      std::mutex& mutex;
      std::condition_variable& changed;
      int& active;
      ~Leave() {
        std::lock_guard lock(mutex);
        --active;
        changed.notify_all();
      }
    } leave{mutex, changed, active};
    std::optional<RowSweep> sweep;
    NodeScratch scratch{{}, g.estimator};
    try {
      sweep.emplace(db, g.grid, cachedPoints, g.block);
    } catch (const std::bad_alloc&) {
      return;
    } catch (...) {
      fail(first);
      return;
    }
    for (;;) {
      int64_t c = next.fetch_add(1);
      if (c >= chunks) return;
      Slot& slot = ring[static_cast<size_t>(c % ringSize)];
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || written > c - ahead; });
        if (stop) return;
      }
      ChunkValues values;
      if (!compute(c, *sweep, scratch, values, true)) return;
      std::lock_guard lock(mutex);
      slot.values = std::move(values);
      slot.chunk = c;
      changed.notify_all();
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(threads));
  auto finish = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
      changed.notify_all();
    }
    for (auto& t : pool) t.join();
  };
  try {
    // Under a limit on processes or memory a thread may not be had: the
    // run goes on with those that started, or on this thread alone.
    for (int i = 0; i < threads; ++i) {
      {
        std::lock_guard lock(mutex);
        ++active;
      }
      // A thread is refused by the system (system_error) or its state
      // cannot be allocated (bad_alloc, in a small address space): either
      // way the run goes on with the threads it has.
      bool started = true;
      try {
        pool.emplace_back(worker);
      } catch (const std::system_error&) {
        started = false;
      } catch (const std::bad_alloc&) {
        started = false;
      }
      if (!started) {
        std::lock_guard lock(mutex);
        --active;
        break;
      }
    }
    {
      std::lock_guard lock(mutex);
      ahead = std::clamp<int64_t>(static_cast<int64_t>(pool.size()) + 2, 4, ringSize);
      changed.notify_all();
    }
    // Fewer threads than cores is slower, and worth a word; fewer than an
    // oversized --threads asked for is not.
    const int worthwhile = std::min(threads, UsableCores());
    if (static_cast<int>(pool.size()) < worthwhile) {
      report.Notice("only " + std::to_string(pool.size()) + " of " + std::to_string(threads) +
                      " threads could be started for the grid run; it goes on with " +
                      (pool.empty() ? std::string("one") : std::to_string(pool.size())) + ", more slowly");
    }
    std::optional<RowSweep> ownSweep;
    NodeScratch ownScratch{{}, g.estimator};
    for (int64_t c = 0; c < chunks; ++c) {
      ChunkValues values;
      bool own = false;
      {
        std::unique_lock lock(mutex);
        Slot& slot = ring[static_cast<size_t>(c % ringSize)];
        auto orphaned = [&] { return std::find(orphans.begin(), orphans.end(), c) != orphans.end(); };
        changed.wait(lock, [&] { return stop || slot.chunk == c || active == 0 || orphaned(); });
        if (slot.chunk == c) {
          values = std::move(slot.values);
        } else if (stop) {
          break;  // stopped by a failing worker
        } else {
          // Left by a worker out of memory, or no worker is left and every
          // chunk one took is written: this one is this thread's.
          own = true;
          if (active == 0) next = chunks;
        }
      }
      if (own) {
        if (!ownSweep) ownSweep.emplace(db, g.grid, cachedPoints, g.block);
        if (!compute(c, *ownSweep, ownScratch, values, false)) break;
      }
      int64_t begin = first + c * kChunk;
      outputs.Deliver(begin, values.values, values.emptyBlock, values.pointsOnNode, own ? nullptr : &values.prepared);
      const int64_t delivered = static_cast<int64_t>(values.values.size());
      {
        std::lock_guard lock(mutex);
        written = c + 1;
        changed.notify_all();
      }
      report.Step(begin - 1 + delivered);
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const Failure&) {
      RethrowAtNode(errorNode, g.grid.Nc);
    }
  }
  return static_cast<int>(pool.size());
}

// The report of a run without a window, throttled as ProgressGate is.
class CallbackReport : public RunReport {
 public:
  CallbackReport(const GridProgress& progress, int64_t firstNode, int64_t lastNode)
      : progress_(progress), before_(firstNode - 1), total_(static_cast<uint64_t>(lastNode - firstNode + 1)) {
    Report(0);
  }
  void Step(int64_t lastNodeDelivered) override {
    const uint64_t done = static_cast<uint64_t>(lastNodeDelivered - before_);
    if (done - last_ >= kStride) Report(done);
  }
  void Notice(const std::string& text) override {
    if (progress_.notice) progress_.notice(text);
  }
  void Finish() { Report(total_); }

 private:
  static constexpr uint64_t kStride = 4096;
  void Report(uint64_t done) {
    last_ = done;
    if (progress_.progress && !progress_.progress(done, total_)) throw Cancelled();
  }
  const GridProgress& progress_;
  int64_t before_;
  uint64_t total_, last_ = 0;
};

// The report of "Create Grid": progress and remarks through the platform.
class PlatformReport : public RunReport {
 public:
  PlatformReport(Platform& platform, ProgressGate& gate) : platform_(platform), gate_(gate) {}
  void Step(int64_t lastNodeDelivered) override { gate_.Step(static_cast<uint64_t>(lastNodeDelivered)); }
  void Notice(const std::string& text) override { platform_.Notice(text); }

 private:
  Platform& platform_;
  ProgressGate& gate_;
};

int ThreadsFor(int asked) {
  return asked > 0 ? asked : UsableCores();
}

}  // namespace

GridShape GridShapeOf(const ProgramState& state) {
  if (state.Nr < 2 || state.Nc < 2) throw Failure("the grid needs at least 2 rows and 2 columns");
  GridShape shape;
  shape.Nr = state.Nr;
  shape.Nc = state.Nc;
  shape.Xmin = state.Xmin;
  shape.Ymax = state.Ymax;
  shape.Dx = CheckedDiv(state.Xmax - state.Xmin, state.Nc - 1, "the column spacing");
  shape.Dy = CheckedDiv(state.Ymax - state.Ymin, state.Nr - 1, "the row spacing");
  if (shape.Dx == 0 || shape.Dy == 0) throw Failure("the grid has no width or no height");
  shape.Zmin = state.Zmin;
  shape.NodeCount = state.NodeCount;
  return shape;
}

GridFigures RunGrid(const GridRequest& request, std::span<GridSink* const> sinks, const GridProgress& progress) {
  for (GridSink* sink : sinks)
    if (!sink) throw Failure("a grid run was given no output where it expected one");
  GridFigures figures;
  // From here on every sink is abandoned unless the run gets through, a
  // request that is refused included.
  Outputs outputs(sinks, figures);
  const GridShape& grid = request.grid;
  if (grid.Nr < 2 || grid.Nc < 2) throw Failure("the grid needs at least 2 rows and 2 columns");
  if (grid.NodeCount != int64_t{grid.Nr} * grid.Nc)
    throw Failure("the grid's node count " + std::to_string(grid.NodeCount) + " is not its rows times its columns");
  if (!std::isfinite(grid.Dx) || !std::isfinite(grid.Dy) || grid.Dx == 0 || grid.Dy == 0)
    throw Failure("the grid has no width or no height");
  const int32_t lastRow = request.lastRow == 0 ? grid.Nr : request.lastRow;
  if (request.firstRow < 1 || request.firstRow > lastRow || lastRow > grid.Nr)
    throw Failure("rows " + std::to_string(request.firstRow) + " to " + std::to_string(lastRow) +
                  " are not rows of a grid of " + std::to_string(grid.Nr) + " rows");
  const int64_t first = FirstNodeOfRow(request.firstRow, grid.Nc);
  const int64_t last = FirstNodeOfRow(lastRow, grid.Nc) + grid.Nc - 1;
  const NodeRules g = RulesOf(grid, request.method);
  figures.block = g.block;

  const Clock::time_point started = Clock::now();
  CallbackReport report(progress, first, last);
  outputs.Begin(grid, first, last);
  figures.threads = RunParallel(request.database, g, first, last, ThreadsFor(request.threads), outputs, report);
  report.Finish();
  figures.computeSeconds = SecondsSince(started);
  const Clock::time_point committing = Clock::now();
  outputs.Commit();
  figures.commitSeconds = SecondsSince(committing);
  return figures;
}

Outcome CreateGrid(ProgramState& state, Platform& platform, const GridOptions& options) {
  if (!state.Database || !state.Flags.DbLoaded()) {
    platform.ShowMessage(text::kFirstLoadDatabase);
    return Outcome::Shown(text::kFirstLoadDatabase);
  }
  if (options.writeText && state.DtmPath.empty()) {
    platform.ShowMessage(text::kFirstChooseDtm);
    return Outcome::Shown(text::kFirstChooseDtm);
  }
  try {
    // The DTM text must never take the place of the database it comes from.
    if (options.writeText && SameFile(state.DtmPath, state.Database->Path()))
      throw Failure("the DTM file " + state.DtmPath + " is the open database; choose another DTM file");
    int16_t stepAnswer = 0;
    // A grid nobody can mean is refused before its file is made.
    if (state.Nr >= 2 && state.Nc >= 2) CheckGridSize(state.Nr, state.Nc, state.PointCount, options.maxNodes);
    std::unique_ptr<DtmWriter> dtm;
    if (options.writeText) dtm = std::make_unique<DtmWriter>(state.DtmPath);
    // The DTM text last: it is committed after every other output, so a
    // run that fails at any commit leaves the DTM file as it was.
    std::vector<GridSink*> sinks(options.moreSinks.begin(), options.moreSinks.end());
    if (dtm) sinks.push_back(dtm.get());
    if (sinks.empty()) throw Failure("a grid run was given no output to write");
    for (GridSink* sink : sinks)
      if (!sink) throw Failure("a grid run was given no output where it expected one");
    GridFigures figures;
    // From here on every sink is abandoned unless the run gets through.
    Outputs outputs(sinks, figures);
    ShowGridSize(state, platform);
    const GridShape shape = GridShapeOf(state);
    state.Dx = shape.Dx;
    state.Dy = shape.Dy;
    const double scaleX = CheckedDiv(state.ViewWidth, 6 * state.Dx, "the scale of the node view");
    const double scaleY = CheckedDiv(state.ViewHeight, 6 * state.Dy, "the scale of the node view");
    const Clock::time_point started = Clock::now();
    outputs.Begin(shape, 1, shape.NodeCount);
    state.NodeNumber = 0;

    const NodeRules g = RulesOf(shape, options.method.value_or(IdwMethod(state.WeightExponent)));
    figures.block = g.block;
    DrawingPanel* panel = platform.NodePanel();
    std::unique_ptr<ProgressGate> progress;

    // One node the way the window follows it: through ProgramState, drawn,
    // and with the step prompt while it is on.
    auto visit = [&](int64_t k, bool draw) {
      const GridNode at = NodeAt(k, shape.Nc);
      state.NodeNumber = static_cast<int32_t>(k);
      state.Row = at.Row;
      state.Column = at.Column;
      try {
        GatherNeighbours(state);
        // The node view draws the 4 x 4 block; another block is gathered
        // the sweep's way.
        if (g.block != kStandardBlock) {
          GatherNeighbours(*state.Database, state.Row, state.Column, state.Nr, state.Nc, state.NeighbourList, g.block);
          state.NeighbourCount = static_cast<int32_t>(state.NeighbourList.size());
        }
        // The same node coordinates as the parallel sweep's.
        state.NodeX = NodeX(g.grid, state.Column);
        state.NodeY = NodeY(g.grid, state.Row);
        MeasureDistances(state);
        RankNeighbours(state);
      } catch (const Failure&) {
        RethrowAtNode(k, shape.Nc);
      }
      if (draw && panel) DrawNode(state, scaleX, scaleY, *panel);
      if (panel && stepAnswer != -1) stepAnswer = AskStep(platform);
      NodeResult r{};
      try {
        r = EstimateNode({state.NeighbourList.data(), static_cast<size_t>(state.NeighbourCount)}, g);
      } catch (const Failure&) {
        RethrowAtNode(k, shape.Nc);
      }
      const uint8_t empty = r.emptyBlock;
      outputs.Deliver(k, {&r.z, 1}, {&empty, 1}, r.pointOnNode);
    };

    int64_t k = 1;
    for (; panel && stepAnswer != -1 && k <= shape.NodeCount; ++k) visit(k, true);
    if (k <= shape.NodeCount) {
      // No more prompts: the view shows only the last node, so the nodes up
      // to it need not be drawn and can be computed side by side.
      progress = std::make_unique<ProgressGate>(platform, "Computing the grid", shape.NodeCount, 4096);
      progress->Report(static_cast<uint64_t>(k - 1));
      PlatformReport report(platform, *progress);
      figures.threads = RunParallel(*state.Database, g, k, shape.NodeCount - 1, ThreadsFor(options.threads),
                                    outputs, report);
      visit(shape.NodeCount, true);
      progress->Finish();
    }
    figures.computeSeconds = SecondsSince(started);
    const Clock::time_point committing = Clock::now();
    outputs.Commit();
    figures.commitSeconds = SecondsSince(committing);
    if (options.figures) *options.figures = figures;
    return Outcome::Success();
  } catch (const Cancelled& c) {
    return Outcome::Stopped(c);
  } catch (const Failure& f) {
    // A node's failure names the node (NodeFailure); the others need not.
    const std::string unchanged = options.writeText ? "the DTM file " + state.DtmPath + " is" : "the outputs are";
    return Outcome::Fail("the grid run stopped, " + unchanged + " unchanged: " + f.what());
  } catch (const std::bad_alloc&) {
    return Outcome::Fail("not enough memory for the grid run; " +
                         std::string(options.writeText ? "the DTM file " + state.DtmPath + " is" : "the outputs are") +
                         " unchanged");
  }
}

}  // namespace dtm
