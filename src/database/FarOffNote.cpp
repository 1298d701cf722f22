/*
 * Turns the outcome of a far-off search into a note and words it as one progress notice. The note
 * is filled either from a body in memory or from a search already fed its points. It holds copies
 * of the named records, so wording it later needs only the fitted grid.
 */
#include "database/FarOffNote.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/Numbers.h"
#include "database/FarOffPoints.h"
#include "database/GridSizeGuard.h"

namespace dtm {

namespace {

constexpr size_t kFarOffNamed = 5;

}  // namespace

void NoteFarOffPoints(const std::optional<FarOffNote>& far, const FittedGrid& grid, dtmgrid::Progress& progress) {
  if (!far) return;
  auto nodes = [](double span, double spacing) {
    // A span has one more node than cells: 100 at spacing 30 gives 4 cells, so 5 nodes.
    return static_cast<int64_t>(std::ceil(span / spacing)) + 1;
  };
  const int64_t rows = nodes(far->Ymax - far->Ymin, grid.Dy), columns = nodes(far->Xmax - far->Xmin, grid.Dx);
  std::string named;
  for (size_t k = 0; k < far->named.size(); ++k) {
    const PointRecord& p = far->named[k];
    named += std::string(k == 0 ? "" : "; ") + "point " + std::to_string(p.Id) + " at " + ShownNumber(p.X) + ", " +
             ShownNumber(p.Y);
  }
  // The test keeps the unsigned subtraction from wrapping; 7 points give five names "and 2 more".
  if (far->count > far->named.size()) named += "; and " + std::to_string(far->count - far->named.size()) + " more";
  const size_t count = far->count;
  progress.Notice(std::to_string(count) + (count == 1 ? " point lies" : " points lie") +
                  " far off the rest of the survey and make" + (count == 1 ? "s" : "") + " the grid " +
                  GridSizeText(grid.Nr, grid.Nc) + " instead of about " + GridSizeText(rows, columns) + ": " + named +
                  "; check " + (count == 1 ? "it" : "them") + " for a typing error (--max-nodes N refuses a "
                  "grid of more than N nodes)");
}

std::optional<FarOffNote> FarOffOfBody(std::span<const PointRecord> body) {
  const std::optional<FarOff> far = FindFarOffPoints(body);
  if (!far) return std::nullopt;
  FarOffNote note{far->points.size(), {}, far->Xmin, far->Xmax, far->Ymin, far->Ymax};
  // The search gives indexes into `body` here, in ascending order.
  for (size_t k = 0; k < std::min(far->points.size(), kFarOffNamed); ++k) note.named.push_back(body[far->points[k]]);
  return note;
}

std::optional<FarOffNote> FarOffOfSearch(const FarOffSearch& search, const SurveyFigures& s) {
  // The extent must include the far-off points: Finish() reports them only if it covers at least
  // four times the others' area.
  const std::optional<FarOffFound> far = search.Finish({s.Xmin, s.Xmax, s.Ymin, s.Ymax});
  if (!far) return std::nullopt;
  FarOffNote note{far->points.size(), {}, far->Xmin, far->Xmax, far->Ymin, far->Ymax};
  for (size_t k = 0; k < std::min(far->points.size(), kFarOffNamed); ++k) note.named.push_back(far->points[k].point);
  return note;
}

}  // namespace dtm
