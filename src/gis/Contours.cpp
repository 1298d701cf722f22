/*
 * Traces elevation contours from a DTM text or a raster and writes them as a vector file. Both
 * entry points check the output first, bring the input to one raster band and hand it to a common
 * writer. That writer traces into a memory layer, cuts each line to the nodes' extent and copies
 * the pieces, with index marks and optional labels, to a file in a private folder. The finished
 * parts are synced there, and a commit step handed on at the end moves them to their final names,
 * so a failure or a cancel before then leaves the old output alone.
 */
#include "gis/Contours.h"

#include <cpl_string.h>
#include <fcntl.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>

#include "database/GridSizeGuard.h"
#include "gis/ContourClip.h"
#include "gis/ContourCreation.h"
#include "gis/ContourDxf.h"
#include "gis/Crs.h"
#include "gis/GdalSession.h"
#include "formats/DtmTextReader.h"
#include "interactive/Platform.h"
#include "base/ErrnoFailure.h"
#include "base/Failure.h"
#include "base/Numbers.h"
#include "base/OutputSet.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

// More levels than this is a mistyped interval (0.001 for 1), and GDAL
// would trace for hours before the first line is written.
constexpr double kMaxLevels = 1e5;

// The lambda takes an unsigned char because tolower is undefined for the negative values a plain
// char may hold.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Makes the file's data durable before a rename can put its name in place. fsync works on a
// read-only descriptor, and its errno is saved because close may overwrite it.
void SyncFile(const std::string& path, const std::string& shown) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowErrno("cannot open the contour file", shown, errno);
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (result != 0) ThrowErrno("cannot write the contour file", shown, error);
}

