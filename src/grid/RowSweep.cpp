#include "grid/RowSweep.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define DTM_SWEEP_VECTORS 1
#else
#define DTM_SWEEP_VECTORS 0
#endif

#include "database/PointDatabase.h"
#include "grid/Distances.h"
#include "base/ExactPower.h"
#include "grid/Neighbour.h"

namespace dtm {

namespace {

// out[i] = sqrt(a[i] + b[i]), and whether every one is finite. Each sum
// and each root is one correctly rounded operation however many are done
// at once, so the vector instructions give the bits of the scalar ones.
// Two at a time on any processor of the baseline x86-64. (A root of a sum
// of squares is finite exactly when the sum is.)
bool RootsOfSums(const double* a, const double* b, double* out, std::size_t n) {
  std::size_t i = 0;
  bool finite = true;
#if DTM_SWEEP_VECTORS && defined(__SSE2__)
  const __m128d largest = _mm_set1_pd(std::numeric_limits<double>::max());
  __m128d within = _mm_cmple_pd(largest, largest);
  for (; i + 2 <= n; i += 2) {
    const __m128d root = _mm_sqrt_pd(_mm_add_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(b + i)));
    _mm_storeu_pd(out + i, root);
    within = _mm_and_pd(within, _mm_cmple_pd(root, largest));
  }
  finite = _mm_movemask_pd(within) == 0x3;
#endif
  for (; i < n; ++i) {
    out[i] = std::sqrt(a[i] + b[i]);
    finite = finite && std::isfinite(out[i]);
  }
  return finite;
}

// Four at a time, for a processor with the fused multiply-add, which has
// the AVX instructions too (FusedProducts.h).
DTM_FUSED_TARGET bool RootsOfSumsWide(const double* a, const double* b, double* out, std::size_t n) {
  std::size_t i = 0;
  bool finite = true;
#if DTM_SWEEP_VECTORS
  const __m256d largest = _mm256_set1_pd(std::numeric_limits<double>::max());
  __m256d within = _mm256_cmp_pd(largest, largest, _CMP_LE_OQ);
  for (; i + 4 <= n; i += 4) {
    const __m256d root = _mm256_sqrt_pd(_mm256_add_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)));
    _mm256_storeu_pd(out + i, root);
    within = _mm256_and_pd(within, _mm256_cmp_pd(root, largest, _CMP_LE_OQ));
  }
  finite = _mm256_movemask_pd(within) == 0xF;
