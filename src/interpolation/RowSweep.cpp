#include "interpolation/RowSweep.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define DTM_SWEEP_VECTORS 1
#else
#define DTM_SWEEP_VECTORS 0
#endif

#include "database/PointDatabase.h"
#include "interpolation/DistanceRanking.h"
#include "interpolation/ExactPower.h"
#include "state/ProgramState.h"

namespace dtm {

namespace {

// out[i] = sqrt(a[i] + b[i]). Each sum and each root is one correctly
// rounded operation however many are done at once, so the vector
// instructions give the bits of the scalar ones. Two at a time on any
// processor of the baseline x86-64.
void RootsOfSums(const double* a, const double* b, double* out, std::size_t n) {
  std::size_t i = 0;
#if DTM_SWEEP_VECTORS && defined(__SSE2__)
  for (; i + 2 <= n; i += 2)
    _mm_storeu_pd(out + i, _mm_sqrt_pd(_mm_add_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(b + i))));
#endif
  for (; i < n; ++i) out[i] = std::sqrt(a[i] + b[i]);
}

// Four at a time, for a processor with the fused multiply-add, which has
// the AVX instructions too (FusedProducts.h).
DTM_FUSED_TARGET void RootsOfSumsWide(const double* a, const double* b, double* out, std::size_t n) {
  std::size_t i = 0;
#if DTM_SWEEP_VECTORS
  for (; i + 4 <= n; i += 4)
    _mm256_storeu_pd(out + i, _mm256_sqrt_pd(_mm256_add_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i))));
#endif
  for (; i < n; ++i) out[i] = std::sqrt(a[i] + b[i]);
}

// A block row holds a few points, whose distances and elevations are
// copied four at a time, faster than a call of memcpy sets itself up:
// the last four may reach up to three doubles past the end of the source
// and the target, so the arrays copied from and to keep that much room
// beyond their ends.
constexpr std::size_t kCopyWidth = 4;

inline void CopyRun(double* to, const double* from, std::size_t n) {
  for (std::size_t k = 0; k < n; k += kCopyWidth) std::memcpy(to + k, from + k, kCopyWidth * sizeof(double));
}

// Room for `more` entries after the first `points.count`, and for a copy
// (CopyRun) of as many.
void Reserve(NodePoints& points, std::size_t more) {
  const std::size_t need = points.count + more + kCopyWidth - 1;
  if (points.distance.size() < need) {
    const std::size_t size = std::max(need, 2 * points.distance.size());
    points.distance.resize(size);
    points.z.resize(size);
  }
}

}  // namespace

RowSweep::RowSweep(const PointDatabase& db, const SweepGrid& grid, std::size_t cachedPoints, int32_t block)
    : db_(db), grid_(grid), cachedPoints_(cachedPoints), block_(block), half_(block / 2),
      lowBits_((block & (block - 1)) == 0 ? static_cast<std::size_t>(block) - 1 : 0),
      slots_(static_cast<std::size_t>(block)), products_(LoopProducts()) {}