struct DatasetCloser {
  void operator()(GDALDataset* ds) const {
    if (ds) GDALClose(ds);
  }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

// Where the output goes, checked before anything is read or written.
struct Target {
  // The spelling ContourFormatOf returns, not the user's: "gpkg" becomes "GPKG". The comparisons
  // with == throughout rely on that.
  std::string driver;
  std::string file;    // the file replaced, links followed
  std::string folder;  // its folder, where the private folder is made
  ContourCreation creation;
};

// Needs only the options and the output path, so both entry points call it before they read any
// input. What it establishes, such as a positive finite interval, is relied on later without
// another check.
Target CheckTarget(const ContourOptions& options) {
  Target t;
  const std::optional<std::string> driver = ContourFormatOf(options.path, options.format);
  // An empty format means that the extension did not tell; a format that was given but not found
  // gets the other message.
  if (!driver && options.format.empty())
    throw Failure("cannot tell the format of the contour file " + options.path + " from its name: " +
                  ContourFormatChoices());
  if (!driver) throw Failure("unknown contour format " + options.format);
  t.driver = *driver;
  // Written as a negation so that NaN fails as well. An infinite interval passes the first test
  // and is caught by the second.
  if (!(options.interval > 0) || !std::isfinite(options.interval))
    throw Failure("the contour interval must be a positive number");
  if (t.driver == "ESRI Shapefile" && Lower(std::filesystem::path(options.path).extension().string()) != ".shp")
    throw Failure("the Shapefile " + options.path + " must have a name ending in .shp, the name its other parts "
                  "(.dbf, .shx, .prj) are made from");
  if (options.path == "-")
    throw Failure("the contour file - would be standard output; contours are written to a file (./- names a file "
                  "of that name)");
  const OutputTarget where = CheckOutputPath(options.path);
  if (where.direct)
    throw Failure(options.path + " is not a regular file; contours are written to a file (GDAL reopens and "
                  "rewrites it while writing)");
  t.file = where.target;
  t.folder = where.folder;
  if (options.labels && t.driver != "DXF")
    throw Failure("--labels writes elevation labels into a DXF file; a GIS labels the lines of " + options.path +
                  " by their elevation field itself");
  // Also keeps LevelText from computing a label step from an `indexEvery` of zero.
  if (options.labels && options.indexEvery <= 0)
    throw Failure("--labels labels the index lines: give --index-every N as well");
  t.creation = ContourCreationOptions(t.driver, options.creationOptions, options.path);
  // Only the default is set here: a RFC7946 given by the user, YES or NO, stands. WriteContours
  // reads the entry back to decide whether a coordinate system is required.
  if (t.driver == "GeoJSON" && !t.creation.layer.FetchNameValue("RFC7946"))
    t.creation.layer.SetNameValue("RFC7946", "YES");
  return t;
}

// The mode is dealt with first, while the file to be replaced still exists under `to`. The rename
// then swaps the file in one step, which needs both names on one file system; the private folder
// is made in the target's own folder for that.
void PutInPlace(const std::string& from, const std::string& to, const std::string& shown) {
  GiveReplacedMode(from, to);
  if (::rename(from.c_str(), to.c_str()) != 0) ThrowErrno("cannot put the contour file in place", shown, errno);
}

// Every file of the output on the disk, before any is put in place.
void SyncParts(const Target& target, const std::string& written, const std::string& shown) {
  const std::vector<std::string> from = ContourSideFiles(written, target.driver),
                                 named = ContourSideFiles(shown, target.driver);
  // Side files are optional, so those that were not written are passed over. `from` and `named`
  // come from the same driver's list and match by index, which lets a message name the file as the
  // user knows it.
  for (size_t i = 0; i < from.size(); ++i)
    if (::access(from[i].c_str(), F_OK) == 0) SyncFile(from[i], named[i]);
  SyncFile(written, shown);
}

void Commit(const Target& target, const std::string& written, const std::string& shown) {
  // A Shapefile's parts first, then stale parts of an old set removed, the
  // .shp last.
  const std::vector<std::string> from = ContourSideFiles(written, target.driver),
                                 to = ContourSideFiles(target.file, target.driver),
                                 named = ContourSideFiles(shown, target.driver);
  // A part that was written replaces its counterpart, and one that was not has any old counterpart
  // removed; ENOENT only means there was none. This also clears an old GeoPackage's -wal or
  // -journal, which SQLite could otherwise take for part of the new database.
  for (size_t i = 0; i < from.size(); ++i) {
    if (::access(from[i].c_str(), F_OK) == 0)
      PutInPlace(from[i], to[i], named[i]);
    else if (::unlink(to[i].c_str()) != 0 && errno != ENOENT)
      ThrowErrno("cannot remove the old part of the Shapefile", named[i], errno);
  }
  PutInPlace(written, target.file, shown);
}

// Where the outermost nodes of `band` lie, and how a traced vertex gets
// there: a north-up raster's lines are cut in its own coordinates (the
// pixel centres as GDAL's tracer computes them, so a line along the edge
// stays), a rotated one's in pixels.
struct NodeFrame {
  // In map coordinates when `rotated` is false, in pixel coordinates when it is true.
  NodeBox box;
  bool rotated = false;
  // Both start as the identity and are replaced together, only for a rotated raster.
  double toPixel[6] = {0, 1, 0, 0, 0, 1}, toMap[6] = {0, 1, 0, 0, 0, 1};
};

NodeFrame FrameOf(GDALRasterBand* band) {
  NodeFrame frame;
  double t[6] = {0, 1, 0, 0, 0, 1};
  if (GDALDataset* ds = band->GetDataset()) ds->GetGeoTransform(t);
  const double columns = band->GetXSize(), rows = band->GetYSize();
  // Terms 2 and 4 of a GDAL geotransform are its rotation or shear; with both zero, x depends on
  // the column alone and y on the row alone.
  frame.rotated = t[2] != 0 || t[4] != 0;
  if (frame.rotated && GDALInvGeoTransform(t, frame.toPixel)) {
    std::copy(t, t + 6, frame.toMap);
    // Pixel centres lie half a pixel in from the edges: 100 columns give 0.5 to 99.5. South and
    // north here are just the smaller and larger row coordinate.
    frame.box = {0.5, columns - 0.5, 0.5, rows - 0.5};
    return frame;
  }
  frame.rotated = false;
  // An origin of 0 with five columns of 10 gives centres from 5 to 45.
  const double x0 = t[0] + 0.5 * t[1], x1 = t[0] + (columns - 0.5) * t[1];
  const double y0 = t[3] + 0.5 * t[5], y1 = t[3] + (rows - 0.5) * t[5];
  // The row step is usually negative, which puts y0 in the north, so the bounds are sorted rather
  // than assumed.
  frame.box = {std::min(x0, x1), std::max(x0, x1), std::min(y0, y1), std::max(y0, y1)};
  return frame;
}

// The pieces of a traced line within the nodes' extent.
std::vector<ContourPath> PiecesWithinNodes(const OGRLineString& line, const NodeFrame& frame) {
  // A rotated raster's extent is a slanted rectangle on the map, which an upright box cannot
  // describe. Its vertices are therefore taken to pixels, clipped there and brought back to the
  // map.
  ContourPath path(static_cast<size_t>(line.getNumPoints()));
  for (int i = 0; i < line.getNumPoints(); ++i) {
    ContourVertex& v = path[static_cast<size_t>(i)];
    v = {line.getX(i), line.getY(i), line.getZ(i)};
    if (frame.rotated) GDALApplyGeoTransform(const_cast<double*>(frame.toPixel), line.getX(i), line.getY(i), &v.x, &v.y);
  }
  std::vector<ContourPath> pieces = ClipToNodes(path, frame.box);
  if (frame.rotated)
    for (ContourPath& piece : pieces)
      for (ContourVertex& v : piece) {
        const double px = v.x, py = v.y;
        GDALApplyGeoTransform(const_cast<double*>(frame.toMap), px, py, &v.x, &v.y);
      }
  return pieces;
}

// An index level as its label shows it: with the decimals the base and the
// index lines' spacing need, no more (152.5, 150).
std::string LevelText(double level, const ContourOptions& options) {
  // Index levels are the base plus multiples of this step. An interval of 0.5 with every fifth
  // line gives 2.5, which is whole only after one shift by ten, so the labels get one decimal; an
  // interval of 10 gives 50 and none.
  const double step = options.interval * options.indexEvery;
  int decimals = 0;
  // The tolerance grows with the value, since a decimal such as 0.1 has no exact binary form and
  // its multiples miss whole numbers slightly.
  auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-6 * std::max(1.0, std::abs(v)); };
  while (decimals < 6 && !(whole(step * std::pow(10, decimals)) && whole(options.base * std::pow(10, decimals))))
    ++decimals;
  std::string text = CPLSPrintf("%.*f", decimals, level);
  // A tiny negative level rounds to "-0.0" in print; parsing the text again tells that from a real
  // negative such as "-0.5".
  if (text[0] == '-' && std::strtod(text.c_str(), nullptr) == 0) text.erase(0, 1);  // no "-0"
  return text;
}

