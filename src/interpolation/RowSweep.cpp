#include "interpolation/RowSweep.h"

#include <algorithm>
#include <cmath>

#include "database/PointDatabase.h"
#include "interpolation/DistanceRanking.h"
#include "interpolation/ExactPower.h"
#include "state/ProgramState.h"

namespace dtm {

RowSweep::RowSweep(const PointDatabase& db, const SweepGrid& grid, std::size_t cachedPoints, int32_t block)
    : db_(db), grid_(grid), cachedPoints_(cachedPoints), block_(block), half_(block / 2),
      slots_(static_cast<std::size_t>(block)), products_(LoopProducts()) {}

template <Products P>
RowSweep::CellRowSquares& RowSweep::Load(int64_t cellRow, int32_t row) {
  CellRowSquares& slot = slots_[static_cast<std::size_t>(cellRow % block_)];
  std::span<const PointRecord> body = db_.Body();
  if (slot.cellRow != cellRow) {
    const int64_t base = (int64_t{grid_.Nc} - 1) * (cellRow - 1);
    slot.cellRow = cellRow;
    slot.runs = db_.Index().Range(static_cast<int32_t>(base + 1), static_cast<int32_t>(base + grid_.Nc - 1));
    slot.cursor = 0;
    std::size_t points = 0;
    for (const CellRun& run : slot.runs) points += static_cast<std::size_t>(run.count);
    slot.cached = points <= cachedPoints_;
    slot.dyRow = 0;
    if (!slot.cached) {
      // Too many points to keep: their squares are taken node by node.
      slot.runStart.clear();
      slot.dx2.clear();
      slot.dy2.clear();
      slot.runStart.shrink_to_fit();
      slot.dx2.shrink_to_fit();
      slot.dy2.shrink_to_fit();
      return slot;
    }
    slot.runStart.resize(slot.runs.size());
    const std::size_t stride = static_cast<std::size_t>(block_);
    slot.dx2.resize(points * stride);
    slot.dy2.resize(points);
    std::size_t at = 0;
    for (std::size_t r = 0; r < slot.runs.size(); ++r) {
      const CellRun& run = slot.runs[r];
      slot.runStart[r] = static_cast<int32_t>(at);
      // Cell column C is seen by the node columns C - half + 1 .. C + half
      // that exist; square j is for node column C - half + 1 + j.
      const int32_t cellColumn = static_cast<int32_t>(run.cell - base);
      const int32_t firstJ = std::max<int32_t>(0, half_ - cellColumn);
      const int32_t lastJ = std::min<int32_t>(block_ - 1, grid_.Nc - cellColumn + half_ - 1);
      for (int32_t i = run.first; i < run.first + run.count; ++i, ++at) {
        const double x = body[static_cast<std::size_t>(i)].X;
        double* squares = &slot.dx2[at * stride];
        for (int32_t j = firstJ; j <= lastJ; ++j)
          squares[j] = ExactSquare<P>(x - NodeX(grid_, cellColumn - half_ + 1 + j));
      }
    }
  }
  if (slot.cached && slot.dyRow != row) {
    const double nodeY = NodeY(grid_, row);
    std::size_t at = 0;
    for (const CellRun& run : slot.runs)
      for (int32_t i = run.first; i < run.first + run.count; ++i, ++at)
        slot.dy2[at] = ExactSquare<P>(body[static_cast<std::size_t>(i)].Y - nodeY);
    slot.dyRow = row;
  }
  return slot;
}

template <Products P>
void RowSweep::MeasureWith(int32_t row, int32_t column, std::vector<Neighbour>& list) {
  list.clear();
  std::span<const PointRecord> body = db_.Body();
  const double nodeX = NodeX(grid_, column), nodeY = NodeY(grid_, row);
  const int64_t firstC = std::max<int64_t>(1, int64_t{column} - half_);
  const int64_t lastC = std::min<int64_t>(int64_t{grid_.Nc} - 1, int64_t{column} + half_ - 1);
  const std::size_t stride = static_cast<std::size_t>(block_);
  bool finite = true;
  for (int32_t r = -half_; r < half_ && firstC <= lastC; ++r) {
    const int64_t R = int64_t{row} + r;
    if (R < 1 || R > int64_t{grid_.Nr} - 1) continue;
    const int64_t base = (int64_t{grid_.Nc} - 1) * (R - 1);
    CellRowSquares& slot = Load<P>(R, row);
    // The runs of the block row's cells, in cell order as gathering takes
    // them. Along a row the first one moves right a cell at a time, so it is
    // found by stepping on from the last node's; a node further left than
    // that one searches.
    const int64_t firstCell = base + firstC;
    std::size_t first = slot.cursor;
    if (first > 0 && slot.runs[first - 1].cell >= firstCell) {
      first = static_cast<std::size_t>(
          std::lower_bound(slot.runs.begin(), slot.runs.end(), firstCell,
                           [](const CellRun& run, int64_t cell) { return run.cell < cell; }) -
          slot.runs.begin());
    } else {
      while (first < slot.runs.size() && slot.runs[first].cell < firstCell) ++first;
    }
    slot.cursor = first;
    auto lo = slot.runs.begin() + static_cast<std::ptrdiff_t>(first);
    for (auto it = lo; it != slot.runs.end() && it->cell <= base + lastC; ++it) {
      const CellRun& run = *it;
      if (slot.cached) {
        const std::size_t j = static_cast<std::size_t>(column - (run.cell - base) + half_ - 1);
        std::size_t at = static_cast<std::size_t>(slot.runStart[static_cast<std::size_t>(it - slot.runs.begin())]);
        for (int32_t i = run.first; i < run.first + run.count; ++i, ++at) {
          const PointRecord& p = body[static_cast<std::size_t>(i)];
          const double sum = slot.dx2[at * stride + j] + slot.dy2[at];
          finite = finite && std::isfinite(sum);
          list.push_back({p.X, p.Y, p.Z, p.Id, std::sqrt(sum)});
        }
      } else {
        for (int32_t i = run.first; i < run.first + run.count; ++i) {
          const PointRecord& p = body[static_cast<std::size_t>(i)];
          const double sum = ExactSquare<P>(p.X - nodeX) + ExactSquare<P>(p.Y - nodeY);
          finite = finite && std::isfinite(sum);
          list.push_back({p.X, p.Y, p.Z, p.Id, std::sqrt(sum)});
        }
      }
    }
  }
  // A distance that cannot be computed: measured again the plain way, which
  // names the point and says why.
  if (!finite) MeasureDistances(list, nodeX, nodeY);
}

// The same squares either way (ExactPower.h); the fused kind is the faster
// where the processor has the instruction.
void RowSweep::Measure(int32_t row, int32_t column, std::vector<Neighbour>& list) {
  if (products_ == Products::Fused) MeasureFused(row, column, list);
  else MeasureWith<Products::Split>(row, column, list);
}

DTM_FUSED_TARGET void RowSweep::MeasureFused(int32_t row, int32_t column, std::vector<Neighbour>& list) {
  MeasureWith<Products::Fused>(row, column, list);
}

}  // namespace dtm
