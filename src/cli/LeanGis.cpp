// The GIS functions of dtmgrid, the program without GDAL and Qt, in place
// of those of src/gis and src/picture that need them. The command line's
// code calls them only for commands and options that the parsed command
// line hands to dtmgrid-gis before anything runs (CommandLine.cpp), so
// none of them is meant to be reached. Should one be, all it may do is
// fail: it gives no result, so no file is written from one. Work done
// before it stays as a failed command leaves it, and the message says to
// use dtmgrid-gis.
// Functions that cannot throw end the process instead; they belong to
// objects that cannot exist here, as their constructors fail.
//
// The GDAL-free parts of src/gis (format names, DB.raf.prj, the survey kind,
// the grid comparison) are the very same code in both programs; this file
// has only what needs GDAL or Qt.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "cli/LeanDispatch.h"
#include "gis/BreaklineLayer.h"
#include "gis/Contours.h"
#include "gis/Crs.h"
#include "gis/DtmExport.h"
#include "gis/GeoKeys.h"
#include "gis/Reprojection.h"
#include "gis/QualityRaster.h"
#include "gis/RasterWriter.h"
#include "gis/Residuals.h"
#include "gis/VectorPoints.h"
#include "library/gis/GisJobs.h"
#include "picture/Picture.h"
#include "picture/Report.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

std::string Message(const char* function) {
  return std::string("internal error: ") + function + " needs GDAL or Qt, which this dtmgrid does not load, and " +
         "the command was not handed over to " + kFullProgramName + " beside it; run the command with " +
         kFullProgramName;
}

// Not a Failure: no code that reads a Failure's message into one of its
// own, or tries something else after one, may take this for an ordinary
// failure of the input.
[[noreturn]] void Refuse(const char* function) { throw std::logic_error(Message(function)); }

[[noreturn]] void Stop(const char* function) noexcept {
  const std::string line = "dtmgrid: " + Message(function) + "\n";
  [[maybe_unused]] const ssize_t wrote = ::write(STDERR_FILENO, line.data(), line.size());
  std::_Exit(1);
}

}  // namespace

// gis/Contours.h
ContourSummary ContoursOfDtmText(DtmTextReader&, const NodataRows&, const ContourOptions&, Platform&) {
  Refuse("ContoursOfDtmText");
}
ContourSummary ContoursOfRaster(const std::string&, const ContourOptions&, Platform&) { Refuse("ContoursOfRaster"); }
bool OpensAsRaster(const std::string&) { Refuse("OpensAsRaster"); }
void RefuseNetworkRaster(const std::string&) { Refuse("RefuseNetworkRaster"); }

// gis/Crs.h
std::string CrsWkt(const std::string&) { Refuse("CrsWkt"); }
std::string CrsAuthorityCode(const std::string&) { Refuse("CrsAuthorityCode"); }
// No coordinate system needs no GDAL to name (info of a database without
// a coordinate system file runs here: InfoCommand.cpp).
std::string CrsShownName(const std::string& wkt) {
  if (wkt.empty()) return kNoCrsName;
  Refuse("CrsShownName");
}
bool CrsIsGeographic(const std::string&) { Refuse("CrsIsGeographic"); }
bool CrsIsProjected(const std::string&) { Refuse("CrsIsProjected"); }

// gis/GeoKeys.h
std::string GeoKeysWkt(const GeoTiffKeys&) { Refuse("GeoKeysWkt"); }

// gis/Reprojection.h
void ReprojectPoints(std::vector<PointRecord>&, const std::string&, const std::string&, dtmgrid::Progress&) {
  Refuse("ReprojectPoints");
}
std::string CrsTitle(const std::string&) { Refuse("CrsTitle"); }
// A database without a coordinate system file has no coordinate system,
// which needs no GDAL to tell (a band's part runs here then:
// GridCommand.cpp); one with a file must be read through GDAL.
std::string ReadDatabaseCrs(const std::string& database) {
  if (FindCrsSidecar(database).path.empty()) return {};
  Refuse("ReadDatabaseCrs");
}

