#pragma once
// The kinds of survey dtmgrid reads, one entry each: how messages name
// them, and whether reading one needs GDAL. Which kind a file is, is told by
// SurveyKindOf (gis/SurveyKind.h); SurveyInput.cpp makes the reader.
#include <string>
#include <vector>

#include "gis/SurveyKind.h"

namespace dtm {

// The families of survey options (AddSurveyInputOptions) a reader takes;
// those of the others, given with its input, are refused as a slip.
enum SurveyOptions : unsigned { kNoSurveyOptions = 0, kTableOptions = 1, kLasOptions = 2, kLayerOptions = 4 };

struct SurveyReaderEntry {
  SurveyKind kind;
  const char* name;  // as a message names an input of the kind: "a point table"
  unsigned options;  // SurveyOptions
  // True when reading `path` as this kind could need GDAL, told from the
  // name and a regular file's first bytes alone, never from a stream.
  bool (*needsGis)(const std::string& path);
};

const std::vector<SurveyReaderEntry>& SurveyReaders();
const SurveyReaderEntry& SurveyReaderOf(SurveyKind kind);

// True when a reader that could take `path` needs GDAL: a name or first
// bytes that may be a GIS layer's, or a LAS file with a coordinate system
// record (only GDAL tells a system in degrees, which is refused, and only
// libgeotiff reads GeoTIFF keys). The engine reads coordinate files, point
// tables and other LAS files itself, standard input included.
bool SurveyNeedsGis(const std::string& path);

}  // namespace dtm