template <Products P>
RowSweep::CellRowSquares& RowSweep::Load(int64_t cellRow, int32_t row) {
  CellRowSquares& slot = slots_[Remainder(cellRow)];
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
    slot.distRow = 0;
    slot.points = points;
    if (!slot.cached) {
      // Too many points to keep: their squares are taken node by node.
      for (std::vector<double>* v : {&slot.dx2, &slot.z, &slot.dy2, &slot.dist}) {
        v->clear();
        v->shrink_to_fit();
      }
      slot.runStart.clear();
      slot.runStart.shrink_to_fit();
      return slot;
    }
    slot.runStart.resize(slot.runs.size());
    const std::size_t stride = static_cast<std::size_t>(block_);
    slot.dx2.resize(points * stride);
    slot.z.resize(points + kCopyWidth - 1);
    slot.dy2.resize(points);
    slot.dist.resize(points * stride + kCopyWidth - 1);
    std::size_t at = 0;
    for (std::size_t r = 0; r < slot.runs.size(); ++r) {
      const CellRun& run = slot.runs[r];
      slot.runStart[r] = static_cast<int32_t>(at);
      // Cell column C is seen by the node columns C - half + 1 .. C + half
      // that exist; the first of them leaves the remainder first.
      const int32_t cellColumn = static_cast<int32_t>(run.cell - base);
      const int32_t firstColumn = cellColumn - half_ + 1;
      // (firstColumn is above -block.)
      const int32_t first = static_cast<int32_t>(Remainder(firstColumn + block_));
      for (int32_t i = run.first; i < run.first + run.count; ++i, ++at) {
        const PointRecord& p = body[static_cast<std::size_t>(i)];
        slot.z[at] = p.Z;
        int32_t m = first;
        for (int32_t column = firstColumn; column < firstColumn + block_; ++column) {
          slot.dx2[static_cast<std::size_t>(m) * points + at] =
              column >= 1 && column <= grid_.Nc ? ExactSquare<P>(p.X - NodeX(grid_, column)) : 0.0;
          if (++m == block_) m = 0;
        }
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

inline std::size_t RowSweep::FirstRun(CellRowSquares& slot, int64_t firstCell) {
  // Along a row the first cell of a block row moves right a cell at a
  // time, so its run is found by stepping on from the last node's; a node
  // further left than that one searches.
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
  return first;
}

template <Products P>
void RowSweep::MeasureWith(int32_t row, int32_t column, std::vector<Neighbour>& list) {
  list.clear();
  std::span<const PointRecord> body = db_.Body();
  const double nodeX = NodeX(grid_, column), nodeY = NodeY(grid_, row);
  const int64_t firstC = std::max<int64_t>(1, int64_t{column} - half_);
  const int64_t lastC = std::min<int64_t>(int64_t{grid_.Nc} - 1, int64_t{column} + half_ - 1);
  const std::size_t m = Remainder(column);
  bool finite = true;
  for (int32_t r = -half_; r < half_ && firstC <= lastC; ++r) {
    const int64_t R = int64_t{row} + r;
    if (R < 1 || R > int64_t{grid_.Nr} - 1) continue;
    const int64_t base = (int64_t{grid_.Nc} - 1) * (R - 1);
    CellRowSquares& slot = Load<P>(R, row);
    // The runs of the block row's cells, in cell order as gathering takes
    // them.
    const std::size_t first = FirstRun(slot, base + firstC);
    auto lo = slot.runs.begin() + static_cast<std::ptrdiff_t>(first);
    for (auto it = lo; it != slot.runs.end() && it->cell <= base + lastC; ++it) {
      const CellRun& run = *it;
      if (slot.cached) {
        const double* dx2 = slot.dx2.data() + m * slot.points;
        std::size_t at = static_cast<std::size_t>(slot.runStart[static_cast<std::size_t>(it - slot.runs.begin())]);
        for (int32_t i = run.first; i < run.first + run.count; ++i, ++at) {
          const PointRecord& p = body[static_cast<std::size_t>(i)];
          const double sum = dx2[at] + slot.dy2[at];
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

template <Products P>
bool RowSweep::MeasurePointsWith(int32_t row, int32_t column, NodePoints& points) {
  points.count = 0;
  std::span<const PointRecord> body = db_.Body();
  const double nodeX = NodeX(grid_, column), nodeY = NodeY(grid_, row);
  const int64_t firstC = std::max<int64_t>(1, int64_t{column} - half_);
  const int64_t lastC = std::min<int64_t>(int64_t{grid_.Nc} - 1, int64_t{column} + half_ - 1);
  const std::size_t m = Remainder(column);
  for (int32_t r = -half_; r < half_ && firstC <= lastC; ++r) {
    const int64_t R = int64_t{row} + r;
    if (R < 1 || R > int64_t{grid_.Nr} - 1) continue;
    const int64_t base = (int64_t{grid_.Nc} - 1) * (R - 1);
    CellRowSquares& slot = Load<P>(R, row);
    const std::size_t first = FirstRun(slot, base + firstC);
    std::size_t end = first;
    while (end < slot.runs.size() && slot.runs[end].cell <= base + lastC) ++end;
    if (end == first) continue;
    if (slot.cached) {
      // The block row's points are consecutive positions of the cell row,
      // and their distances from this node column lie side by side.
      if (slot.distRow != row) {
        for (std::size_t k = 0; k < static_cast<std::size_t>(block_); ++k) {
          const std::size_t offset = k * slot.points;
          if constexpr (P == Products::Fused)
            RootsOfSumsWide(slot.dx2.data() + offset, slot.dy2.data(), slot.dist.data() + offset, slot.points);
          else
            RootsOfSums(slot.dx2.data() + offset, slot.dy2.data(), slot.dist.data() + offset, slot.points);
        }
        slot.distRow = row;
      }
      const std::size_t from = static_cast<std::size_t>(slot.runStart[first]);
      const std::size_t to =
          static_cast<std::size_t>(slot.runStart[end - 1]) + static_cast<std::size_t>(slot.runs[end - 1].count);
      Reserve(points, to - from);
      CopyRun(points.distance.data() + points.count, slot.dist.data() + m * slot.points + from, to - from);
      CopyRun(points.z.data() + points.count, slot.z.data() + from, to - from);
      points.count += to - from;
    } else {
      for (std::size_t k = first; k < end; ++k) {
        const CellRun& run = slot.runs[k];
        Reserve(points, static_cast<std::size_t>(run.count));
        for (int32_t i = run.first; i < run.first + run.count; ++i) {
          const PointRecord& p = body[static_cast<std::size_t>(i)];
          points.distance[points.count] = std::sqrt(ExactSquare<P>(p.X - nodeX) + ExactSquare<P>(p.Y - nodeY));
          points.z[points.count] = p.Z;
          ++points.count;
        }
      }
    }
  }
  bool finite = true;
  for (std::size_t k = 0; k < points.count; ++k) finite &= std::isfinite(points.distance[k]);
  return finite;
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

void RowSweep::MeasurePoints(int32_t row, int32_t column, NodePoints& points) {
  const bool finite = products_ == Products::Fused ? MeasurePointsFused(row, column, points)
                                                   : MeasurePointsWith<Products::Split>(row, column, points);
  if (finite) return;
  // A distance that cannot be computed (its sum of squares is not finite,
  // and so neither is its root): the list's way names the point and says
  // why, from the very same squares.
  std::vector<Neighbour> list;
  Measure(row, column, list);
}

DTM_FUSED_TARGET bool RowSweep::MeasurePointsFused(int32_t row, int32_t column, NodePoints& points) {
  return MeasurePointsWith<Products::Fused>(row, column, points);
}

}  // namespace dtm
