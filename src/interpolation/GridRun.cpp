#include "interpolation/GridRun.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "database/GridSizeGuard.h"
#include "database/PointDatabase.h"
#include "interpolation/DistanceRanking.h"
#include "interpolation/DtmFile.h"
#include "interpolation/NeighbourGathering.h"
#include "interpolation/NodeView.h"
#include "interpolation/Power.h"
#include "interpolation/RowSweep.h"
#include "platform/Platform.h"
#include "platform/Progress.h"
#include "state/Guarded.h"
#include "state/Messages.h"
#include "state/Numbers.h"
#include "state/ProgramState.h"
#include "state/SafeFile.h"

namespace dtm {

double EstimateElevation(std::span<const Neighbour> ranked, int16_t exponent, double zmin) {
  if (ranked.empty()) return zmin;
  const double p = static_cast<double>(exponent);
  if (p > 0 && ranked.front().Distance == 0) {
    // Points on the node: their weight is unbounded, so the node takes
    // their mean elevation. Ranked nearest first, they lead the list.
    double sum = 0;
    size_t count = 0;
    for (const Neighbour& n : ranked) {
      if (n.Distance != 0) break;
      sum += n.Z;
      ++count;
    }
    return Finite(sum / static_cast<double>(count), "the mean elevation of the points on a node");
  }
  // The weighted mean as it stands, as long as every power and sum is finite.
  double first = 0, second = 0;
  bool literal = true;
  for (const Neighbour& n : ranked) {
    // With p < 0 a point on the node has an infinite power, so its terms
    // are 0: it weighs nothing, and the sums go on without it.
    if (p < 0 && n.Distance == 0) continue;
    double power = GeneralPower(n.Distance, p);
    if (!std::isfinite(power) || power == 0) {
      literal = false;
      break;
    }
    first += n.Z / power;
    second += 1 / power;
  }
  if (literal && std::isfinite(first) && std::isfinite(second) && second != 0) {
    double value = first / second;
    if (std::isfinite(value)) return value;
  }
  // The powers overflow or underflow: weigh by (dRef / d)^p instead, with
  // dRef the nearest distance for p > 0 and the farthest for p < 0, so that
  // every weight lies in [0, 1] and the reference point weighs 1. The mean
  // is the same, without the overflow.
  double ref = p > 0 ? ranked.front().Distance : ranked.back().Distance;
  if (ref == 0) {
    // p < 0 and every point on the node: all weigh alike.
    double sum = 0;
    for (const Neighbour& n : ranked) sum += n.Z;
    return Finite(sum / static_cast<double>(ranked.size()), "the mean elevation of a node");
  }
  first = 0;
  second = 0;
  for (const Neighbour& n : ranked) {
    double weight = GeneralPower(ref / n.Distance, p);
    first += n.Z * weight;
    second += weight;
  }
  if (!(second > 0)) throw Failure("the weights of a node add up to zero");
  return Finite(Finite(first, "a weighted sum of elevations") / second, "the elevation of a node");
}

namespace {

struct GridFigures {
  SweepGrid grid;  // rows, columns and where the nodes lie
  int64_t NodeCount;
  double Zmin;
  int16_t exponent;
};

// One node computed start to end, as the run does it: gather and measure
// (with the squares shared along the sweep), rank, estimate.
double ComputeNode(const GridFigures& g, int64_t node, RowSweep& sweep, std::vector<Neighbour>& list) {
  int32_t row = static_cast<int32_t>((node - 1) / g.grid.Nc + 1);
  int32_t column = static_cast<int32_t>((node - 1) % g.grid.Nc + 1);
  sweep.Measure(row, column, list);
  RankNeighbours(list);
  return EstimateElevation(list, g.exponent, g.Zmin);
}

std::string NodeFailure(int64_t node, const GridFigures& g, const std::string& why) {
  int64_t row = (node - 1) / g.grid.Nc + 1, column = (node - 1) % g.grid.Nc + 1;
  return "node " + std::to_string(node) + " (row " + std::to_string(row) + ", column " +
         std::to_string(column) + "): " + why;
}

// Nodes first .. last computed on `threads` threads and written in node
// order. Workers fill chunks of a ring; the calling thread writes finished
// chunks in order and reports progress, so the file is the same for any
// number of threads.
void RunParallel(const PointDatabase& db, const GridFigures& g, int64_t first, int64_t last, int threads,
                 DtmWriter& writer, ProgressGate& progress, Platform& platform) {
  if (first > last) return;
  // Chunks of whole rows, about 16384 nodes: a worker sweeps its rows in
  // order, and each cell row's squares serve the 4 node rows that see it,
  // save at the chunk's edges. Very long rows are cut, to bound the memory
  // of the chunks waiting to be written.
  const int64_t kChunk = g.grid.Nc <= 65536 ? int64_t{g.grid.Nc} * std::max<int64_t>(1, 16384 / g.grid.Nc) : 65536;
  const int64_t chunks = (last - first + kChunk) / kChunk;
  threads = static_cast<int>(std::clamp<int64_t>(threads, 1, chunks));
  const int64_t ringSize = std::max<int64_t>(4, 2 * int64_t{threads});
  // Each worker keeps the squares of 4 cell rows, 5 numbers a point: at
  // most this many points a cell row keeps the squares of all workers
  // together near a quarter of the body's own size.
  const std::size_t cachedPoints =
      std::max<std::size_t>(4096, db.Body().size() / (16 * static_cast<std::size_t>(threads)));

  struct Slot {
    std::vector<double> values;
    int64_t chunk = -1;  // the chunk whose values are in it
  };
  std::vector<Slot> ring(static_cast<size_t>(ringSize));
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
  auto compute = [&](int64_t c, RowSweep& sweep, std::vector<Neighbour>& list, std::vector<double>& values,
                     bool isWorker) {
    int64_t begin = first + c * kChunk, end = std::min(last + 1, begin + kChunk);
    int64_t node = begin;
    try {
      values.assign(static_cast<size_t>(end - begin), 0.0);
      for (; node < end; ++node) values[static_cast<size_t>(node - begin)] = ComputeNode(g, node, sweep, list);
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
    std::vector<Neighbour> list;
    try {
      sweep.emplace(db, g.grid, cachedPoints);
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
        changed.wait(lock, [&] { return stop || written > c - ringSize; });
        if (stop) return;
      }
      std::vector<double> values;
      if (!compute(c, *sweep, list, values, true)) return;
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
      try {
        pool.emplace_back(worker);
      } catch (const std::system_error&) {
        std::lock_guard lock(mutex);
        --active;
        break;
      }
    }
    // Fewer threads than cores is slower, and worth a word; fewer than an
    // oversized --threads asked for is not.
    const int worthwhile = std::min(threads, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    if (static_cast<int>(pool.size()) < worthwhile) {
      platform.Notice("only " + std::to_string(pool.size()) + " of " + std::to_string(threads) +
                      " threads could be started for the grid run; it goes on with " +
                      (pool.empty() ? std::string("one") : std::to_string(pool.size())) + ", more slowly");
    }
    std::optional<RowSweep> ownSweep;
    std::vector<Neighbour> ownList;
    for (int64_t c = 0; c < chunks; ++c) {
      std::vector<double> values;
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
        if (!ownSweep) ownSweep.emplace(db, g.grid, cachedPoints);
        if (!compute(c, *ownSweep, ownList, values, false)) break;
      }
      int64_t begin = first + c * kChunk;
      writer.WriteValues(begin, values.data(), values.size(), g.NodeCount);
      {
        std::lock_guard lock(mutex);
        written = c + 1;
        changed.notify_all();
      }
      progress.Step(static_cast<uint64_t>(begin - 1 + static_cast<int64_t>(values.size())));
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const Failure& f) {
      throw Failure(NodeFailure(errorNode, g, f.what()));
    }
  }
}

}  // namespace

Outcome CreateGrid(ProgramState& state, Platform& platform, const GridOptions& options) {
  if (!state.Database || !state.Flags.DbLoaded()) {
    platform.ShowMessage(text::kFirstLoadDatabase);
    return Outcome::Shown(text::kFirstLoadDatabase);
  }
  if (state.DtmPath.empty()) {
    platform.ShowMessage(text::kFirstChooseDtm);
    return Outcome::Shown(text::kFirstChooseDtm);
  }
  int64_t node = 0;
  GridFigures g{};
  try {
    // The DTM text must never take the place of the database it comes from.
    if (SameFile(state.DtmPath, state.Database->Path()))
      throw Failure("the DTM file " + state.DtmPath + " is the open database; choose another DTM file");
    int16_t stepAnswer = 0;
    // A grid nobody can mean is refused before its file is made.
    if (state.Nr >= 2 && state.Nc >= 2) CheckGridSize(state.Nr, state.Nc, state.PointCount, options.maxNodes);
    DtmWriter writer(state.DtmPath);
    ShowGridSize(state, platform);
    if (state.Nr < 2 || state.Nc < 2)
      throw Failure("the grid needs at least 2 rows and 2 columns");
    state.Dx = CheckedDiv(state.Xmax - state.Xmin, state.Nc - 1, "the column spacing");
    state.Dy = CheckedDiv(state.Ymax - state.Ymin, state.Nr - 1, "the row spacing");
    if (state.Dx == 0 || state.Dy == 0) throw Failure("the grid has no width or no height");
    const double scaleX = CheckedDiv(state.ViewWidth, 6 * state.Dx, "the scale of the node view");
    const double scaleY = CheckedDiv(state.ViewHeight, 6 * state.Dy, "the scale of the node view");
    writer.WriteDtmHeader(state.Nr, state.Nc, state.Xmin, state.Ymax, state.Dx, state.Dy);
    state.NodeNumber = 0;

    const PointDatabase& db = *state.Database;
    g = {{state.Nr, state.Nc, state.Xmin, state.Ymax, state.Dx, state.Dy}, state.NodeCount, state.Zmin,
         state.WeightExponent};
    DrawingPanel* panel = platform.NodePanel();
    std::unique_ptr<ProgressGate> progress;

    // One node the way the window follows it: through ProgramState, drawn,
    // and with the step prompt while it is on.
    auto visit = [&](int64_t k, bool draw) {
      node = k;
      state.NodeNumber = static_cast<int32_t>(k);
      state.Row = static_cast<int32_t>((k - 1) / g.grid.Nc + 1);
      state.Column = static_cast<int32_t>((k - 1) % g.grid.Nc + 1);
      GatherNeighbours(state);
      // The same node coordinates as the parallel sweep's.
      state.NodeX = NodeX(g.grid, state.Column);
      state.NodeY = NodeY(g.grid, state.Row);
      MeasureDistances(state);
      RankNeighbours(state);
      if (draw && panel) DrawNode(state, scaleX, scaleY, *panel);
      if (panel && stepAnswer != -1) stepAnswer = AskStep(platform);
      double z = EstimateElevation({state.NeighbourList.data(), static_cast<size_t>(state.NeighbourCount)},
                                   state.WeightExponent, state.Zmin);
      writer.WriteDtmValue(z, ValueEndsLine(k, g.NodeCount));
    };

    int64_t k = 1;
    for (; panel && stepAnswer != -1 && k <= g.NodeCount; ++k) visit(k, true);
    if (k <= g.NodeCount) {
      // No more prompts: the view shows only the last node, so the nodes up
      // to it need not be drawn and can be computed side by side.
      progress = std::make_unique<ProgressGate>(platform, "Computing the grid", g.NodeCount, 4096);
      progress->Report(static_cast<uint64_t>(k - 1));
      int threads = options.threads > 0 ? options.threads
                                        : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
      RunParallel(db, g, k, g.NodeCount - 1, threads, writer, *progress, platform);
      visit(g.NodeCount, true);
      progress->Finish();
    }
    writer.Commit();
    if (options.written) *options.written = writer.Written();
    return Outcome::Success();
  } catch (const Cancelled& c) {
    return Outcome::Stopped(c);
  } catch (const Failure& f) {
    std::string why = f.what();
    if (node > 0 && why.rfind("node ", 0) != 0) why = NodeFailure(node, g, why);
    return Outcome::Fail("the grid run stopped, the DTM file " + state.DtmPath + " is unchanged: " + why);
  } catch (const std::bad_alloc&) {
    return Outcome::Fail("not enough memory for the grid run; the DTM file " + state.DtmPath + " is unchanged");
  }
}

}  // namespace dtm
