#pragma once
// A build of a survey too large for the memory budget, in bands of cells:
// the survey read once for its extent, then again to sort its points into
// buckets of cells in a temporary file, each bucket ordered in memory and
// appended to the database. The database is the in-memory build's, byte
// for byte, and so are the figures, the proposal, the notes and the
// duplicates.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "database/DatabaseBuilder.h"
#include "database/GridFitting.h"

namespace dtm {

// The extent and count of points that come a batch at a time, in survey
// order, widened by MeasureExtent's rule (from the first point, a value
// replaces the extent's only when it lies strictly beyond it), and a sample
// of their places spread evenly over the survey for the layout of the
// buckets: every `step`-th point, the step doubled whenever the sample
// grows past its room.
struct SurveyPass {
  uint64_t count = 0;
  double Xmin = 0, Xmax = 0, Ymin = 0, Ymax = 0, Zmin = 0, Zmax = 0;
  std::vector<std::pair<double, double>> places;
  uint64_t step = 1;
  static constexpr size_t kPlaces = size_t{1} << 16;

  void Add(std::span<const PointRecord> points, bool withPlaces) {
    for (const PointRecord& p : points) {
      if (count == 0) {
        Xmin = Xmax = p.X;
        Ymin = Ymax = p.Y;
        Zmin = Zmax = p.Z;
      }
      if (p.X > Xmax) Xmax = p.X;
      if (p.X < Xmin) Xmin = p.X;
      if (p.Y > Ymax) Ymax = p.Y;
      if (p.Y < Ymin) Ymin = p.Y;
      if (p.Z > Zmax) Zmax = p.Z;
      if (p.Z < Zmin) Zmin = p.Z;
      if (withPlaces && count % step == 0) {
        places.emplace_back(p.X, p.Y);
        if (places.size() >= 2 * kPlaces) {
          size_t kept = 0;
          for (size_t k = 0; k < places.size(); k += 2) places[kept++] = places[k];
          places.resize(kept);
          step *= 2;
        }
      }
      ++count;
    }
  }
  SurveyFigures Figures(const std::string& path) const {
    return {path, count, Xmin, Xmax, Ymin, Ymax, Zmin, Zmax};
  }
  bool SameAs(const SurveyPass& o) const {
    return count == o.count && Xmin == o.Xmin && Xmax == o.Xmax && Ymin == o.Ymin && Ymax == o.Ymax &&
           Zmin == o.Zmin && Zmax == o.Zmax;
  }
};

// The temporary folder the options name, or the system's.
std::string TemporaryFolderOf(const BuildOptions& options);

// The figures of a database just built into `built`, whether it was built
// in memory or in bands.
void TakeBuiltFigures(BuiltDatabase& built, const FittedGrid& grid, const DatabaseHeader& header, double cellSize);

// Whether the regular file `bytes` holds more points than an in-memory
// build of `budget` bytes can hold.
bool NeedsBands(const SurveyBytes& bytes, uint64_t budget);

// A survey too large for the memory budget, built in bands: `bytes` is the
// coordinate file (or the copy of a pipe's), or null for the survey of
// options.readPieces; `streamed` the figures of its first reading when
// that is done already (a pipe's, while it was copied).
void BuildInBands(const BuildRequest& request, dtmgrid::Progress& progress, const SurveyBytes* bytes,
                  const std::optional<SurveyPass>& streamed, BuiltDatabase& built);

}  // namespace dtm