// Traces the contours of `band` into a memory layer, then copies them to
// the output with their index, all under a private folder until the end.
ContourSummary WriteContours(GDALRasterBand* band, std::optional<double> nodata, double zmin, double zmax,
                             const std::string& inputCrs, const Target& target, const ContourOptions& options,
                             Platform& platform) {
  // Levels are counted by k in base + k * interval. Elevations from 101 to 119 with base 0 and
  // interval 5 give k from 21 to 23, three levels. When no node has a value the bounds are
  // infinite, and the finite test lets that pass. The elevation bounds serve this check only; the
  // tracer works from the band.
  const double first = std::ceil((zmin - options.base) / options.interval);
  const double last = std::floor((zmax - options.base) / options.interval);
  if (std::isfinite(first) && std::isfinite(last) && last - first + 1 > kMaxLevels)
    throw Failure("an interval of " + ShownNumber(options.interval) + " makes " +
                  ShownNumber(last - first + 1) + " levels between " + ShownNumber(zmin) + " and " +
                  ShownNumber(zmax) + "; at most 100000 are traced, give a larger --interval");

  ContourSummary summary;
  summary.driver = target.driver;
  // The user's choice comes before the input's own system, and the fallback is used only when both
  // are empty.
  summary.crsWkt = !options.crsWkt.empty() ? options.crsWkt : !inputCrs.empty() ? inputCrs : options.fallbackCrsWkt;
  const bool dxf = target.driver == "DXF";
  if (target.driver == "GeoJSON" && CPLTestBool(target.creation.layer.FetchNameValueDef("RFC7946", "NO"))) {
    if (summary.crsWkt.empty())
      throw Failure("the contours have no coordinate system, and the GeoJSON file " + options.path +
                    " holds WGS 84 longitudes and latitudes (RFC 7946): give --crs (or --db with its coordinate "
                    "system), or --co RFC7946=NO to write the grid's own coordinates");
    // GDAL's GeoJSON writer turns the lines into WGS 84 itself.
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    // Keeps the system the lines are traced in, since `crsWkt` now describes the written file. The
    // layer below is created with this one so that the writer knows what to convert from.
    summary.tracedCrsWkt = summary.crsWkt;
    summary.crsWkt = CrsWktOf(&wgs84);
  }

  GdalSession session;
  GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("Memory");
  Dataset traced(memory ? memory->Create("", 0, 0, 0, GDT_Unknown, nullptr) : nullptr);
  OGRLayer* lines = traced ? traced->CreateLayer("contour", nullptr, wkbLineString25D, nullptr) : nullptr;
  if (!lines) throw Failure("cannot make a layer in memory for the contours" + session.Reason());
  OGRFieldDefn id("id", OFTInteger64), elevation("elevation", OFTReal);
  lines->CreateField(&id);
  lines->CreateField(&elevation);

  CPLStringList traceOptions;
  // Seventeen significant digits carry a double through text unchanged, so GDAL traces with the
  // very interval and base used for the level numbers here.
  traceOptions.SetNameValue("LEVEL_INTERVAL", CPLSPrintf("%.17g", options.interval));
  traceOptions.SetNameValue("LEVEL_BASE", CPLSPrintf("%.17g", options.base));
  // These are field positions in the memory layer, so they depend on the order of the two
  // CreateField calls above. The copying loop reads the elevation from position 1 too.
  traceOptions.SetNameValue("ID_FIELD", "0");
  traceOptions.SetNameValue("ELEV_FIELD", "1");
  if (nodata) traceOptions.SetNameValue("NODATA", CPLSPrintf("%.17g", *nodata));
  ProgressBridge tracing{platform, "Tracing contours"};
  const CPLErr traceResult = GDALContourGenerateEx(GDALRasterBand::ToHandle(band), OGRLayer::ToHandle(lines),
                                                   traceOptions.List(), ReportProgress, &tracing);
  // Asked before the result, because a stopped trace also ends in an error and would otherwise be
  // reported as a failure.
  if (tracing.stopped) throw Cancelled();
  if (traceResult != CE_None) throw Failure("cannot trace the contours" + session.Reason());

  // The output, under a name of its own in a private folder beside the
  // target until it is complete.
  auto folder = std::make_shared<PrivateFolder>(target.folder, ".dtmgrid-contours-");
  std::filesystem::path name = std::filesystem::path(target.file).filename();
  // GDAL names every part of a Shapefile in lower case (C.SHP: C.shp,
  // C.shx, ...); the .shp then goes in place under the name given.
  if (target.driver == "ESRI Shapefile") name.replace_extension(".shp");
  const std::string written = (std::filesystem::path(folder->Path()) / name).string();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(target.driver.c_str());
  if (!driver) throw Failure("GDAL has no " + target.driver + " driver for " + options.path);
  // A copy, as the header added below belongs to this run and `target` is const.
  CPLStringList datasetOptions(target.creation.dataset);
  if (dxf && !datasetOptions.FetchNameValue("HEADER")) {
    // GDAL's header template with the drawing units of the lines' system.
    std::string header = (std::filesystem::path(folder->Path()) / ".header.dxf").string();
    // An output itself called .header.dxf would have the same path as the template made for it;
    // the template then becomes .header.dxf.in.
    if (header == written) header += ".in";
    const DxfUnits units = DxfUnitsOf(summary.crsWkt);
    WriteDxfHeader(header, units);
    summary.drawingUnits = units.insUnits == 6    ? "metres ($INSUNITS 6)"
                           : units.insUnits == 2  ? "feet ($INSUNITS 2)"
                           : units.insUnits == 21 ? "US survey feet ($INSUNITS 21)"
                                                  : "unitless ($INSUNITS 0)";
    datasetOptions.SetNameValue("HEADER", header.c_str());
  }
  // Labels as high as the nodes are apart, about forty heights apart.
  double t[6] = {0, 1, 0, 0, 0, -1};
  if (GDALDataset* source = band->GetDataset()) source->GetGeoTransform(t);
  // The lengths of a pixel's two sides on the map, rotation included. Nodes 10 by 20 apart give a
  // height of 10, and a band without a geotransform gives 1.
  const double textHeight = std::min(std::hypot(t[1], t[4]), std::hypot(t[2], t[5]));
  {
    // The block ends the output dataset's life before the file is read back, synced or moved.
    Dataset out(driver->Create(written.c_str(), 0, 0, 0, GDT_Unknown, datasetOptions.List()));
    if (!out) throw Failure("cannot create " + options.path + session.Reason());
    OGRSpatialReference srs;
    // The lines' own system: a GeoJSON writer turns them into WGS 84 from it.
    const std::string& linesCrs = summary.tracedCrsWkt.empty() ? summary.crsWkt : summary.tracedCrsWkt;
    // A system that cannot be parsed counts as none, and the layer is created without it.
    const bool withCrs = !linesCrs.empty() && srs.importFromWkt(linesCrs.c_str()) == OGRERR_NONE;
    // Fixes the order as x east, y north. Under the authority's order some systems take northing
    // or latitude first, and a writer that converts the lines would swap their coordinates.
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    // A drawing carries the elevation as z on each vertex, so its layer is three-dimensional and
    // takes no coordinate system. The other formats get flat lines with the elevation in a field.
    OGRLayer* layer = out->CreateLayer("contours", withCrs && !dxf ? &srs : nullptr,
                                       dxf ? wkbLineString25D : wkbLineString, const_cast<char**>(target.creation.layer.List()));
    if (!layer) throw Failure("cannot create the contour layer in " + options.path + session.Reason());
    if (!dxf) {
      OGRFieldDefn elevationField("elevation", OFTReal), indexField(kIndexField, OFTInteger);
      if (layer->CreateField(&elevationField) != OGRERR_NONE || layer->CreateField(&indexField) != OGRERR_NONE)
        throw Failure("cannot create the fields of " + options.path + session.Reason());
    }
    // Positions are looked up by name in the layer as the driver made it. A field it lacks gives
    // -1, which the loop tests before setting a line's fields.
    const int elevationAt = layer->GetLayerDefn()->GetFieldIndex("elevation");
    const int indexAt = layer->GetLayerDefn()->GetFieldIndex(kIndexField);
    const int dxfLayerAt = layer->GetLayerDefn()->GetFieldIndex("Layer");

    // A driver without transactions refuses this, and the writing goes on without one; the commit
    // is then left out too.
    const bool transaction = out->StartTransaction() == OGRERR_NONE;
    const uint64_t total = static_cast<uint64_t>(std::max<GIntBig>(lines->GetFeatureCount(), 0));
    uint64_t done = 0;
    std::set<int64_t> levels;
    lines->ResetReading();
    const NodeFrame frame = FrameOf(band);
    for (auto& feature : *lines) {
      const double level = feature->GetFieldAsDouble(1);
      // The quotient is rounded because it may fall just beside a whole number: 0.3 / 0.1 is
      // 2.9999999999999996 and must be level 3. Truncating would mark the wrong lines as index
      // lines.
      const auto k = static_cast<int64_t>(std::llround((level - options.base) / options.interval));
      const bool index = options.indexEvery > 0 && k % options.indexEvery == 0;
      const OGRGeometry* traced = feature->GetGeometryRef();
      // A feature without geometry, or with one that is not a line, yields no pieces but still
      // counts as progress.
      const std::vector<ContourPath> pieces =
          traced && wkbFlatten(traced->getGeometryType()) == wkbLineString
              ? PiecesWithinNodes(*traced->toLineString(), frame)
              : std::vector<ContourPath>{};
      for (const ContourPath& piece : pieces) {
        // Recorded per piece, so a level whose lines all lie outside the nodes' extent does not
        // enter the summary.
        levels.insert(k);
        OGRFeature line(layer->GetLayerDefn());
        auto geometry = std::make_unique<OGRLineString>();
        for (const ContourVertex& v : piece) {
          if (dxf) {
            geometry->addPoint(v.x, v.y, level);
          } else {
            geometry->addPoint(v.x, v.y);
          }
        }
        // The feature takes ownership of the geometry, hence the release.
        line.SetGeometryDirectly(geometry.release());
        if (elevationAt >= 0) line.SetField(elevationAt, level);
        if (indexAt >= 0) line.SetField(indexAt, index ? 1 : 0);
        if (dxfLayerAt >= 0) line.SetField(dxfLayerAt, index ? kDxfIndexLayer : kDxfLineLayer);
        if (dxf) line.SetStyleString(DxfPen(index).c_str());
        CheckInjectedWriteFault(options.path, 64);
        if (layer->CreateFeature(&line) != OGRERR_NONE || session.Failed())
          throw Failure("cannot write the contours to " + options.path + session.Reason());
        ++summary.lines;
        if (!options.labels || !index) continue;
        const std::string text = LevelText(level, options);
        // With a height of 10, labels are 400 apart. The text's length is estimated at 0.8 of the
        // height per character, so "152.5" needs a piece longer than 40. Each piece is measured
        // from its own start.
        for (const DxfLabel& at : DxfLabelsAlong(piece, 40 * textHeight, 0.8 * textHeight * text.size())) {
          OGRFeature label(layer->GetLayerDefn());
          label.SetGeometryDirectly(new OGRPoint(at.x, at.y, level));
          label.SetField(dxfLayerAt, kDxfLabelLayer);
          label.SetStyleString(DxfLabelStyle(text, textHeight, at.angle).c_str());
          if (layer->CreateFeature(&label) != OGRERR_NONE || session.Failed())
            throw Failure("cannot write the contours to " + options.path + session.Reason());
          ++summary.labels;
        }
      }
      // Counts traced features, not the pieces written from them, to match `total`.
      if (++done % 1024 == 0 && !platform.Progress("Writing contours", done, total)) throw Cancelled();
    }
    if (transaction && out->CommitTransaction() != OGRERR_NONE)
      throw Failure("cannot write the contours to " + options.path + session.Reason());
    // Also the last point in this block where the user can cancel; nothing has been moved to the
    // target yet.
    if (!platform.Progress("Writing contours", total, total)) throw Cancelled();
    summary.levels = static_cast<int64_t>(levels.size());
    // The set is sorted, so its ends are the lowest and highest level numbers. Elevations are
    // computed from them again, and with no lines the summary keeps its initial values.
    if (!levels.empty()) {
      summary.lowest = options.base + static_cast<double>(*levels.begin()) * options.interval;
      summary.highest = options.base + static_cast<double>(*levels.rbegin()) * options.interval;
    }
    GDALClose(out.release());  // writes what the driver still holds
  }
  // Asked again after the close, which writes data of its own and whose result is not looked at
  // there.
  if (session.Failed()) throw Failure("cannot write the contours to " + options.path + session.Reason());
  // Needs the finished file, as it reads the drawing from disk and replaces it.
  if (summary.labels > 0) DxfLabelsAsText(written, options.path);
  if (dxf && !summary.crsWkt.empty()) {
    const std::string text = EsriPrjText(summary.crsWkt) + "\n";
    ReplacementFile prj(ContourSideFiles(written, target.driver).front());
    prj.Write(text.data(), text.size());
    prj.Commit();
    // The summary names the file by the user's path, while the text above went beside the drawing
    // in the private folder.
    summary.crsFile = ContourSideFiles(options.path, target.driver).front();
  }
  // Comes after the label rewrite and the .prj, so that the final contents are what gets synced.
  // The commit handed over next holds copies of all it needs, since it may run once this function
  // has returned.
  SyncParts(target, written, options.path);
  // The private folder goes with the files when they wait for the
  // command's other outputs.
  PutInPlaceWithOthers(target.file, options.path,
                       [folder, target, written, shown = options.path] { Commit(target, written, shown); });
  return summary;
}

}  // namespace

