#pragma once
// Small LAS point clouds written by the tests: LAS 1.2, point format 0,
// every point the first of one return.
#include <cstdint>
#include <string>
#include <vector>

namespace dtm::testing {

struct LasRecord {
  int32_t x = 0, y = 0, z = 0;  // in steps of the scale, from the offsets
  uint8_t classification = 2;   // 2: ground
};

// The same scale on every axis; offsets for easting and northing (the
// elevation has none). A `wkt` that is not empty goes into the coordinate
// system's WKT record, as it is; `geoKeys` that are not empty into a
// GeoKeyDirectory record (34735), as LAS 1.2 keeps a coordinate system.
void WriteLasFile(const std::string& path, const std::vector<LasRecord>& records, double scale,
                  double xOffset = 0, double yOffset = 0, const std::string& wkt = {},
                  const std::vector<uint16_t>& geoKeys = {});

// The GeoKeyDirectory of a projected system by its EPSG code: version 1.1.0,
// GTModelTypeGeoKey 1 (projected), GTRasterTypeGeoKey 1, ProjectedCSTypeGeoKey.
std::vector<uint16_t> ProjectedGeoKeys(uint16_t epsg);

}  // namespace dtm::testing
