#pragma once
// The outputs of a grid run. A run computes every node once and hands the
// estimates to each of its sinks in turn, so several outputs (the DTM text,
// a raster, a count of points) are written in one pass over the database.
//
// The contract between a run and its sinks:
//
// - Order. Begin() once, then Values() for consecutive stretches of nodes in
//   node order, each stretch starting where the one before ended, from the
//   run's first node to its last; then Prepare() and Commit(). A stretch is
//   anything from one node (while the node view shows the nodes) to tens of
//   thousands; it need not start or end on a row.
// - Thread. Every call comes from the thread that writes the run (the one
//   that called RunGrid or CreateGrid), never from a worker; a sink needs no
//   lock of its own.
// - Buffers. The values and flags belong to the run and are valid only
//   during the call; a sink copies what it keeps.
// - Values. The full-precision estimates, exactly the numbers the DTM text
//   formats; emptyBlock[i] is non-zero when no point lies in the 4 x 4 block
//   of node firstNode + i, whose value is then Zmin.
// - Failure. A sink reports a failure by throwing (Failure for what the user
//   can act on). That stops the run: no further Values() reach any sink, and
//   every sink of the run, the failing one included, is abandoned. A run
//   that fails in its computation or is cancelled abandons every sink too.
//   So outputs keep their old files unless the whole run got through.
// - Commit. Only after every value was delivered: first Prepare() for every
//   sink (everything that can fail for want of space: flushing buffers), and
//   only when all of them succeeded, Commit() for each in order (syncing and
//   putting the file in place). Should a Commit() fail after others have
//   succeeded, the sinks already committed keep their new files (a rename
//   cannot be taken back); the failing one and those not yet committed are
//   abandoned and keep their old files. Prepare() catches the common
//   failures (a full disk) before any file is replaced. On the command
//   line a sink's complete file then waits in the command's OutputSet
//   (base/OutputSet.h) and goes in place with the command's other
//   outputs, once the last of them is complete.
// - Abandon() must not throw, may come at any time after construction
//   (before Begin() too, when another sink's Begin() failed), and leaves
//   the old output as it was, with no temporary file behind.
// - Work on the workers. A sink whose Values() spends its time turning
//   values into bytes that depend only on the values and their node numbers
//   (the DTM text) may say so with PreparesOnWorkers(). A parallel run then
//   calls PrepareOnWorker() for each stretch on the worker that computed it,
//   possibly on several workers at once and before the stretches before it
//   are delivered, and hands the bytes to ValuesPrepared() in place of
//   Values(), on the writing thread and in node order as ever. A run
//   without workers calls Values() alone.
#include <cstdint>
#include <span>
#include <vector>

namespace dtm {

// The figures of a grid that its outputs need.
struct GridShape {
  int32_t Nr = 0, Nc = 0;                     // node rows and columns
  double Xmin = 0, Ymax = 0, Dx = 0, Dy = 0;  // west column, north row, spacings
  double Zmin = 0;                            // the value of a node with an empty block
  int64_t NodeCount = 0;                      // Nr x Nc
};

class GridSink {
 public:
  virtual ~GridSink() = default;
  // The run will deliver nodes firstNode .. lastNode (numbered from 1 over
  // the whole grid; a banded run covers whole rows of it).
  virtual void Begin(const GridShape& grid, int64_t firstNode, int64_t lastNode) = 0;
  virtual void Values(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> emptyBlock) = 0;
  virtual bool PreparesOnWorkers() const { return false; }
  // Must read nothing but what Begin() set, and change nothing.
  virtual void PrepareOnWorker(int64_t /*firstNode*/, std::span<const double> /*values*/,
                               std::vector<char>& /*prepared*/) const {}
  virtual void ValuesPrepared(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> emptyBlock,
                              std::span<const char> /*prepared*/) {
    Values(firstNode, values, emptyBlock);
  }
  virtual void Prepare() {}
  virtual void Commit() = 0;
  virtual void Abandon() noexcept = 0;
};

// Sinks begun, fed and committed together, and abandoned together unless
// all of them got through: every sink not committed when the set goes is
// abandoned, so a failure anywhere leaves every old output as it was.
class SinkSet {
 public:
  explicit SinkSet(std::span<GridSink* const> sinks) : sinks_(sinks) {}
  ~SinkSet() {
    for (size_t i = committed_; i < sinks_.size(); ++i) sinks_[i]->Abandon();
  }
  SinkSet(const SinkSet&) = delete;
  SinkSet& operator=(const SinkSet&) = delete;

  std::span<GridSink* const> Sinks() const { return sinks_; }
  void Begin(const GridShape& grid, int64_t firstNode, int64_t lastNode) {
    for (GridSink* sink : sinks_) sink->Begin(grid, firstNode, lastNode);
  }
  void Values(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> emptyBlock) {
    for (GridSink* sink : sinks_) sink->Values(firstNode, values, emptyBlock);
  }
  // Another set takes the sinks over (a run that hands its outputs to
  // another kind of run): this one no longer abandons them when it goes.
  void HandOver() { committed_ = sinks_.size(); }
  // Every value is delivered: flush all, then put each in place.
  void Commit() {
    for (GridSink* sink : sinks_) sink->Prepare();
    for (GridSink* sink : sinks_) {
      sink->Commit();
      ++committed_;
    }
  }

 private:
  std::span<GridSink* const> sinks_;
  size_t committed_ = 0;  // sinks_[0, committed_) are in place
};

}  // namespace dtm
