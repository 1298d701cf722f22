#include "database/GridFitting.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "base/Failure.h"
#include "base/Guarded.h"
#include "base/Numbers.h"
#include "base/Parallel.h"
#include "database/DatabaseBuilder.h"

namespace dtm {

namespace {

std::string Points(size_t count) { return std::to_string(count) + (count == 1 ? " point" : " points"); }

}  // namespace

// The extent of the points, widened point by point in file order: a value
// replaces the extent's only when it lies strictly beyond it, so of two
// equal values (0 and -0) the first one stays. Parts of the survey are
// measured side by side and joined in order by the same rule; a part
// starts from nothing (a value that is not a number never widens it), and
// the whole from the first point, as the pass from the first point does.
void MeasureExtent(Survey& s) {
  const size_t n = s.body.size();
  s.count = n;
  if (n == 0) return;
  struct Extent {
    double Xmin = INFINITY, Xmax = -INFINITY, Ymin = INFINITY, Ymax = -INFINITY, Zmin = INFINITY, Zmax = -INFINITY;
  };
  auto widen = [](Extent& e, double x, double y, double z) {
    if (x > e.Xmax) e.Xmax = x;
    if (x < e.Xmin) e.Xmin = x;
    if (y > e.Ymax) e.Ymax = y;
    if (y < e.Ymin) e.Ymin = y;
    if (z > e.Zmax) e.Zmax = z;
    if (z < e.Zmin) e.Zmin = z;
  };
  const int parts = ThreadsFor(n, size_t{1} << 16);
  std::vector<Extent> found(static_cast<size_t>(parts));
  RunParts(parts, [&](int t) {
    // Measured apart from the other parts' (they share cache lines).
    Extent e;
    const size_t end = PartBegin(n, parts, t + 1);
    for (size_t i = PartBegin(n, parts, t); i < end; ++i) widen(e, s.body[i].X, s.body[i].Y, s.body[i].Z);
    found[static_cast<size_t>(t)] = e;
  });
  const PointRecord& first = s.body[0];
  Extent all{first.X, first.X, first.Y, first.Y, first.Z, first.Z};
  for (const Extent& e : found) {
    if (e.Xmax > all.Xmax) all.Xmax = e.Xmax;
    if (e.Xmin < all.Xmin) all.Xmin = e.Xmin;
    if (e.Ymax > all.Ymax) all.Ymax = e.Ymax;
    if (e.Ymin < all.Ymin) all.Ymin = e.Ymin;
    if (e.Zmax > all.Zmax) all.Zmax = e.Zmax;
    if (e.Zmin < all.Zmin) all.Zmin = e.Zmin;
  }
  s.Xmin = all.Xmin;
  s.Xmax = all.Xmax;
  s.Ymin = all.Ymin;
  s.Ymax = all.Ymax;
  s.Zmin = all.Zmin;
  s.Zmax = all.Zmax;
}

// The proposed cell size: the spacing of a grid with about as many cells
// as points over the points' extent. With the answer given already,
// nothing needs the proposal, so a survey too long and narrow for one is no
// failure: 0 stands in for it, and the given size decides.
double ProposeCellSize(const SurveyFigures& s, bool answerGiven) {
  const std::string& path = s.path;
  double width = s.Xmax - s.Xmin, height = s.Ymax - s.Ymin;
  if (s.count == 1) {
    throw Failure("only 1 point was read, and points that lie on one northing or easting cannot make a "
                  "grid; a grid needs points spread both east-west and north-south");
  }
  if (height == 0 || width == 0) {
    throw Failure("all " + Points(s.count) + " lie on one " +
                  std::string(height == 0 ? "northing" : "easting") +
                  "; a grid needs points spread both east-west and north-south");
  }
  // Coordinates near the ends of the doubles may lie farther apart than a
  // double can say.
  if (!std::isfinite(width) || !std::isfinite(height)) {
    bool across = !std::isfinite(width);
    throw Failure("arithmetic overflow: the " + std::string(across ? "eastings" : "northings") +
                  " of the coordinate file " + path + " run from " + ShownNumber(across ? s.Xmin : s.Ymin) +
                  " to " + ShownNumber(across ? s.Xmax : s.Ymax) +
                  ", farther apart than the largest number (1.8E+308)");
  }
  double count = static_cast<double>(s.count);
  double ratio = width / height;
  double root = std::sqrt(count);
  // A survey much longer than it is wide needs more first rows or columns
  // than 32 bits can count (or more than a double, when the ratio itself
  // overflows); its proposal would be a grid too large to build anyway.
  auto estimate = [&](double value, const char* what) -> std::optional<int32_t> {
    try {
      return RoundHalfEven32(value);
    } catch (const Failure&) {
      if (answerGiven) return std::nullopt;
      throw Failure("the survey in the coordinate file " + path +
                    " is too long and narrow to propose a cell size: the proposed number of " + what + ", " +
                    (std::isfinite(value) ? ShownNumber(value) : std::string("more than 1.8E+308")) +
                    ", does not fit in 32 bits; give the cell size instead (dtmgrid build --cell SIZE)");
    }
  };
  std::optional<int32_t> rows = estimate(root / ratio + 1, "rows");
  std::optional<int32_t> columns = estimate(root * ratio + 1, "columns");
  if (!rows || !columns) return 0;
  int32_t nr = *rows, nc = *columns;
  // A long, narrow survey (a road corridor) rounds one first estimate to a
  // single row or column; its spacing is then undefined and the other one
  // is the proposal, instead of a division by zero ending the build.
  if (nr <= 1) return width / (nc - 1);
  if (nc <= 1) return height / (nr - 1);
  double dy0 = height / (nr - 1);
  double dx0 = width / (nc - 1);
  return dy0 > dx0 ? dy0 : dx0;
}

double ChooseCellSize(double proposed, const BuildOptions& options) {
  if (options.useProposed) return proposed;
  if (options.cellSize) return *options.cellSize;
  std::string answer;
  if (options.cellAnswer) {
    answer = *options.cellAnswer;
  } else if (!options.askCellSize) {
    return proposed;
  } else {
    // An empty answer (or a cancelled box) asks again.
    do {
      answer = options.askCellSize(proposed);
      if (answer.empty() && options.emptyAnswerTakesProposal) return proposed;
    } while (answer.empty());
  }
  std::optional<double> size = AnswerNumber(answer);
  if (!size) throw Failure("the cell size \"" + answer + "\" is not a number (or too large to be one)");
  if (!std::isfinite(*size) || *size <= 0)
    throw Failure("the cell size must be a positive number, not " + answer);
  return *size;
}

namespace {

// The first edge k * size + low (k = 1, 2, ...) that reaches `high`,
// found without stepping cell by cell; k must stay within 32 bits.
double SnapHighEdge(double low, double high, double size) {
  double estimate = std::ceil((high - low) / size);
  if (!(estimate < 2147483647.0 + 2))
    throw Failure("grid too large: more than 2147483647 cells across");
  int64_t k = std::max<int64_t>(1, static_cast<int64_t>(estimate));
  auto edge = [&](int64_t n) { return static_cast<double>(n) * size + low; };
  while (k > 1 && edge(k - 1) >= high) --k;
  while (edge(k) < high) ++k;
  if (k > INT32_MAX) throw Failure("grid too large: more than 2147483647 cells across");
  return edge(k);
}

}  // namespace

FittedGrid FitGrid(const SurveyFigures& s, double size) {
  FittedGrid g{};
  try {
    g.Xmin = Finite(FloorDouble(CheckedDiv(s.Xmin, size, "the west edge")) * size, "the west edge");
    g.Xmax = Finite(SnapHighEdge(g.Xmin, s.Xmax, size), "the east edge");
    g.Ymin = Finite(FloorDouble(CheckedDiv(s.Ymin, size, "the south edge")) * size, "the south edge");
    g.Ymax = Finite(SnapHighEdge(g.Ymin, s.Ymax, size), "the north edge");
    g.Nr = RoundHalfEven32(CheckedDiv(g.Ymax - g.Ymin, size, "the number of rows") + 1);
    g.Nc = RoundHalfEven32(CheckedDiv(g.Xmax - g.Xmin, size, "the number of columns") + 1);
    g.NodeCount = CheckedMul32(g.Nc, g.Nr, "the number of nodes");
    g.CellCount = CheckedMul32(g.Nc - 1, g.Nr - 1, "the number of cells");
    g.Dx = CheckedDiv(g.Xmax - g.Xmin, g.Nc - 1, "the column spacing");
    g.Dy = CheckedDiv(g.Ymax - g.Ymin, g.Nr - 1, "the row spacing");
  } catch (const Failure& f) {
    throw Failure("the cell size " + ShownNumber(size) + " gives the survey in " + s.path +
                  " a grid too large for this program (at most 2147483647 nodes): " + f.what() +
                  "; choose a larger cell size");
  }
  return g;
}

void CheckCellSizeFits(double cellSize) {
  if (cellSize >= 2147483648.0)
    throw Failure("the cell size " + ShownNumber(cellSize) + " is too large (at most 2147483647)");
}

DatabaseHeader HeaderOf(const SurveyFigures& s, const FittedGrid& grid, double cellSize) {
  DatabaseHeader header;
  header.PointCount = static_cast<int32_t>(s.count);
  header.Xmin = grid.Xmin;
  header.Ymin = grid.Ymin;
  header.Zmin = s.Zmin;
  header.Nr = grid.Nr;
  header.Nc = grid.Nc;
  CheckCellSizeFits(cellSize);
  header.CellSize = FloorToLong(cellSize);
  header.Xmax = grid.Xmax;
  header.Ymax = grid.Ymax;
  header.Zmax = s.Zmax;
  return header;
}

}  // namespace dtm
