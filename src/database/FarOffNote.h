#pragma once
// The note a build gives about points far off the rest of the survey (a
// typing error in a coordinate), which blow up the grid.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "database/GridFitting.h"
#include "database/FarOffPoints.h"
#include "database/PointRecord.h"
#include "dtmgrid/Progress.h"

namespace dtm {

// What the note about far-off points names: how many there are, the first
// few of them in survey order, and the extent of the others.
struct FarOffNote {
  size_t count = 0;
  std::vector<PointRecord> named;
  double Xmin = 0, Xmax = 0, Ymin = 0, Ymax = 0;
};

// Points far off the rest are named before the grid they blow up is
// written (or refused by the grid size guard); nothing when `far` is none.
void NoteFarOffPoints(const std::optional<FarOffNote>& far, const FittedGrid& grid, dtmgrid::Progress& progress);

// The far-off points of a body held in memory, and of a search over a
// survey read in pieces.
std::optional<FarOffNote> FarOffOfBody(std::span<const PointRecord> body);
std::optional<FarOffNote> FarOffOfSearch(const FarOffSearch& search, const SurveyFigures& s);

}  // namespace dtm
