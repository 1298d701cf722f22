/*
 * Keeps one table of the survey kinds: how a message names each, which option families it takes,
 * and a test of whether reading a path as that kind could need GDAL. The lookup by kind and the
 * question asked over the whole table both walk it, so a new entry is seen by both.
 */
#include "cli/SurveyReaders.h"

#include <algorithm>

#include "survey/LasReader.h"

namespace dtm {

namespace {

bool NeverGis(const std::string&) { return false; }
bool LayerNeedsGis(const std::string& path) { return MayBeVectorLayer(path) || !GisLayerKind(path).empty(); }

}  // namespace

const std::vector<SurveyReaderEntry>& SurveyReaders() {
  static const std::vector<SurveyReaderEntry> readers{
      {SurveyKind::Coordinates, "a coordinate file", kNoSurveyOptions, NeverGis},
      {SurveyKind::Table, "a point table", kTableOptions, NeverGis},
      {SurveyKind::Las, "a LAS point cloud", kLasOptions, LasHasCoordinateSystem},
      {SurveyKind::Vector, "a GIS vector layer", kLayerOptions, LayerNeedsGis},
  };
  return readers;
}

const SurveyReaderEntry& SurveyReaderOf(SurveyKind kind) {
  const auto& readers = SurveyReaders();
  // Each kind passed in needs an entry in the table, as the search result is dereferenced without
  // a look at the end.
  return *std::find_if(readers.begin(), readers.end(), [kind](const SurveyReaderEntry& r) { return r.kind == kind; });
}

bool SurveyNeedsGis(const std::string& path) {
  const auto& readers = SurveyReaders();
  return std::any_of(readers.begin(), readers.end(), [&](const SurveyReaderEntry& r) { return r.needsGis(path); });
}

}  // namespace dtm
