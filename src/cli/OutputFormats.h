#pragma once
// The files dtmgrid writes, by what they hold and their name's extension,
// with whether writing one needs GDAL or Qt. The raster and contour
// formats themselves (GDAL's drivers, by name and extension) are listed in
// gis/RasterFormats.cpp and gis/ContourFormats.cpp; every one of them
// needs GDAL.
#include <string>
#include <vector>

namespace dtm {

enum class OutputKind { DtmText, Part, Raster, QualityMap, Contours, Picture, Residuals, Report };

struct OutputFormatEntry {
  OutputKind kind;
  const char* extension;  // lower case, as ".csv"; empty: whatever the name
  const char* format;     // as the help names it
  bool needsGis;          // written through GDAL or Qt
};

const std::vector<OutputFormatEntry>& OutputFormats();

// Whether writing `path` as `kind` needs GDAL or Qt, by the first entry of
// that kind whose extension the name has (any case); false for a name no
// entry takes, which the command refuses itself.
bool OutputNeedsGis(OutputKind kind, const std::string& path);

}  // namespace dtm
