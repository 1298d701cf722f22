/*
 * Reads a survey of whichever kind the path and options point to into one point list, settles its
 * coordinate system and returns it as the public Survey. The readers differ, but what follows the
 * switch is common to them: warnings go to the progress, the source system is chosen, and the
 * points are reprojected or, if they are known to be in degrees, refused.
 */
#include "dtmgrid/gis/Survey.h"

#include "gis/Crs.h"
#include "gis/GeoKeys.h"
#include "gis/Reprojection.h"
#include "gis/SurveyKind.h"
#include "gis/VectorPoints.h"
#include "library/Bridge.h"
#include "library/Readers.h"
#include "survey/PointTableSlices.h"
#include "survey/SurveyReader.h"

namespace dtmgrid::gis {

Survey ReadSurvey(const GisSurveyRequest& request, Progress& progress) {
  return dtm::library::Translated([&] {
    const std::string& path = request.survey.path;
    const LayerOptions& l = request.layer;
    // Setting any one layer option counts as asking for the vector reader, and SurveyKindOf weighs
    // that with the table options.
    const bool asVector = !l.layer.empty() || !l.where.empty() || !l.zField.empty() || l.vertices;
    dtm::PointList list;
    switch (dtm::SurveyKindOf(path, dtm::library::TableOptionsGiven(request.survey.table), asVector)) {
      case dtm::SurveyKind::Las: {
        dtm::LasOptions las = dtm::library::LasOptionsOf(request.survey.las);
        las.keepIdentities = request.survey.keepIdentities;
        list = dtm::ReadLas(path, las, progress);
        break;
      }
      case dtm::SurveyKind::Vector: {
        dtm::VectorOptions vector;
        vector.layer = l.layer, vector.where = l.where, vector.zField = l.zField, vector.vertices = l.vertices;
        vector.keepIdentities = request.survey.keepIdentities;
        list = dtm::ReadVectorPoints(path, vector, progress);
        break;
      }
      case dtm::SurveyKind::Table: {
        dtm::PointTableOptions table = dtm::library::TableOptionsOf(request.survey.table);
        table.keepIdentities = request.survey.keepIdentities;
        list = dtm::ReadPointTableOnAllCores(path, table, progress);
        break;
      }
      case dtm::SurveyKind::Coordinates:
        // This reader yields bare points, so the kind is set here and a coordinate system can come
        // only from the request.
        list.points = std::move(dtm::ReadSurveyFile(path, progress)).ToVector();
        list.kind = "coordinate file";
        break;
    }
    for (const std::string& warning : list.warnings) progress.Warning(warning);
    // The GeoKeys are a fallback: a WKT the reader already found is kept.
    if (list.crsWkt.empty() && !list.geoKeys.Empty()) list.crsWkt = dtm::GeoKeysWkt(list.geoKeys);
    // The request's system replaces what the file says without moving a point; only toCrs changes
    // coordinates.
    const std::string source = request.crs.empty() ? list.crsWkt : dtm::CrsWkt(request.crs);
    list.crsWkt = source;
    // Both systems are checked before any coordinate changes. Without toCrs, a survey whose system
    // is unknown passes as it is.
    if (!request.toCrs.empty()) {
      const std::string target = dtm::CrsWkt(request.toCrs);
      if (!dtm::CrsIsProjected(target))
        throw Failure("the system to reproject into, " + dtm::CrsTitle(target) + ", is no projected coordinate system");
      if (source.empty())
        throw Failure("the survey " + path + " says no coordinate system to reproject it from: give crs");
      dtm::ReprojectPoints(list.points, source, target, progress);
      list.report.push_back("reprojected from " + dtm::CrsTitle(source) + " to " + dtm::CrsTitle(target));
      list.crsWkt = target;
    } else if (!source.empty() && dtm::CrsIsGeographic(source)) {
      // Distances in degrees would stretch the grid east-west.
      throw Failure("the survey " + path + " is in " + dtm::CrsTitle(source) +
                    ", a geographic coordinate system: give toCrs with a projected one to reproject the points");
    }
    return dtm::library::PublicSurvey(std::move(list));
  });
}

}  // namespace dtmgrid::gis
