#pragma once
// An XYZ raster is a list of points, one line a node, and every program
// that reads one takes each line for a point of the ground: a nodata line
// (-9999 unless --nodata) reads as a real elevation there. So the nodes
// that have no value are left out of the file, as GDAL's own XYZ reader
// allows for rows read in order.
#include <cstdint>
#include <string>

namespace dtm {

// Rewrites the XYZ file at `path` (written by GDAL, not yet in place) without
// the lines whose value is `nodata`, compared as the band's type holds it
// (`float32`: as a float). A header line is kept. Returns the lines left
// out. `shownPath` names the raster in messages. Throws Failure.
int64_t LeaveOutNodataLines(const std::string& path, double nodata, bool float32, const std::string& shownPath);

}  // namespace dtm