// Builds a raster in memory from the text, row by row, because GDAL's tracer works on a band.
// Elevation bounds are gathered on the way from the nodes that are not flagged.
ContourSummary ContoursOfDtmText(DtmTextReader& reader, const NodataRows& nodata, const ContourOptions& options,
                                 Platform& platform) {
  const Target target = CheckTarget(options);
  const DtmTextHeader& h = reader.Header();
  GdalSession session;
  GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
  // Doubles keep the elevations as the reader delivers them, at eight bytes a node: 10000 by 10000
  // nodes need 800 MB.
  Dataset raster(memory ? memory->Create("", h.Nc, h.Nr, 1, GDT_Float64, nullptr) : nullptr);
  if (!raster)
    throw Failure("not enough memory for the " + std::to_string(h.NodeCount()) + " nodes of the DTM file " +
                  reader.Path() + session.Reason());
  // Each pixel centred on its node, as in the rasters of a grid run.
  double transform[6] = {h.Xmin - h.Dx / 2, h.Dx, 0, h.Ymax + h.Dy / 2, 0, -h.Dy};
  // With Xmin 100 and Dx 10 the raster starts at 95, and the first pixel's centre falls on 100.
  // FrameOf adds the same half cell back to find the outermost nodes.
  raster->SetGeoTransform(transform);
  GDALRasterBand* band = raster->GetRasterBand(1);
  // Nodata is NaN: no printed elevation can be it.
  const double hole = std::numeric_limits<double>::quiet_NaN();
  // Both grow with the first row as it is read.
  std::vector<double> row;
  std::vector<uint8_t> flags;
  // Starting from opposite infinities lets the first valid node set both bounds. If all nodes are
  // holes they stay infinite, which the level check in WriteContours allows for.
  double zmin = std::numeric_limits<double>::infinity(), zmax = -zmin;
  bool anyHole = false;
  while (reader.ReadRow(row)) {
    const int32_t r = reader.RowsRead();
    flags.resize(row.size(), 0);
    // Without this callback the flags stay zero and no node becomes a hole.
    if (nodata) nodata(r, flags);
    for (size_t i = 0; i < row.size(); ++i) {
      if (flags[i]) {
        row[i] = hole;
        anyHole = true;
      } else {
        zmin = std::min(zmin, row[i]);
        zmax = std::max(zmax, row[i]);
      }
    }
    if (band->RasterIO(GF_Write, 0, r - 1, h.Nc, 1, row.data(), h.Nc, 1, GDT_Float64, 0, 0, nullptr) != CE_None)
      throw Failure("cannot hold the DTM file " + reader.Path() + " in memory" + session.Reason());
    if (r % 64 == 0 && !platform.Progress("Reading the DTM text", static_cast<uint64_t>(r),
                                          static_cast<uint64_t>(h.Nr)))
      throw Cancelled();
  }
  // Declared only when a hole was written, in step with the optional value passed on below.
  if (anyHole) band->SetNoDataValue(hole);
  // The empty argument is the input's coordinate system: none is taken from the text, so it comes
  // from the options or their fallback.
  return WriteContours(band, anyHole ? std::optional<double>(hole) : std::nullopt, zmin, zmax, {}, target, options,
                       platform);
}

