#pragma once
// The surface of the methods that read the whole survey at once: the
// Delaunay triangulation of the points' places, each place carrying one
// elevation. `tin` interpolates linearly in its triangles, `natural` takes
// Sibson's natural-neighbour coordinates from it, `nearest` the elevation of
// the nearest place. CGAL builds it with exact predicates; its types stay in
// the sources (DelaunayTypes.h), so this header costs a compile nothing.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dtm {

struct PointRecord;

// A hard breakline: a 3D line along which the surface breaks (a top of
// bank, a toe, a flowline). Its vertices become places of the surface with
// their own elevations, and its segments edges that no triangle crosses.
struct BreaklineVertex {
  double x = 0, y = 0, z = 0;
};
struct Breakline {
  std::string name;  // for messages: "line 3 of ditch.gpkg"
  std::vector<BreaklineVertex> vertices;
  // The vertices are points given as well (a line strung from the survey's
  // codes): they are places already, not points that share one.
  bool ofPoints = false;
};

// How far (in elevation) two breaklines may disagree where they cross: the
// crossing becomes a vertex of both at the mean of their elevations there,
// and one of a larger disagreement is refused.
inline constexpr double kDefaultCrossingTolerance = 0.01;

// What the triangulation made of the survey.
struct SurfaceFigures {
  int64_t points = 0;      // points given
  int64_t places = 0;      // distinct eastings and northings: the vertices
  int64_t duplicates = 0;  // points that share a place with a point before them (points - places)
  int64_t triangles = 0;   // finite triangles (0 when every place lies on one line)
  int64_t breaklineSegments = 0;  // constrained segments given
  int64_t crossings = 0;          // vertices made where two breaklines cross
};

class SurfaceCursor;

// The triangles of a surface, for the files that hand a TIN on: its
// places in the order of the points given (a crossing of breaklines after
// them), each with its elevation, and every finite triangle as three
// indices into them, counter-clockwise seen from above (easting to the
// right, northing up).
struct SurfaceMesh {
  struct Place {
    double x, y, z;
  };
  std::vector<Place> places;
  std::vector<std::array<uint32_t, 3>> triangles;
};

class DelaunaySurface {
 public:
  // The triangulation of `points`. Points that share an easting and a
  // northing make one vertex whose elevation is their mean, summed in the
  // order given. Throws Failure for a point that is not finite.
  explicit DelaunaySurface(std::span<const PointRecord> points);
  // The triangulation constrained by `breaklines` (for tin only): their
  // vertices are places too (one on a surveyed place takes part in its
  // mean, as another point there would), and two that cross are split at
  // the crossing with the elevation of each line there, interpolated along
  // its segment, when they agree within `crossingTolerance`; otherwise
  // Failure names both lines and the place.
  DelaunaySurface(std::span<const PointRecord> points, std::span<const Breakline> breaklines,
                  double crossingTolerance = kDefaultCrossingTolerance);
  ~DelaunaySurface();
  DelaunaySurface(const DelaunaySurface&) = delete;
  DelaunaySurface& operator=(const DelaunaySurface&) = delete;

  const SurfaceFigures& Figures() const { return figures_; }
  // True when the places span an area (three not on one line): only then
  // has the surface an inside.
  bool HasArea() const;
  // True when breaklines constrain it: only Linear then honours them, and
  // Natural and Nearest refuse to run on it.
  bool HasBreaklines() const;
  // Every place and triangle (empty triangles when the places have no area).
  SurfaceMesh Mesh() const;

  // Leave-one-out: each of `points` (those the surface was built from, in
  // the same order) estimated at its own place by `rule` from the surface
  // of the others. A point that shares its place takes the mean of the
  // others there; any other point's vertex is taken out, the estimate
  // made, and the vertex put back. estimates[i] is set and estimated[i] 1
  // for a point inside the hull of the others; `step` hears every point
  // done and may throw to stop. Not on a surface with breaklines (Failure).
  enum class Rule : uint8_t { Linear, Natural, Nearest };
  void LeaveOneOut(std::span<const PointRecord> points, Rule rule, std::span<double> estimates,
                   std::span<uint8_t> estimated, const std::function<void(size_t done)>& step);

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

  // Linear interpolation in the triangle that holds (x, y), the breaklines'
  // triangles when there are breaklines.
  std::optional<double> Linear(double x, double y);
  // Sibson's natural-neighbour interpolation (methods/natural). Throws
  // Failure on a surface with breaklines.
  std::optional<double> Natural(double x, double y);
  // The elevation of the nearest place (methods/nearest); Failure on a
  // surface with breaklines.
  std::optional<double> Nearest(double x, double y);

  struct State;

 private:
  friend class DelaunaySurface;  // LeaveOneOut starts the walk where it took a vertex out
  const DelaunaySurface& surface_;
  std::unique_ptr<State> state_;
};

}  // namespace dtm
