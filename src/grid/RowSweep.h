#pragma once
// Gathering and measuring for nodes visited row by row, left to right, with
// the squares of the distances shared between nodes.
//
// A point's dx depends only on the node's column, and its dy only on the
// node's row. With the 4 x 4 block a point is seen by the 4 x 4 nodes
// around its cell, so the plain way takes 32 squares for it where 8 carry
// every value: its dx² for the 4 columns, computed once while its cell row
// is in view, and its dy² for each of the 4 rows (a block of B cells on a
// side: B x B nodes, 2B squares). Every square is still the general power
// function's (ExactSquare: its very result, mostly without calling it),
// with the same operands, so the distances are the same bits as those of
// MeasureDistances.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/FusedProducts.h"
#include "methods/NodePoints.h"

namespace dtm {

struct CellRun;
struct Neighbour;
class PointDatabase;

struct SweepGrid {
  int32_t Nr = 0, Nc = 0;
  double Xmin = 0, Ymax = 0, Dx = 0, Dy = 0;
};

// The node coordinates, computed the one way every caller computes them.
inline double NodeX(const SweepGrid& g, int32_t column) { return (column - 1) * g.Dx + g.Xmin; }
inline double NodeY(const SweepGrid& g, int32_t row) { return g.Ymax - (row - 1) * g.Dy; }

class RowSweep {
 public:
  // `cachedPoints`: the most points of one cell row whose squares are kept;
  // the squares of a larger cell row are taken point by point, so memory
  // stays bounded whatever the survey looks like.
  // `block`: the search block's cells on a side (NeighbourGathering.h).
  RowSweep(const PointDatabase& db, const SweepGrid& grid, std::size_t cachedPoints, int32_t block = 4);

  // The list GatherNeighbours gives for node (row, column), each entry's
  // Distance set as MeasureDistances sets it (which also reports a distance
  // that cannot be computed). Fastest when calls follow the node order.
  void Measure(int32_t row, int32_t column, std::vector<Neighbour>& list);

  // The same points with the same distances, as NodePoints: the distances
  // and elevations of the list Measure gives, in its order. A distance
  // that cannot be computed is reported as Measure reports it.
  void MeasurePoints(int32_t row, int32_t column, NodePoints& points);

 private:
  // The records of one cell row of the body, in cell order, numbered from
  // 0 in that order ("positions").
  //
  // A point of cell column C is seen by the node columns C - block/2 + 1 ..
  // C + block/2, a whole number `block` of consecutive columns, so no two
  // of them leave the same remainder divided by `block`. Its square for
  // node column c is kept in the array of c's remainder, m = c mod block:
  // dx2[m * points + position]. A node column's block row then finds the
  // squares of all of its points, whichever cell they lie in, side by side
  // in one array, and so their distances (dist, the same layout).
  struct CellRowSquares {
    int64_t cellRow = 0;  // 0: none loaded yet
    bool cached = false;
    std::span<const CellRun> runs;
    std::size_t cursor = 0;  // the first run of the last block looked up
    std::size_t points = 0;
    std::vector<int32_t> runStart;     // each run's first position in the row
    std::vector<int32_t> columnStart;  // [C]: the first position of a cell column >= C, for C = 0 .. Nc
    std::vector<double> dx2;           // block arrays of `points`, as above; 0 for a column beyond the grid
    std::vector<double> y, z;          // the northing and the elevation of each position
    int32_t dyRow = 0;                 // the node row the dy² are for
    std::vector<double> dy2;
    int32_t distRow = 0;               // the node row the distances are for
    bool distFinite = true;            // every one of them is finite
    std::vector<double> dist;          // sqrt(dx2 + dy2), laid out as dx2
  };

  // Measure and Load with the exact products P, and the fused kind's copy
  // for a processor with the instruction (FusedProducts.h).
  template <Products P>
  DTM_LOOP_INLINE void MeasureWith(int32_t row, int32_t column, std::vector<Neighbour>& list);
  DTM_FUSED_TARGET void MeasureFused(int32_t row, int32_t column, std::vector<Neighbour>& list);
  template <Products P>
  DTM_LOOP_INLINE CellRowSquares& Load(int64_t cellRow, int32_t row);
  template <Products P>
  DTM_LOOP_INLINE bool MeasurePointsWith(int32_t row, int32_t column, NodePoints& points);
  DTM_FUSED_TARGET bool MeasurePointsFused(int32_t row, int32_t column, NodePoints& points);
  // The first run of the block row of node `column` in `slot` at or after
  // cell base + firstC, stepping on from the last one found.
  std::size_t FirstRun(CellRowSquares& slot, int64_t firstCell);
  // x mod block for x >= 0, without a division for the usual blocks (a
  // power of two), since it is asked for every block row of every node.
  std::size_t Remainder(int64_t x) const {
    return lowBits_ != 0 ? static_cast<std::size_t>(x) & lowBits_ : static_cast<std::size_t>(x % block_);
  }

  const PointDatabase& db_;
  SweepGrid grid_;
  std::size_t cachedPoints_;
  int32_t block_, half_;
  std::size_t lowBits_;  // block - 1 when block is a power of two, else 0
  std::vector<CellRowSquares> slots_;  // one for each cell row a node row sees
  // The slots of the cell rows that node row preparedRow_ sees, block row
  // by block row from the north (null: beyond the grid), loaded and with
  // their distances for that row; preparedRow_ 0: none ready.
  int32_t preparedRow_ = 0;
  std::vector<CellRowSquares*> rowSlots_;
  Products products_;  // chosen once, for the sweep's whole life
};

}  // namespace dtm
