#pragma once
// The jobs behind export, render and contours, for a front (Jobs.h): the
// public calls run them for a Progress, the command line for its terminal,
// whose messages and summaries they leave as they were.
#include "dtmgrid/gis/Contours.h"
#include "dtmgrid/gis/Raster.h"
#include "dtmgrid/gis/Render.h"
#include "dtmgrid/gis/Volume.h"
#include "library/Jobs.h"

namespace dtm::library {

// `withProgress`: the conversion reports its rows (the command line's
// export never did).
dtmgrid::gis::ExportResult ExportJob(const dtmgrid::gis::ExportRequest& request, Front& front, bool withProgress);
dtmgrid::gis::RenderResult RenderJob(const dtmgrid::gis::RenderRequest& request, Front& front);
dtmgrid::gis::ContourResult ContoursJob(const dtmgrid::gis::ContourRequest& request, Front& front);
// Writes the difference raster and the report when asked.
dtmgrid::gis::VolumeResult VolumeJob(const dtmgrid::gis::VolumeRequest& request, Front& front);

// The coordinate system kept beside the database `db`, with a note through
// the front's platform when it is read from the file's old name.
std::string DatabaseCrsNoted(const std::string& db, Front& front);

}  // namespace dtm::library
