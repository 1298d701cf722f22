/*
 * Measures cut and fill between a base surface and a second surface or a fixed level, node by node
 * on one grid. MeasureVolumes takes the grid of the surface with the smaller cell and lets threads
 * claim strips of rows, each strip adding into its own Sums. Once the threads have joined, the
 * strips are added in order and FiguresOf turns them into volumes and areas. A depth is top minus
 * base throughout: positive is fill, negative is cut, NaN is a node without an elevation on both.
 * CheckSameCrs is a separate check that MeasureVolumes does not call.
 */
#include "gis/Volume.h"

#include <ogr_spatialref.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "base/Cores.h"
#include "base/Failure.h"
#include "base/Numbers.h"
#include "gis/Crs.h"
#include "interactive/Platform.h"

namespace dtm {

namespace {

// A strip is also the step for progress and cancelling. Another value changes the order in which
// depths are added, and so possibly the last digits of a volume.
constexpr int32_t kRowsAPiece = 16;

// Holds sums of depths, not volumes, until FiguresOf multiplies by the cell area. A node with
// depth 0 counts in `nodes` alone, so `nodes` can exceed cut and fill nodes together.
struct Sums {
  double cut = 0, fill = 0;
  int64_t cutNodes = 0, fillNodes = 0, nodes = 0, uncovered = 0;
  void Add(const Sums& o) {
    cut += o.cut, fill += o.fill;
    cutNodes += o.cutNodes, fillNodes += o.fillNodes, nodes += o.nodes, uncovered += o.uncovered;
  }
  void Take(double depth) {
    if (std::isnan(depth)) {
      ++uncovered;
      return;
    }
    ++nodes;
    if (depth > 0) {
      fill += depth;
      ++fillNodes;
    } else if (depth < 0) {
      // Subtracting a negative depth keeps `cut` positive: -0.5 adds 0.5.
      cut -= depth;
      ++cutNodes;
    }
  }
};

// Each node stands for one whole cell. With a cell of 4 and depths 1.5, 0.5 and -1, fill is 8, cut
// 4, the fill area 8, the cut area 4 and the area 12.
VolumeFigures FiguresOf(const Sums& s, double cell) {
  VolumeFigures f;
  f.cut = s.cut * cell, f.fill = s.fill * cell;
  f.cutArea = s.cutNodes * cell, f.fillArea = s.fillNodes * cell;
  f.area = s.nodes * cell, f.uncoveredArea = s.uncovered * cell;
  f.nodes = s.nodes, f.uncoveredNodes = s.uncovered;
  return f;
}

std::string Extent(const NodeSurface& s) {
  return "E " + ShownNumber(s.West()) + " to " + ShownNumber(s.East()) + ", N " + ShownNumber(s.South()) + " to " +
         ShownNumber(s.North());
}

// Marks with 1 the columns of `grid`'s row at northing `y` whose node is
// inside `polygon`.
void MarkInside(const BoundaryPolygon& polygon, const VolumeGrid& grid, double y, std::vector<uint8_t>& inside) {
  std::fill(inside.begin(), inside.end(), 0);
  const std::vector<double> xs = RingCrossings(polygon.rings, y);
  // Crossings are used in pairs, from entering to leaving, so a hole splits a row: 0, 4, 6, 10
  // marks 0 to 4 and 6 to 10.
  for (size_t i = 0; i + 1 < xs.size(); i += 2) {
    // Columns c with xs[i] <= west + c dx < xs[i + 1].
    const double from = std::ceil((xs[i] - grid.west) / grid.dx), to = std::ceil((xs[i + 1] - grid.west) / grid.dx);
    const auto first = static_cast<int64_t>(std::max(0.0, from));
    const auto end = static_cast<int64_t>(std::min(static_cast<double>(grid.columns), to));
    for (int64_t c = first; c < end; ++c) inside[static_cast<size_t>(c)] = 1;
  }
}

}  // namespace

void CheckSameCrs(const std::string& a, const std::string& whatA, const std::string& b, const std::string& whatB) {
  // An empty system is unknown and cannot contradict the other, so it passes.
  if (a.empty() || b.empty() || a == b) return;
  OGRSpatialReference one, other;
  one.SetFromUserInput(a.c_str(), OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS);
  other.SetFromUserInput(b.c_str(), OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS);
  const char* options[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES", "CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS",
                           nullptr};
  if (one.IsSame(&other, options)) return;
  throw Failure(whatA + " is in " + CrsShownName(a) + " and " + whatB + " in " + CrsShownName(b) +
                ": they must be in one coordinate system (reproject one with gdalwarp -t_srs or ogr2ogr -t_srs)");
}

VolumeOutcome MeasureVolumes(const NodeSurface& base, const NodeSurface* top, std::optional<double> level,
                             const std::vector<BoundaryPolygon>& polygons, Platform* platform,
                             const DifferenceRows& difference) {
  if (!top && !level) throw Failure("a volume needs TOP: a second surface or a level (--level)");
  // The finer grid gives the nodes and the other surface is interpolated at them. Cells of equal
  // area keep the base's grid.
  const bool onTop = top && top->dx * top->dy < base.dx * base.dy;
  const NodeSurface& on = onTop ? *top : base;
  const NodeSurface* other = onTop ? &base : top;
  // Surfaces that only touch along an edge count as not overlapping.
  if (top && (top->East() <= base.West() || base.East() <= top->West() || top->North() <= base.South() ||
              base.North() <= top->South()))
    throw Failure("the surfaces do not overlap: BASE " + base.source + " covers " + Extent(base) + ", TOP " +
                  top->source + " covers " + Extent(*top));
  VolumeOutcome outcome;
  VolumeGrid& grid = outcome.grid;
  grid.rows = on.rows, grid.columns = on.columns;
  grid.west = on.west, grid.north = on.north, grid.dx = on.dx, grid.dy = on.dy;
  grid.onTop = onTop;
  const double cell = on.dx * on.dy;

  // Rounds up: 100 rows make 7 pieces, the last with 4 rows.
  const int32_t pieces = (grid.rows + kRowsAPiece - 1) / kRowsAPiece;
  const size_t kinds = polygons.size() + 1;  // the total, then each polygon
  // Laid out piece by piece. With 2 polygons, piece 3 starts at entry 9. A piece belongs to one
  // thread, so its entries need no lock.
  std::vector<Sums> sums(static_cast<size_t>(pieces) * kinds);
  std::vector<double> depths(difference ? static_cast<size_t>(grid.rows) * grid.columns : 0);
  std::atomic<int32_t> next{0}, done{0};
  std::atomic<bool> stop{false};

  // Only the calling thread passes true, so the platform's progress is not called from the
  // workers.
  auto work = [&](bool reports) {
    std::vector<double> row(static_cast<size_t>(grid.columns));
    std::vector<uint8_t> inside(static_cast<size_t>(grid.columns)), any(static_cast<size_t>(grid.columns));
    for (int32_t piece; !stop && (piece = next++) < pieces;) {
      Sums* s = &sums[static_cast<size_t>(piece) * kinds];
      const int32_t last = std::min(grid.rows, (piece + 1) * kRowsAPiece);
      for (int32_t r = piece * kRowsAPiece; r < last; ++r) {
        const double y = on.Y(r);
        for (int32_t c = 0; c < grid.columns; ++c) {
          const double here = on.At(r, c);
          const double there = other ? other->Bilinear(on.X(c), y) : *level;
          row[static_cast<size_t>(c)] = onTop ? here - there : there - here;  // NaN stays NaN
        }
        if (polygons.empty()) {
          for (double d : row) s[0].Take(d);
        } else {
          // `any` makes a node inside two overlapping polygons count in both but only once in the
          // total.
          std::fill(any.begin(), any.end(), 0);
          for (size_t p = 0; p < polygons.size(); ++p) {
            MarkInside(polygons[p], grid, y, inside);
            for (size_t c = 0; c < row.size(); ++c)
              if (inside[c]) {
                s[p + 1].Take(row[c]);
                any[c] = 1;
              }
          }
          for (size_t c = 0; c < row.size(); ++c)
            if (any[c]) s[0].Take(row[c]);
        }
        if (difference) std::copy(row.begin(), row.end(), depths.begin() + static_cast<ptrdiff_t>(r) * grid.columns);
      }
      ++done;
      if (reports && platform &&
          !platform->Progress("Measuring volumes", static_cast<uint64_t>(done), static_cast<uint64_t>(pieces)))
        stop = true;
    }
  };
  {
    // The jthreads join when this block ends, so `sums`, `depths` and `stop` are final below it.
    std::vector<std::jthread> workers;
    const int threads = std::min(UsableCores(), pieces);
    for (int t = 1; t < threads; ++t) workers.emplace_back([&] { work(false); });
    work(true);
  }
  if (stop) throw Cancelled();

  Sums total;
  std::vector<Sums> perPolygon(polygons.size());
  // Adding in piece order makes the result the same for any number of threads, as floating-point
  // sums depend on order.
  for (int32_t piece = 0; piece < pieces; ++piece) {
    const Sums* s = &sums[static_cast<size_t>(piece) * kinds];
    total.Add(s[0]);
    for (size_t p = 0; p < polygons.size(); ++p) perPolygon[p].Add(s[p + 1]);
  }
  outcome.total = FiguresOf(total, cell);
  for (size_t p = 0; p < polygons.size(); ++p) {
    VolumeFigures f = FiguresOf(perPolygon[p], cell);
    f.name = polygons[p].name;
    f.polygonArea = polygons[p].area;
    outcome.total.polygonArea += f.polygonArea;
    outcome.polygons.push_back(std::move(f));
  }
  if (outcome.total.nodes == 0) {
    if (!polygons.empty() && outcome.total.uncoveredNodes == 0)
      throw Failure("the boundary holds no node of the surface " + on.source + ": it lies outside it (" +
                    Extent(on) + ")");
    throw Failure(std::string("no node ") + (polygons.empty() ? "" : "inside the boundary ") +
                  "has an elevation on both surfaces, so there is no volume to measure" +
                  (top ? " (BASE " + base.source + " covers " + Extent(base) + ", TOP " + top->source + " covers " +
                             Extent(*top) + ")"
                       : ""));
  }
  // Rows are handed over only now, in order and after the failures above, so a cancelled or empty
  // measurement delivers none. The spans point into `depths`, which ends with this call.
  if (difference)
    for (int32_t r = 0; r < grid.rows; ++r)
      difference(r, std::span<const double>(depths.data() + static_cast<size_t>(r) * grid.columns,
                                            static_cast<size_t>(grid.columns)));
  return outcome;
}

}  // namespace dtm
