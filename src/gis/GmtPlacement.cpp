#include "gis/GmtPlacement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Numbers.h"
#include "formats/DtmFile.h"

// The arithmetic below repeats GMT's and GDAL's step by step, each product
// and sum rounded on its own as theirs are (the build gives this file
// -ffp-contract=off).

namespace dtm {

namespace {

// GMT's check of a limit `v` of a grid of spacing `inc`, as it runs after
// reading any grid's header.
double GmtRoundOff(double v, double inc) {
  const double d = 0.5 * inc;
  const double q = v / d;
  const double r = std::rint(q);
  const double slop = std::fabs(q - r);
  return slop > 1e-12 && slop < 1e-4 ? r * d : v;
}

// What the readers make of one choice of spacing and origin for an axis:
// the limits GMT keeps, and GDAL's centres of the outer pixels.
struct Reading {
  double gmtLow, gmtHigh, centreLow, centreHigh;
};

double Tolerance(const NodeAxis& axis) {
  return kPlacementTolerance * std::max(std::fabs(axis.low), std::fabs(axis.high));
}

// How far the outer centres are from the outer nodes, or infinity when GMT
// would leave a node outside its limits.
double Deviation(const NodeAxis& axis, const Reading& r) {
  if (!(r.gmtLow <= axis.low && r.gmtHigh >= axis.high)) return std::numeric_limits<double>::infinity();
  return std::max(std::fabs(r.centreLow - axis.low), std::fabs(r.centreHigh - axis.high));
}

// A few doubles either side of `v`, `v` first.
std::vector<double> Around(double v, int steps) {
  std::vector<double> out{v};
  double up = v, down = v;
  for (int i = 0; i < steps; ++i) {
    up = std::nextafter(up, std::numeric_limits<double>::infinity());
    down = std::nextafter(down, -std::numeric_limits<double>::infinity());
    out.push_back(up);
    out.push_back(down);
  }
  return out;
}

// The spacings worth trying: the nodes' own, and those whose multiples GMT
// snaps to that fall on the lowest node (low / k) or the highest
// (high / (k + count - 1)), k being the lowest node's place among the
// multiples of the spacing. The limits GMT keeps hold both outer nodes only
// for a spacing between these two, an interval often narrower than one
// step between doubles, so the doubles nearest each are tried too.
std::vector<double> SpacingsToTry(const NodeAxis& axis) {
  std::vector<double> bases{axis.spacing};
  const double k = std::rint(axis.low / axis.spacing);
  if (k != 0) bases.push_back(axis.low / k);
  const double kHigh = k + static_cast<double>(axis.count - 1);
  if (kHigh != 0) bases.push_back(axis.high / kHigh);
  std::vector<double> out;
  for (double base : bases)
    if (std::isfinite(base) && base > 0)
      for (double size : Around(base, 16)) out.push_back(size);
  return out;
}

// The best of the choices `read(size, origin)` for spacings near the
// nodes' own and origins near `originFor(size)`: every node inside GMT's
// limits, the outer centres nearest their nodes and within `tolerance`.
// Keeps the nodes' own values when no choice does (or they already do).
template <class OriginFor, class Read>
void Choose(const NodeAxis& axis, double tolerance, OriginFor originFor, Read read, double& size, double& origin) {
  size = axis.spacing;
  origin = originFor(size);
  if (Deviation(axis, read(size, origin)) <= tolerance) return;
  double best = std::numeric_limits<double>::infinity();
  for (double trySize : SpacingsToTry(axis))
    for (double tryOrigin : Around(originFor(trySize), 2)) {
      const double deviation = Deviation(axis, read(trySize, tryOrigin));
      if (deviation <= tolerance && deviation < best) {
        best = deviation;
        size = trySize;
        origin = tryOrigin;
      }
    }
}

// GDAL keeps a point-registered GeoTIFF's origin as the first pixel's
// centre and takes half a pixel off when it reads it back.
double GeoTiffColumnEdge(double edge, double size) { return (edge + size * 0.5) - size * 0.5; }
double GeoTiffRowEdge(double edge, double size) { return (edge + -size * 0.5) - -size * 0.5; }

// GMT reads a GeoTIFF through GDAL: the corners of the outer pixels, then
// half a pixel in for a grid of nodes.
Reading ReadColumns(double size, double edge, int32_t count) {
  const double e = GeoTiffColumnEdge(edge, size);
  const double n = static_cast<double>(count);
  return {GmtRoundOff(e + size / 2, size), GmtRoundOff((e + size * n) - size / 2, size), e + 0.5 * size,
          e + (n - 0.5) * size};
}

Reading ReadRows(double size, double edge, int32_t count) {
  const double e = GeoTiffRowEdge(edge, size);
  const double n = static_cast<double>(count);
  return {GmtRoundOff((e + -size * n) + size / 2, size), GmtRoundOff(e - size / 2, size), e + (n - 0.5) * -size,
          e + 0.5 * -size};
}

// GMT reads a Surfer 7 grid's and an ESRI ASCII grid's header itself: the
// lowest node and the spacing.
Reading ReadFromLowNode(double size, double low, int32_t count) {
  const double high = low + static_cast<double>(count - 1) * size;
  return {GmtRoundOff(low, size), GmtRoundOff(high, size), low, high};
}

}  // namespace

GridNodes NodesOfDtmText(const GridShape& grid, int64_t firstRow, int32_t rows) {
  double figures[6] = {0, 0, grid.Xmin, grid.Ymax, grid.Dx, grid.Dy};
  const std::string header = DtmHeaderText(grid.Nr, grid.Nc, grid.Xmin, grid.Ymax, grid.Dx, grid.Dy);
  std::string_view rest = header;
  for (int i = 0; i < 6; ++i) {
    const size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t' || item.back() == '\r' || item.back() == '\n'))
      item.remove_suffix(1);
    if (i >= 2)
      if (const std::optional<double> value = ParseDecimal(item); value) figures[i] = *value;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  const double xmin = figures[2], ymax = figures[3], dx = figures[4], dy = figures[5];
  const double north = ymax - static_cast<double>(firstRow) * dy;
  return {{xmin, xmin + static_cast<double>(grid.Nc - 1) * dx, grid.Nc, dx},
          {ymax - static_cast<double>(firstRow + rows - 1) * dy, north, rows, dy}};
}

GmtLimits GmtKeptLimits(double low, double high, double spacing) {
  return {GmtRoundOff(low, spacing), GmtRoundOff(high, spacing)};
}

PixelAxis PlaceColumns(const NodeAxis& x) {
  PixelAxis out;
  Choose(
      x, Tolerance(x), [&](double size) { return x.low - size / 2; },
      [&](double size, double edge) { return ReadColumns(size, edge, x.count); }, out.size, out.edge);
  return out;
}

PixelAxis PlaceRows(const NodeAxis& y) {
  PixelAxis out;
  Choose(
      y, Tolerance(y), [&](double size) { return y.high + size / 2; },
      [&](double size, double edge) { return ReadRows(size, edge, y.count); }, out.size, out.edge);
  return out;
}

SurferAxis PlaceSurferAxis(const NodeAxis& axis) {
  SurferAxis out;
  Choose(
      axis, Tolerance(axis), [&](double) { return axis.low; },
      [&](double size, double low) { return ReadFromLowNode(size, low, axis.count); }, out.size, out.low);
  return out;
}

AsciiGridPlace PlaceAsciiGrid(const NodeAxis& x, const NodeAxis& y) {
  // One cell for both axes: by default the columns' spacing, the rows
  // counted from the north node with it (the rows' spacing differs in its
  // last digits at most). A choice may put no centre further from its node
  // than that does, plus the tolerance.
  AsciiGridPlace out{x.low, y.high - static_cast<double>(y.count - 1) * x.spacing, x.spacing};
  const double xTolerance = Tolerance(x);
  const double yTolerance = Tolerance(y) + std::fabs(out.south - y.low);
  // A choice's score: the axes on which GMT would drop nodes, then the
  // centres' distance from their nodes (a share of the tolerance, at most 1).
  struct Score {
    int dropped;
    double deviation;
    bool operator<(const Score& o) const {
      return dropped != o.dropped ? dropped < o.dropped : deviation < o.deviation;
    }
  };
  auto score = [](const NodeAxis& axis, double tolerance, double cell, double low) {
    const Reading r = ReadFromLowNode(cell, low, axis.count);
    const double centres = std::max(std::fabs(r.centreLow - axis.low), std::fabs(r.centreHigh - axis.high));
    return Score{r.gmtLow <= axis.low && r.gmtHigh >= axis.high ? 0 : 1, centres / tolerance};
  };
  auto both = [](const Score& a, const Score& b) {
    return Score{a.dropped + b.dropped, std::max(a.deviation, b.deviation)};
  };
  Score best = both(score(x, xTolerance, out.cell, out.west), score(y, yTolerance, out.cell, out.south));
  if (best.dropped == 0) return out;
  std::vector<double> cells = SpacingsToTry(x);
  for (double cell : SpacingsToTry(y)) cells.push_back(cell);
  for (double cell : cells) {
    // Each axis on its own: the best west, then the best south.
    double west = x.low, south = y.low;
    Score westScore{2, 0}, southScore{2, 0};
    for (double w : Around(x.low, 2))
      if (const Score s = score(x, xTolerance, cell, w); s.deviation <= 1 && s < westScore) westScore = s, west = w;
    for (double base : {y.low, y.high - static_cast<double>(y.count - 1) * cell})
      for (double s : Around(base, 2))
        if (const Score t = score(y, yTolerance, cell, s); t.deviation <= 1 && t < southScore)
          southScore = t, south = s;
    if (westScore.dropped > 1 || southScore.dropped > 1) continue;  // a centre too far from its node
    if (const Score s = both(westScore, southScore); s < best) {
      best = s;
      out = {west, south, cell};
    }
  }
  return out;
}

}  // namespace dtm