// Works on the first band only. The order of the checks matters: the name is refused before GDAL
// opens it, and the side files and the size are examined before any pixel is asked for here.
ContourSummary ContoursOfRaster(const std::string& path, const ContourOptions& options, Platform& platform) {
  const Target target = CheckTarget(options);
  RefuseNetworkRaster(path);
  // For the whole reading: a VRT opens the files it names as it reads.
  GdalNetworkOff offline;
  GdalSession session;
  // Declared after the two guards, so it is destroyed first and the dataset closes while they
  // still hold.
  Dataset raster(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!raster || raster->GetRasterCount() < 1)
    throw Failure("cannot open the raster " + path + session.Reason());
  RefusePlantedSideFiles(*raster, path);
  // A sparse GeoTIFF of a few MB may hold 200000 x 200000 pixels, which
  // would be traced for hours: it is held to the guard of a grid.
  CheckInputGridSize("the raster " + path, raster->GetRasterYSize(), raster->GetRasterXSize(), options.maxNodes);
  GDALRasterBand* band = raster->GetRasterBand(1);
  int hasNodata = FALSE;
  const double nodata = band->GetNoDataValue(&hasNodata);
  double minmax[2] = {0, 0};
  // An estimate is enough to tell a mistyped interval; it reads a sample of
  // the raster, which takes a while on a large one, so it reports.
  ProgressBridge reading{platform, "Reading the raster"};
  double mean = 0, deviation = 0;
  const CPLErr sampled =
      band->ComputeStatistics(TRUE, &minmax[0], &minmax[1], &mean, &deviation, ReportProgress, &reading);
  if (reading.stopped) throw Cancelled();
  // Without statistics the bounds collapse to zero, at most one level is counted, and the tracing
  // goes ahead. The estimate can miss extremes, which is harmless as the tracer does not use it.
  if (sampled != CE_None) minmax[0] = minmax[1] = 0;
  return WriteContours(band, hasNodata ? std::optional<double>(nodata) : std::nullopt, minmax[0], minmax[1],
                       CrsWktOf(raster->GetSpatialRef()), target, options, platform);
}