#endif
  for (; i < n; ++i) {
    out[i] = std::sqrt(a[i] + b[i]);
    finite = finite && std::isfinite(out[i]);
  }
  return finite;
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
      slots_(static_cast<std::size_t>(block)), rowSlots_(static_cast<std::size_t>(block), nullptr),
      products_(LoopProducts()) {}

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
      for (std::vector<double>* v : {&slot.dx2, &slot.y, &slot.z, &slot.dy2, &slot.dist}) {
        v->clear();
        v->shrink_to_fit();
      }
      for (std::vector<int32_t>* v : {&slot.runStart, &slot.columnStart}) {
        v->clear();
        v->shrink_to_fit();
      }
      return slot;
    }
    slot.runStart.resize(slot.runs.size());
    slot.columnStart.resize(static_cast<std::size_t>(grid_.Nc) + 1);
    const std::size_t stride = static_cast<std::size_t>(block_);
    slot.dx2.resize(points * stride);
    slot.y.resize(points);
    slot.z.resize(points + kCopyWidth - 1);
    slot.dy2.resize(points);
    slot.dist.resize(points * stride + kCopyWidth - 1);
    std::size_t at = 0;
    int32_t nextColumn = 0;  // the columnStart entries before it are set
    for (std::size_t r = 0; r < slot.runs.size(); ++r) {
      const CellRun& run = slot.runs[r];
      slot.runStart[r] = static_cast<int32_t>(at);
      for (const int32_t cellColumn = static_cast<int32_t>(run.cell - base); nextColumn <= cellColumn; ++nextColumn)
        slot.columnStart[static_cast<std::size_t>(nextColumn)] = static_cast<int32_t>(at);
      // Cell column C is seen by the node columns C - half + 1 .. C + half
      // that exist; the first of them leaves the remainder first.
      const int32_t cellColumn = static_cast<int32_t>(run.cell - base);
      const int32_t firstColumn = cellColumn - half_ + 1;
      // (firstColumn is above -block.)
      const int32_t first = static_cast<int32_t>(Remainder(firstColumn + block_));
      // The differences first, squared below all at once (a column beyond
      // the grid gets 0, which no node reads).
      for (int32_t i = run.first; i < run.first + run.count; ++i, ++at) {
        const PointRecord& p = body[static_cast<std::size_t>(i)];
        slot.y[at] = p.Y;
        slot.z[at] = p.Z;
        int32_t m = first;
        for (int32_t column = firstColumn; column < firstColumn + block_; ++column) {
          slot.dx2[static_cast<std::size_t>(m) * points + at] =
              column >= 1 && column <= grid_.Nc ? p.X - NodeX(grid_, column) : 0.0;
          if (++m == block_) m = 0;
        }
      }
    }
    for (; nextColumn <= grid_.Nc; ++nextColumn)
      slot.columnStart[static_cast<std::size_t>(nextColumn)] = static_cast<int32_t>(points);
    ExactSquares(P, slot.dx2, slot.dx2);
  }
  if (slot.cached && slot.dyRow != row) {
    const double nodeY = NodeY(grid_, row);
    for (std::size_t at = 0; at < slot.points; ++at) slot.dy2[at] = slot.y[at] - nodeY;
    ExactSquares(P, slot.dy2, slot.dy2);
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
  // It may load the cell rows of another row into the slots.
  preparedRow_ = 0;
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
  // Every node of a row sees the same cell rows: they are loaded, with
  // their distances for the row, once for the row rather than per node.
  if (row != preparedRow_) {
    for (int32_t r = -half_; r < half_; ++r) {
      const int64_t R = int64_t{row} + r;
      CellRowSquares*& prepared = rowSlots_[static_cast<std::size_t>(r + half_)];
      prepared = nullptr;
      if (R < 1 || R > int64_t{grid_.Nr} - 1) continue;
      CellRowSquares& slot = Load<P>(R, row);
      prepared = &slot;
      if (!slot.cached || slot.distRow == row) continue;
      slot.distFinite = true;
      for (std::size_t k = 0; k < static_cast<std::size_t>(block_); ++k) {
        const std::size_t offset = k * slot.points;
        const double* dx2 = slot.dx2.data() + offset;
        double* dist = slot.dist.data() + offset;
        if constexpr (P == Products::Fused)
          slot.distFinite &= RootsOfSumsWide(dx2, slot.dy2.data(), dist, slot.points);
        else
          slot.distFinite &= RootsOfSums(dx2, slot.dy2.data(), dist, slot.points);
      }
      slot.distRow = row;
    }
    preparedRow_ = row;
  }
  const int64_t firstC = std::max<int64_t>(1, int64_t{column} - half_);
  const int64_t lastC = std::min<int64_t>(int64_t{grid_.Nc} - 1, int64_t{column} + half_ - 1);
  if (firstC > lastC) return true;
  const std::size_t m = Remainder(column);
  bool finite = true;
  for (CellRowSquares* prepared : rowSlots_) {
    if (!prepared) continue;
    CellRowSquares& slot = *prepared;
    if (slot.cached) {
      // The block row's points are the positions of its cell columns, and
      // their distances from this node column lie side by side.
      const std::size_t from = static_cast<std::size_t>(slot.columnStart[static_cast<std::size_t>(firstC)]);
      const std::size_t to = static_cast<std::size_t>(slot.columnStart[static_cast<std::size_t>(lastC) + 1]);
      if (from == to) continue;
      Reserve(points, to - from);
      double* distance = points.distance.data() + points.count;
      CopyRun(distance, slot.dist.data() + m * slot.points + from, to - from);
      CopyRun(points.z.data() + points.count, slot.z.data() + from, to - from);
      points.count += to - from;
      // Some distance of the cell row is not finite: is it one of these?
      if (!slot.distFinite)
        for (std::size_t k = 0; k < to - from; ++k) finite = finite && std::isfinite(distance[k]);
    } else {
      std::span<const PointRecord> body = db_.Body();
      const double nodeX = NodeX(grid_, column), nodeY = NodeY(grid_, row);
      const int64_t base = (int64_t{grid_.Nc} - 1) * (slot.cellRow - 1);
      for (std::size_t k = FirstRun(slot, base + firstC); k < slot.runs.size() && slot.runs[k].cell <= base + lastC;
           ++k) {
        const CellRun& run = slot.runs[k];
        Reserve(points, static_cast<std::size_t>(run.count));
        for (int32_t i = run.first; i < run.first + run.count; ++i) {
          const PointRecord& p = body[static_cast<std::size_t>(i)];
          const double distance = std::sqrt(ExactSquare<P>(p.X - nodeX) + ExactSquare<P>(p.Y - nodeY));
          finite = finite && std::isfinite(distance);
          points.distance[points.count] = distance;
          points.z[points.count] = p.Z;
          ++points.count;
        }
      }
    }
  }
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
