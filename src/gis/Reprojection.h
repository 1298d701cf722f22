#pragma once
// A survey's points turned from one coordinate system into another before
// the build (--to-crs): a grid needs eastings and northings in a length
// unit, and a survey in longitude and latitude has none.
#include <string>
#include <vector>

#include "database/PointRecord.h"
#include "dtmgrid/Progress.h"

namespace dtm {


// Turns the eastings and northings of `points` from the system `fromWkt`
// into `toWkt` (both WKT), through PROJ, in place: the order, the point
// numbers and the elevations stay as they were (a compound system's
// vertical part would need a geoid model the machine may lack, and the
// grid interpolates the elevations as given). The same points and systems
// give the same coordinates, bit for bit, on every run. Throws Failure when
// PROJ has no way between the two, naming the first point it cannot turn
// (outside the system's area), and Cancelled when the progress
// asks to stop.
void ReprojectPoints(std::vector<PointRecord>& points, const std::string& fromWkt, const std::string& toWkt,
                     dtmgrid::Progress& progress);

// "EPSG:4326 (WGS 84)", or the system's name alone when it has no code:
// how a message names a system it refuses or turns.
std::string CrsTitle(const std::string& wkt);

}  // namespace dtm