// Examines the files GDAL reports as belonging to the opened raster, other than the raster itself,
// and leaves the verdict on each to CheckPlantedSideFile.
void RefusePlantedSideFiles(GDALDataset& raster, const std::string& path) {
  // A VRT names its sources, which are the user's choice as the VRT is.
  if (raster.GetDriver() && std::string(raster.GetDriver()->GetDescription()) == "VRT") return;
  char** files = raster.GetFileList();
  std::vector<std::string> sides;
  for (char** file = files; file && *file; ++file) sides.emplace_back(*file);
  // The names were copied into strings first, so the list is freed before a check below can throw.
  CSLDestroy(files);
  for (const std::string& side : sides)
    if (!SameFile(side, path))
      CheckPlantedSideFile(side, "file", "the raster " + path,
                           "Keep the raster in a folder of its own, or copy it with its files to one");
}

void RefuseNetworkRaster(const std::string& path) {
  if (NamesNetworkSource(path))
    throw Failure(path + " names a network source; a raster input is read from a file on this machine, with "
                  "GDAL's network access off");
}

// Answers where ContoursOfRaster would throw: a network name, a file GDAL cannot open and a
// dataset without bands all give false. Network access is off for the attempt as well, since
// opening one file can lead GDAL to others.
bool OpensAsRaster(const std::string& path) {
  if (NamesNetworkSource(path)) return false;
  GdalNetworkOff offline;
  GdalSession session;
  Dataset raster(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  return raster && raster->GetRasterCount() >= 1;
}

}  // namespace dtm
