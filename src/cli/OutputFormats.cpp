/*
 * Decides from a table whether an output goes through GDAL or Qt, by its kind and the end of its
 * name.
 */
#include "cli/OutputFormats.h"

#include <algorithm>
#include <cctype>

namespace dtm {

const std::vector<OutputFormatEntry>& OutputFormats() {
  using enum OutputKind;
  // Order matters where entries share a kind, as the lookup stops at the first match. An empty
  // extension matches any name, so an entry with one must follow its kind's specific extensions.
  static const std::vector<OutputFormatEntry> formats{
      {DtmText, "", "DTM text", false},
      {Part, "", "part file of a band", false},
      {Raster, "", "raster (GeoTIFF, COG, ESRI ASCII grid, XYZ, Surfer)", true},
      {QualityMap, "", "two-band GeoTIFF", true},
      {Contours, "", "contour lines (GeoPackage, Shapefile, GeoJSON, DXF)", true},
      {Picture, "", "PNG", true},
      {Residuals, ".csv", "CSV", false},
      {Residuals, ".gpkg", "GeoPackage point layer", true},
      {Report, ".csv", "CSV", false},
      {Report, ".json", "JSON", false},
  };
  return formats;
}

bool OutputNeedsGis(OutputKind kind, const std::string& path) {
  std::string lower(path);
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
  // which is undefined. For Residuals, "A.GPKG" becomes "a.gpkg", fails ".csv", matches ".gpkg"
  // and gives true.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const OutputFormatEntry& format : OutputFormats())
    if (format.kind == kind && lower.ends_with(format.extension)) return format.needsGis;
  return false;
}

}  // namespace dtm
