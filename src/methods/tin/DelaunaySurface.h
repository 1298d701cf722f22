#pragma once
// The surface of the methods that read the whole survey at once: the
// Delaunay triangulation of the points' places, each place carrying one
// elevation. `tin` interpolates linearly in its triangles, `natural` takes
// Sibson's natural-neighbour coordinates from it, `nearest` the elevation of
// the nearest place. CGAL builds it with exact predicates; its types stay in
// the sources (DelaunayTypes.h), so this header costs a compile nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace dtm {

struct PointRecord;

// What the triangulation made of the survey.
struct SurfaceFigures {
  int64_t points = 0;      // points given
  int64_t places = 0;      // distinct eastings and northings: the vertices
  int64_t duplicates = 0;  // points that share a place with a point before them (points - places)
  int64_t triangles = 0;   // finite triangles (0 when every place lies on one line)
};

class SurfaceCursor;

class DelaunaySurface {
 public:
  // The triangulation of `points`. Points that share an easting and a
  // northing make one vertex whose elevation is their mean, summed in the
  // order given. Throws Failure for a point that is not finite.
  explicit DelaunaySurface(std::span<const PointRecord> points);
  ~DelaunaySurface();
  DelaunaySurface(const DelaunaySurface&) = delete;
  DelaunaySurface& operator=(const DelaunaySurface&) = delete;

  const SurfaceFigures& Figures() const { return figures_; }
  // True when the places span an area (three not on one line): only then
  // has the surface an inside.
  bool HasArea() const;

  struct Impl;

 private:
  friend class SurfaceCursor;
  std::unique_ptr<Impl> impl_;
  SurfaceFigures figures_;
};

// The surface's values, one query at a time, for one thread: it remembers
// where the last query ended, so that a walk from node to node along a row
// takes a step or two. Queries read the surface only, so any number of
// cursors may run on one surface at once. Every value is empty outside the
// convex hull of the places; on the hull's edges and corners it is there.
// The values depend on the query and the surface alone, never on the
// queries before it (a node on an edge is interpolated along the edge,
// ties for the nearest place go to the one given first), so a grid comes
// out the same for any split over threads.
class SurfaceCursor {
 public:
  explicit SurfaceCursor(const DelaunaySurface& surface);
  ~SurfaceCursor();
  SurfaceCursor(const SurfaceCursor&) = delete;
  SurfaceCursor& operator=(const SurfaceCursor&) = delete;

  // Linear interpolation in the triangle that holds (x, y).
  std::optional<double> Linear(double x, double y);
  // Sibson's natural-neighbour interpolation (methods/natural).
  std::optional<double> Natural(double x, double y);
  // The elevation of the nearest place (methods/nearest).
  std::optional<double> Nearest(double x, double y);

  struct State;

 private:
  const DelaunaySurface& surface_;
  std::unique_ptr<State> state_;
};

}  // namespace dtm
