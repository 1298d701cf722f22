#include "grid/ParallelRun.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include "base/Cores.h"
#include "base/Failure.h"
#include "database/PointDatabase.h"
#include "grid/GridNode.h"

namespace dtm {

int ThreadsFor(int asked) {
  return asked > 0 ? asked : ThreadBudget();
}

NodeRules RulesOf(const GridShape& shape, const Method& method) {
  Estimator estimator = PrepareEstimator(method, shape.Zmin);
  return {{shape.Nr, shape.Nc, shape.Xmin, shape.Ymax, shape.Dx, shape.Dy}, shape.NodeCount, shape.Zmin, method,
          NeighbourhoodOf(method).block, std::move(estimator)};
}

NodeResult EstimateNode(std::span<const Neighbour> ranked, const NodeRules& g) {
  if (ranked.empty()) return {g.Zmin, true, false};
  const NodeEstimate e =
      std::visit([ranked](const auto& estimator) { return estimator.EstimateRanked(ranked); }, g.estimator);
  return {e.z, false, e.pointOnNode};
}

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

namespace {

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

// The values of one chunk of nodes, as a worker hands them to the writer.
struct ChunkValues {
  std::vector<double> values;
  std::vector<uint8_t> emptyBlock;
  int64_t pointsOnNode = 0;
  std::vector<std::vector<char>> prepared;  // the sinks' bytes (Outputs::PrepareOnWorker)
};

}  // namespace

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
    // run goes on with those that started, or on this thread alone. One
    // thread asked for is this one: it computes the chunks and writes them
    // in turn, as it does when no worker could be started.
    const int workers = threads > 1 ? threads : 0;
    for (int i = 0; i < workers; ++i) {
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
    const int worthwhile = std::min(workers, ThreadBudget());
    if (static_cast<int>(pool.size()) < worthwhile) {
      report.Notice("only " + std::to_string(pool.size()) + " of " + std::to_string(threads) +
                      " threads could be started for the grid run; it goes on with " +
                      (pool.empty() ? std::string("one") : std::to_string(pool.size())) + ", more slowly");
    }
    std::optional<RowSweep> ownSweep;
    NodeScratch ownScratch{{}, g.estimator};
    // The chunks this thread computes share one set of buffers, so that
    // a run on one thread touches no fresh memory after its first chunk.
    ChunkValues ownValues;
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
        if (!compute(c, *ownSweep, ownScratch, ownValues, false)) break;
      }
      const ChunkValues& got = own ? ownValues : values;
      int64_t begin = first + c * kChunk;
      outputs.Deliver(begin, got.values, got.emptyBlock, got.pointsOnNode, own ? nullptr : &got.prepared);
      const int64_t delivered = static_cast<int64_t>(got.values.size());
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
  // This thread alone computed them when no worker ran.
  return std::max(1, static_cast<int>(pool.size()));
}

}  // namespace dtm
