#pragma once
// The grid run: every node of a database's grid estimated by inverse-
// distance weighting of the points in the block of cells around it, and
// handed to any number of sinks in one pass.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dtmgrid/Database.h"
#include "dtmgrid/Method.h"
#include "dtmgrid/Progress.h"

namespace dtmgrid {

// The grid the values belong to. Node k (from 1) lies in row (k - 1) / Nc
// + 1 from the north and column (k - 1) % Nc + 1 from the west, at
// (Xmin + (column - 1) Dx, Ymax - (row - 1) Dy).
struct GridShape {
  int32_t Nr = 0, Nc = 0;
  double Xmin = 0, Ymax = 0, Dx = 0, Dy = 0;
  double Zmin = 0;  // the value of a node with no point in its block
  int64_t nodes = 0;
};

// An output of a grid run. The run calls, all from the thread that called
// RunGrid: Begin() once, Values() for consecutive stretches of nodes in node
// order, then Prepare() on every sink and, when all succeeded, Commit() on
// each. A sink reports a failure by throwing; every sink of the run is then
// abandoned. Abandon() must not throw and must leave any old output as it
// was. The spans are valid only during the call.
class GridSink {
 public:
  virtual ~GridSink() = default;
  virtual void Begin(const GridShape& grid, int64_t firstNode, int64_t lastNode) = 0;
  // values[i] is the estimate of node firstNode + i; emptyBlock[i] is non-zero
  // when no point lay in its block (the value is then Zmin).
  virtual void Values(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> emptyBlock) = 0;
  virtual void Prepare() {}
  virtual void Commit() = 0;
  virtual void Abandon() noexcept = 0;
};

// The DTM text file at `path`: a header line "Nr,Nc,Xmin,Ymax,Dx,Dy", then
// the elevations to two decimals, ten a line, CR LF line ends: the file the
// command line and the desktop program write, byte for byte. An existing
// file is replaced only when the run is complete ("/dev/stdout" and other
// non-regular files are written directly).
std::unique_ptr<GridSink> DtmTextSink(const std::string& path);

// The values in memory, in node order, for a caller that wants the numbers.
class MemorySink : public GridSink {
 public:
  void Begin(const GridShape& grid, int64_t firstNode, int64_t lastNode) override;
  void Values(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> emptyBlock) override;
  void Commit() override { committed_ = true; }
  void Abandon() noexcept override { values_.clear(), empty_.clear(); }

  const GridShape& Grid() const { return grid_; }
  int64_t FirstNode() const { return first_; }
  const std::vector<double>& Elevations() const { return values_; }  // full precision
  const std::vector<uint8_t>& EmptyBlocks() const { return empty_; }
  bool Committed() const { return committed_; }

 private:
  GridShape grid_;
  int64_t first_ = 1;
  std::vector<double> values_;
  std::vector<uint8_t> empty_;
  bool committed_ = false;
};

struct GridRequest {
  // How the nodes are estimated (Method.h): IDW by default; the nodes
  // outside the hull of the points are empty with tin, natural and nearest.
  Method method;
  int threads = 0;      // 0: every core; the values are the same for any count
  // Rows to compute, north row 1; lastRow 0 means through Nr.
  int32_t firstRow = 1, lastRow = 0;
  // The largest grid accepted, in nodes; 0: the usual guard, -1: none.
  int64_t maxNodes = 0;
};

struct GridResult {
  GridShape grid;
  int64_t nodes = 0;            // nodes delivered
  double lowest = 0, highest = 0;  // of the estimates, when nodes > 0
  int64_t emptyBlocks = 0;      // nodes with no point in their block
  int64_t pointsOnNode = 0;     // nodes with a point exactly on them
  int threads = 0;
};

// The grid shape of an open database.
GridShape GridShapeOf(const Database& database);

// Computes the requested nodes of `database` and delivers them to `sinks`.
// Throws Failure (a request that does not fit, a node without a finite
// value, a sink's failure), UsageError (an unknown method, exponent or block out of range),
// Cancelled; every sink is then abandoned.
GridResult RunGrid(const Database& database, const GridRequest& request, std::span<GridSink* const> sinks,
                   Progress& progress);

}  // namespace dtmgrid