// gis/DtmExport.h
int64_t ExportDtmText(DtmTextReader&, RasterWriter&, const PointDatabase*, Platform*, int32_t) {
  Refuse("ExportDtmText");
}

// gis/QualityRaster.h
QualityRaster::QualityRaster(const std::string&, const std::string&) { Refuse("QualityRaster"); }
QualityFigures QualityRaster::Write(const PointDatabase&, const GridShape&, int, const QualityProgress&, int32_t) {
  Refuse("QualityRaster::Write");
}

// gis/RasterWriter.h
struct RasterWriter::Gdal {};
RasterWriter::RasterWriter(const RasterOptions& options) : options_(options) { Refuse("RasterWriter"); }
RasterWriter::~RasterWriter() { Stop("~RasterWriter"); }
void RasterWriter::Begin(const GridShape&, int64_t, int64_t) { Refuse("RasterWriter::Begin"); }
void RasterWriter::Values(int64_t, std::span<const double>, std::span<const uint8_t>) { Refuse("RasterWriter::Values"); }
void RasterWriter::PrepareOnWorker(int64_t, std::span<const double>, std::vector<char>&) const {
  Refuse("RasterWriter::PrepareOnWorker");
}
void RasterWriter::ValuesPrepared(int64_t, std::span<const double>, std::span<const uint8_t>, std::span<const char>) {
  Refuse("RasterWriter::ValuesPrepared");
}
void RasterWriter::Prepare() { Refuse("RasterWriter::Prepare"); }
void RasterWriter::Commit() { Refuse("RasterWriter::Commit"); }
void RasterWriter::Abandon() noexcept { Stop("RasterWriter::Abandon"); }

// gis/Residuals.h
void WriteResidualsGeoPackage(const std::string&, std::span<const PointRecord>, std::span<const double>,
                              std::span<const uint8_t>, const ResidualIdentities&, const std::string&, Platform&) {
  Refuse("WriteResidualsGeoPackage");
}

// gis/BreaklineLayer.h
std::vector<Breakline> ReadBreaklines(const std::string&) { Refuse("ReadBreaklines"); }

// gis/VectorPoints.h
bool OpensAsVector(const std::string&) { Refuse("OpensAsVector"); }
PointList ReadVectorPoints(const std::string&, const VectorOptions&, dtmgrid::Progress&) { Refuse("ReadVectorPoints"); }

// picture/Picture.h
Surface SurfaceOfDtmText(DtmTextReader&, const NodataFlags&, Platform&) { Refuse("SurfaceOfDtmText"); }
Surface SurfaceOfRaster(const std::string&, Platform&, int, int64_t) { Refuse("SurfaceOfRaster"); }
PictureSize WritePicture(const Surface&, const PictureOptions&, const std::string&, Platform&) {
  Refuse("WritePicture");
}
PictureSession::PictureSession() { Refuse("PictureSession"); }
// picture/Report.h
std::string ReportHtml(const ReportDocument&) { Refuse("ReportHtml"); }
std::string ReportPdf(const ReportDocument&) { Refuse("ReportPdf"); }
std::string DrawLinesOnPicture(const std::string&, const std::string&, const std::string&) {
  Refuse("DrawLinesOnPicture");
}
PictureSession::~PictureSession() { Stop("~PictureSession"); }

// library/gis/GisJobs.h
namespace library {
dtmgrid::gis::ExportResult ExportJob(const dtmgrid::gis::ExportRequest&, Front&, bool) { Refuse("ExportJob"); }
dtmgrid::gis::RenderResult RenderJob(const dtmgrid::gis::RenderRequest&, Front&) { Refuse("RenderJob"); }
dtmgrid::gis::ContourResult ContoursJob(const dtmgrid::gis::ContourRequest&, Front&) { Refuse("ContoursJob"); }
dtmgrid::gis::VolumeResult VolumeJob(const dtmgrid::gis::VolumeRequest&, Front&) { Refuse("VolumeJob"); }
}  // namespace library

}  // namespace dtm
