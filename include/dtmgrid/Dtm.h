#pragma once
// A DTM from a survey in one call: the database built (kept or temporary),
// then the grid run into the DTM text and any other sinks.
#include <span>
#include <string>

#include "dtmgrid/Database.h"
#include "dtmgrid/Grid.h"
#include "dtmgrid/Progress.h"

namespace dtmgrid {

struct DtmRequest {
  // The survey, as BuildRequest takes it: `points` when not empty, else the
  // file `survey`.
  std::vector<Point> points;
  SurveyRequest survey;
  std::string dtm;       // the DTM text file to write; empty: only `sinks`
  std::string database;  // keep the database here; empty: a temporary one, removed at the end
  CellSize cell;
  GridRequest grid;
  uint64_t memoryBudget = 0;    // as BuildRequest
  std::string temporaryFolder;  // for the temporary database and a build in bands
  // Further outputs of the same run (a raster: dtmgrid/gis/Gis.h).
  std::span<GridSink* const> sinks;
};

struct DtmResult {
  BuildResult build;
  GridResult grid;
};

// Throws what BuildDatabase and RunGrid throw; the DTM file and a kept
// database keep their old bytes unless the whole run got through.
DtmResult MakeDtm(const DtmRequest& request, Progress& progress);

}  // namespace dtmgrid
