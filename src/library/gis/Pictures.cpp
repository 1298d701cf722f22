// The pictures and the contour lines of a DTM text or a raster.
#include "dtmgrid/gis/Contours.h"
#include "dtmgrid/gis/Render.h"
#include "gis/Contours.h"
#include "gis/Crs.h"
#include "library/gis/GisInput.h"
#include "library/gis/GisJobs.h"
#include "picture/Picture.h"

namespace dtm::library {

using namespace dtmgrid::gis;

// Works in a fixed order: options and coordinate systems, the input, the surface, and only then
// the picture, so a refused input leaves no picture written by this job.
RenderResult RenderJob(const RenderRequest& request, Front& front) {
  {
    dtm::PictureOptions options;
    options.width = request.width, options.height = request.height;
    options.light.multidirectional = request.multidirectional;
    options.light.azimuth = request.azimuth;
    options.light.altitude = request.altitude;
    options.light.zFactor = request.zFactor;
    // Any value other than On or Off is taken as automatic.
    options.shading = request.shading == dtmgrid::gis::Shading::On    ? dtm::Shading::kOn
                      : request.shading == dtmgrid::gis::Shading::Off ? dtm::Shading::kOff
                                                        : dtm::Shading::kAuto;
    const std::string crsWkt = request.crs.empty() ? std::string() : dtm::CrsWkt(request.crs);
    // The database's coordinate system is looked up only when the request names none, which also
    // spares the caller its note when it would not be used.
    const std::string fallbackCrs =
        !request.database.empty() && crsWkt.empty() ? DatabaseCrsNoted(request.database, front) : std::string();
    // For a raster the database is not opened here, yet its coordinate system found above still
    // serves as the fallback.
    GisInput opened =
        OpenGisInput(request.input, request.database, GivenBlock(request.block), request.maxNodes, front);
    dtm::PictureSession session;
    dtm::Surface surface;
    if (opened.text) {
      // A DTM text holds a single band, so another number is refused rather than ignored; for a
      // raster the band is passed on.
      if (request.band != 1)
        throw Failure("the DTM text " + request.input + " has one band of elevations, so it has no band " +
                      std::to_string(request.band));
      surface = dtm::SurfaceOfDtmText(*opened.text, opened.nodata, front.platform);
    } else {
      surface = dtm::SurfaceOfRaster(request.input, front.platform, request.band, request.maxNodes);
    }
    // Three sources in order of rank: the request overrides the surface's own system, and the
    // database's fills in only when both are missing. Swapping these two lines would still let the
    // request win, but the rank is easier to follow this way.
    if (!crsWkt.empty()) surface.crsWkt = crsWkt;
    if (surface.crsWkt.empty()) surface.crsWkt = fallbackCrs;
    // Checked before the lowest and highest values are used, since without any value there is no
    // range to draw.
    if (!surface.anyValue)
      throw Failure("every node of " + request.input + " is nodata; there is no surface to draw");
    const dtm::PictureSize picture = dtm::WritePicture(surface, options, request.picture, front.platform);
    RenderResult result;
    result.width = picture.width, result.height = picture.height;
    result.lowest = surface.lowest, result.highest = surface.highest;
    result.title = surface.title, result.unit = surface.unit;
    // Asked of the surface as well as the options, because automatic shading is not settled by the
    // request alone.
    result.shaded = dtm::Shaded(surface, options);
    result.worldFile = picture.worldFile, result.crsFile = picture.crsFile;
    result.crsWkt = surface.crsWkt;
    result.fromDtmText = opened.text != nullptr;
    return result;
  }
}

// Gathers the options, opens the input as RenderJob does, and traces from the text or the raster.
// The engine settles the coordinate system, so the result takes it from the summary and not from
// the request.
ContourResult ContoursJob(const ContourRequest& request, Front& front) {
  {
    dtm::ContourOptions options;
    options.path = request.output;
    options.format = request.format;
    options.interval = request.interval;
    options.base = request.base;
    options.indexEvery = request.indexEvery;
    options.labels = request.labels;
    options.creationOptions = request.creationOptions;
    options.maxNodes = request.maxNodes;
    if (!request.crs.empty()) options.crsWkt = dtm::CrsWkt(request.crs);
    // Kept apart from `crsWkt` so that the tracing can tell a system the caller asked for from one
    // that merely lies beside the database.
    if (!request.database.empty() && options.crsWkt.empty())
      options.fallbackCrsWkt = DatabaseCrsNoted(request.database, front);
    GisInput opened =
        OpenGisInput(request.input, request.database, GivenBlock(request.block), request.maxNodes, front);
    // `opened` must outlive this call: the text is read through it, and `nodata` relies on the
    // database it holds. The raster branch is given only the path and opens the input itself.
    const dtm::ContourSummary summary =
        opened.text ? dtm::ContoursOfDtmText(*opened.text, opened.nodata, options, front.platform)
                    : dtm::ContoursOfRaster(request.input, options, front.platform);
    ContourResult result;
    result.driver = summary.driver;
    result.lines = summary.lines, result.levels = summary.levels;
    result.lowest = summary.lowest, result.highest = summary.highest;
    result.labels = summary.labels;
    result.crsWkt = summary.crsWkt;
    result.tracedCrsWkt = summary.tracedCrsWkt;
    result.drawingUnits = summary.drawingUnits;
    result.crsFile = summary.crsFile;
    result.fromDtmText = opened.text != nullptr;
    return result;
  }
}

}  // namespace dtm::library

namespace dtmgrid::gis {

RenderResult Render(const RenderRequest& request, Progress& progress) {
  return dtm::library::Translated([&] {
    // Built inside Translated, so a failure in setting up the front takes the same way out as one
    // in the job. It is a local because the job borrows its front by reference until it returns.
    dtm::library::LibraryFront front(progress);
    return dtm::library::RenderJob(request, front.front);
  });
}

ContourResult MakeContours(const ContourRequest& request, Progress& progress) {
  return dtm::library::Translated([&] {
    dtm::library::LibraryFront front(progress);
    return dtm::library::ContoursJob(request, front.front);
  });
}

}  // namespace dtmgrid::gis
