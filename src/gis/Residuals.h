#pragma once
// The residuals of a cross-validation as a point layer, so the worst points
// can be looked at in a GIS beside the survey: they are mostly blunders.
#include <cstdint>
#include <span>
#include <string>

#include "database/PointRecord.h"

namespace dtm {

class Platform;

// Writes the GeoPackage `path` with one layer "residuals" of 2D points,
// fields point, elevation, estimate and residual (estimate - elevation;
// both null for a point that was not estimated), name, code and in_file
// (null where `who` has none), in the coordinate system
// `crsWkt` when it is not empty. The file is made in a private folder beside
// `path` and put in its place only when complete, so a failure leaves an
// old file as it was. `estimate[i]` and `estimated[i]` belong to points[i].
// Who each point is in its source, one entry a point of the residuals (or
// none at all where the source does not say): the name as written there,
// the code, and its place in the file (ResidualsInFile).
struct ResidualIdentities {
  std::span<const std::string> names, codes;
  std::span<const uint64_t> inFile;
};

void WriteResidualsGeoPackage(const std::string& path, std::span<const PointRecord> points,
                              std::span<const double> estimate, std::span<const uint8_t> estimated,
                              const ResidualIdentities& who, const std::string& crsWkt, Platform& platform);

}  // namespace dtm
