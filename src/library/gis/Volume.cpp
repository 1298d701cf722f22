// Volumes between two surfaces, and control points checked against one.
#include "dtmgrid/gis/Volume.h"

#include <cmath>

#include "base/SafeFile.h"
#include "gis/ControlCheck.h"
#include "gis/Crs.h"
#include "gis/RasterWriter.h"
#include "gis/Volume.h"
#include "gis/VolumeSurface.h"
#include "interactive/Platform.h"
#include "library/gis/GisInput.h"
#include "library/gis/GisJobs.h"
#include "library/gis/VolumeReport.h"

namespace dtm::library {

namespace {

using namespace dtmgrid::gis;

// Whether the input opens as DTM text decides the reader; a raster is read from its path instead.
// A coordinate system the surface carries itself wins over the database's, which only fills the
// gap.
NodeSurface LoadSurface(const SurfaceInput& input, int64_t maxNodes, Front& front) {
  const std::string fallbackCrs = input.database.empty() ? std::string() : DatabaseCrsNoted(input.database, front);
  GisInput opened = OpenGisInput(input.path, input.database, GivenBlock(input.block), maxNodes, front);
  NodeSurface surface = opened.text ? NodeSurfaceOfDtmText(*opened.text, opened.nodata, front.platform)
                                    : NodeSurfaceOfRaster(input.path, front.platform, maxNodes);
  if (surface.crsWkt.empty()) surface.crsWkt = fallbackCrs;
  return surface;
}

// Net is a function in the engine's figures but a plain field in the public ones, so it is worked
// out once here.
dtmgrid::gis::VolumeFigures PublicFigures(const dtm::VolumeFigures& f) {
  dtmgrid::gis::VolumeFigures p;
  p.name = f.name;
  p.cut = f.cut, p.fill = f.fill, p.net = f.Net();
  p.cutArea = f.cutArea, p.fillArea = f.fillArea, p.area = f.area, p.uncoveredArea = f.uncoveredArea;
  p.nodes = f.nodes, p.uncoveredNodes = f.uncoveredNodes;
  p.polygonArea = f.polygonArea;
  return p;
}

// The text is complete before the file is opened, and Commit comes only after the write has
// returned.
void WriteReport(const std::string& path, const VolumeResult& result) {
  const std::string text = VolumeReportText(result, VolumeReportKindOf(path));
  ReplacementFile file(path);
  file.Write(text.data(), text.size());
  file.Commit();
}

}  // namespace

// Runs a volume, a control check or both on one base surface. Contradictions in the request are
// refused first, then the boundary and control points are read, then the surfaces, and the
// coordinate systems are compared before anything is measured.
VolumeResult VolumeJob(const VolumeRequest& request, Front& front) {
  const bool hasTop = !request.top.path.empty();
  if (hasTop && request.level) throw Failure("give TOP or --level, not both: each is the upper surface");
  if (request.level && !std::isfinite(*request.level)) throw Failure("the level must be a finite number");
  VolumeResult result;
  // These two flags steer the rest of the job and the sections of the report; past the next check
  // at least one of them is true.
  result.measured = hasTop || request.level.has_value();
  result.controlled = !request.control.survey.path.empty();
  if (!result.measured && !result.controlled)
    throw Failure("nothing to measure: give TOP or --level Z for a volume, or control points (--control) to check "
                  "BASE against");
  // Both options only make sense with an upper surface. If both were given, the message names
  // --boundary.
  if (!result.measured && (!request.boundary.empty() || !request.difference.empty()))
    throw Failure(std::string(request.boundary.empty() ? "--difference" : "--boundary") +
                  " needs a volume: give TOP or --level Z");
  if (!request.report.empty()) VolumeReportKindOf(request.report);  // a wrong name fails before the work

  // Read ahead of the surfaces, so that a mistake in the boundary or the control survey shows
  // before the grids are loaded.
  BoundaryLayer boundary;
  if (!request.boundary.empty()) boundary = ReadBoundary(request.boundary, request.boundaryName);
  dtmgrid::gis::GisSurveyRequest controlRequest = request.control;
  dtmgrid::Survey control;
  if (result.controlled) control = dtmgrid::gis::ReadSurvey(controlRequest, front.platform);
  if (result.controlled && control.points.empty())
    throw Failure("the control survey " + request.control.survey.path + " holds no point" +
                  (request.control.survey.table.codes.empty() ? ""
                                                               : " of the code " + request.control.survey.table.codes));

  const NodeSurface base = LoadSurface(request.base, request.maxNodes, front);
  std::optional<NodeSurface> top;
  if (hasTop) {
    top.emplace(LoadSurface(request.top, request.maxNodes, front));
    CheckSameCrs(base.crsWkt, "BASE " + base.source, top->crsWkt, "TOP " + top->source);
  }
  // The base's system speaks for both surfaces, and the top's stands in when the base has none. If
  // neither has one, the system and the unit stay empty.
  const std::string crs = !base.crsWkt.empty() ? base.crsWkt : top ? top->crsWkt : std::string();
  if (!request.boundary.empty()) CheckSameCrs(crs, "the surfaces", boundary.crsWkt, "the boundary " + request.boundary);
  if (result.controlled) CheckSameCrs(crs, "the surfaces", control.crsWkt, "the control points " + request.control.survey.path);
  result.crsWkt = crs;
  result.unit = crs.empty() ? std::string() : CrsUnitName(crs, false);
  // The count travels with its flag, because an unknown count must not be read as 0; the JSON
  // report writes null for it.
  result.baseEmptyNodes = base.emptyNodes, result.baseEmptyKnown = base.emptyKnown;
  if (top) result.topEmptyNodes = top->emptyNodes, result.topEmptyKnown = top->emptyKnown;

  if (result.measured) {
    // Stays null when no difference raster is asked for; the steps below test the pointer, not the
    // request.
    std::unique_ptr<RasterWriter> writer;
    if (!request.difference.empty()) {
      RasterOptions options;
      options.path = request.difference;
      options.crs = crs;
      writer = std::make_unique<RasterWriter>(options);
    }
    DifferenceRows rows;
    std::vector<uint8_t> empty;
    if (writer)
      rows = [&](int32_t row, std::span<const double> values) {
        // The raster begins with row 0, since the number of columns is taken from the row's own
        // length. Row 0 must therefore come before the others, and the result's rows, dx and dy
        // must be set before measuring starts.
        if (row == 0) {
          GridShape shape;
          shape.Nr = static_cast<int32_t>(result.rows), shape.Nc = static_cast<int32_t>(values.size());
          shape.NodeCount = int64_t{shape.Nr} * shape.Nc;
          // The corner must come from the same surface as dx and dy, or the raster would be
          // shifted against its nodes.
          shape.Xmin = result.onTop ? top->west : base.west;
          shape.Ymax = result.onTop ? top->north : base.north;
          shape.Dx = result.dx, shape.Dy = result.dy;
          writer->Begin(shape, 1, shape.NodeCount);
        }
        empty.resize(values.size());
        // NaN marks a node without a difference; the writer gets that as a flag beside the value.
        for (size_t i = 0; i < values.size(); ++i) empty[i] = std::isnan(values[i]) ? 1 : 0;
        // Nodes are numbered from 1, row by row: with 100 columns, row 2 starts at node 2 * 100 +
        // 1 = 201.
        writer->Values(int64_t{row} * static_cast<int64_t>(values.size()) + 1, values, empty);
      };
    // The grid is known before the rows come: set it for the writer first.
    const NodeSurface& on = top && top->dx * top->dy < base.dx * base.dy ? *top : base;
    // The surface with the smaller cell area gives the grid: a top of 1 x 1 (area 1) beats a base
    // of 2 x 2 (area 4). On equal areas, or without a top, it is the base.
    result.rows = on.rows, result.columns = on.columns, result.dx = on.dx, result.dy = on.dy;
    // The reference is bound to one of the two surfaces, not to a copy, so comparing addresses
    // tells which.
    result.onTop = &on != &base;
    try {
      const VolumeOutcome outcome =
          MeasureVolumes(base, top ? &*top : nullptr, request.level, boundary.polygons, &front.platform, rows);
      result.total = PublicFigures(outcome.total);
      for (const dtm::VolumeFigures& f : outcome.polygons) result.polygons.push_back(PublicFigures(f));
      result.boundaryField = boundary.nameField;
      // The raster is committed only after every volume has been measured and copied.
      if (writer) {
        writer->Prepare();
        writer->Commit();
        result.differenceFormat = writer->Format();
      }
    } catch (...) {
      // Covers a failure in measuring, in the row callback and in the commit alike: the writer is
      // abandoned before the error goes on.
      if (writer) writer->Abandon();
      throw;
    }
  }
  if (result.controlled) {
    std::vector<ControlPoint> points;
    points.reserve(control.points.size());
    for (const dtmgrid::Point& p : control.points) points.push_back({p.id, p.x, p.y, p.z});
    // The points are checked against the base alone, even when a top surface was given.
    const ControlFigures figures = CheckControl(base, points);
    ControlResult& c = result.control;
    c.kind = control.kind;
    c.checked = figures.checked, c.notChecked = figures.notChecked;
    c.mean = figures.mean, c.rmse = figures.rmse, c.standardDeviation = figures.standardDeviation;
    c.largest = figures.largest, c.largestId = figures.largestId, c.accuracy95 = figures.accuracy95;
    // Points that could not be checked are kept too, with the reason in place of a usable
    // residual.
    for (const dtm::ControlResidual& r : figures.points)
      c.points.push_back({r.point.id, r.point.x, r.point.y, r.point.z, r.checked, r.surface, r.residual, r.why});
  }
  // Written last because it needs the finished result; if it fails, the difference raster has
  // already been committed.
  if (!request.report.empty()) WriteReport(request.report, result);
  return result;
}

}  // namespace dtm::library

namespace dtmgrid::gis {

VolumeResult MeasureVolume(const VolumeRequest& request, Progress& progress) {
  return dtm::library::Translated([&] {
    dtm::library::LibraryFront front(progress);
    return dtm::library::VolumeJob(request, front.front);
  });
}

}  // namespace dtmgrid::gis
