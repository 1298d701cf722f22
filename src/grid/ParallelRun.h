#pragma once
// The nodes of a grid computed on several threads and delivered to the
// run's outputs in node order, so that the outputs are the same for any
// number of threads; and the rules every node of a run is computed by.
// The grid run (GridRun.h) and the window's "Create Grid" both run on it.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/ProgressGate.h"
#include "dtmgrid/Progress.h"
#include "grid/GridRun.h"
#include "grid/GridSink.h"
#include "grid/Neighbour.h"
#include "grid/RowSweep.h"
#include "methods/Method.h"
#include "methods/Methods.h"

namespace dtm {

class PointDatabase;

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The threads a run asks for: all usable cores for 0.
int ThreadsFor(int asked);

// What every node of a run needs to be computed.
struct NodeRules {
  SweepGrid grid;  // rows, columns and where the nodes lie
  int64_t NodeCount;
  double Zmin;
  Method method;
  int32_t block;  // the cells on a side of the block the method reads (NeighbourhoodOf)
  Estimator estimator;  // prepared once a run, copied to every thread that computes nodes
};

NodeRules RulesOf(const GridShape& shape, const Method& method);

// What one node gives the outputs.
struct NodeResult {
  double z;
  bool emptyBlock;   // no point in its block: z is Zmin
  bool pointOnNode;  // a point lies exactly on it
};

// The last step of a node that the node view follows one step at a time,
// from its ranked points; the sweep's (ComputeNode) gives the same
// estimate from the same points.
NodeResult EstimateNode(std::span<const Neighbour> ranked, const NodeRules& g);

// Rethrows the exception being handled, a failure of node `node`'s
// computation named after the node. A stop by the user, or a failure that
// already names its node, passes as it is.
[[noreturn]] void RethrowAtNode(int64_t node, int32_t nc);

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
  // Another run takes the sinks over (SinkSet::HandOver).
  void HandOver() { set_.HandOver(); }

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

// A report through a throttled phase and the notices of a Progress.
class GateReport : public RunReport {
 public:
  GateReport(ProgressGate& gate, dtmgrid::Progress& notices) : gate_(gate), notices_(notices) {}
  void Step(int64_t lastNodeDelivered) override { gate_.Step(static_cast<uint64_t>(lastNodeDelivered)); }
  void Notice(const std::string& text) override { notices_.Notice(text); }

 private:
  ProgressGate& gate_;
  dtmgrid::Progress& notices_;
};

// Nodes first .. last computed on `threads` threads and delivered in node
// order. Workers fill chunks of a ring; the calling thread delivers
// finished chunks in order and reports progress, so the outputs are the
// same for any number of threads. Gives back the threads that started.
int RunParallel(const PointDatabase& db, const NodeRules& g, int64_t first, int64_t last, int threads,
                Outputs& outputs, RunReport& report);

}  // namespace dtm
