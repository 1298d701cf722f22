/*
 * Builds a GeoPackage of cross-validation residuals in a private folder, then moves it over the
 * target. The array sizes and the target are checked before GDAL creates anything. The features
 * are then written, the dataset is closed, and the finished file is synced and given the old
 * file's mode. Only after that does the callback passed to PutInPlaceWithOthers remove old
 * journals and rename. A failure before that callback runs leaves the old file untouched.
 */
#include "gis/Residuals.h"

#include <fcntl.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "gis/Contours.h"
#include "gis/GdalSession.h"
#include "interactive/Platform.h"
#include "base/ErrnoFailure.h"
#include "base/Failure.h"
#include "base/OutputSet.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

struct DatasetCloser {
  void operator()(GDALDataset* ds) const {
    if (ds) GDALClose(ds);
  }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

// On disk before it takes the old file's name.
void SyncFile(const std::string& path, const std::string& shown) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowErrno("cannot open the residuals file", shown, errno);
  const int result = ::fsync(fd);
  // Saved at once, because close() may change errno before it is reported.
  const int error = errno;
  ::close(fd);
  if (result != 0) ThrowErrno("cannot write the residuals file", shown, error);
}

}  // namespace

void WriteResidualsGeoPackage(const std::string& path, std::span<const PointRecord> points,
                              std::span<const double> estimate, std::span<const uint8_t> estimated,
                              const ResidualIdentities& who, const std::string& crsWkt, Platform& platform) {
  // An empty identity list means the source says nothing; any other must have one entry a point,
  // since the loop indexes it by `i`.
  auto fits = [&](size_t size) { return size == 0 || size == points.size(); };
  if (estimate.size() != points.size() || estimated.size() != points.size() || !fits(who.names.size()) ||
      !fits(who.codes.size()) || !fits(who.inFile.size()))
    throw Failure("the residuals of " + path + " do not match its points");
  const OutputTarget where = CheckOutputPath(path);
  if (where.direct)
    throw Failure(path + " is not a regular file; a GeoPackage is written to a file (GDAL reopens and rewrites "
                         "it while writing)");
  GdalSession session;
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
  if (!driver) throw Failure("GDAL has no GeoPackage driver for " + path);
  // Shared with the callback below, which keeps the folder, and the file in it, until the rename
  // has been done.
  auto folder = std::make_shared<PrivateFolder>(where.folder, ".dtmgrid-residuals-");
  const std::string written =
      (std::filesystem::path(folder->Path()) / std::filesystem::path(where.target).filename()).string();
  {
    Dataset out(driver->Create(written.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!out) throw Failure("cannot create " + path + session.Reason());
    OGRSpatialReference srs;
    // Without a WKT, or with one that cannot be read, the layer is created with no coordinate
    // system.
    const bool withCrs = !crsWkt.empty() && srs.importFromWkt(crsWkt.c_str()) == OGRERR_NONE;
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRLayer* layer = out->CreateLayer("residuals", withCrs ? &srs : nullptr, wkbPoint, nullptr);
    if (!layer) throw Failure("cannot create the residuals layer in " + path + session.Reason());
    OGRFieldDefn point("point", OFTInteger), elevation("elevation", OFTReal), estimateField("estimate", OFTReal),
        residual("residual", OFTReal), name("name", OFTString), code("code", OFTString),
        inFile("in_file", OFTInteger64);
    // The order of creation gives the field indexes 0 to 6 that the SetField() calls below use, so
    // the two must change together.
    for (OGRFieldDefn* field : {&point, &elevation, &estimateField, &residual, &name, &code, &inFile})
      if (layer->CreateField(field) != OGRERR_NONE)
        throw Failure("cannot create the fields of " + path + session.Reason());
    // One transaction spans all the inserts, which spares SQLite a commit for each point. If it
    // cannot start, the writing goes on without it and the commit below is skipped.
    const bool transaction = out->StartTransaction() == OGRERR_NONE;
    for (size_t i = 0; i < points.size(); ++i) {
      const PointRecord& p = points[i];
      OGRFeature feature(layer->GetLayerDefn());
      // The feature takes ownership of the new point and frees it.
      feature.SetGeometryDirectly(new OGRPoint(p.X, p.Y));
      feature.SetField(0, p.Id);
      feature.SetField(1, p.Z);
      if (estimated[i]) {
        feature.SetField(2, estimate[i]);
        // An estimate of 101.5 at elevation 100 gives 1.5: positive where the estimate lies above
        // the point.
        feature.SetField(3, estimate[i] - p.Z);
      } else {
        // Null rather than 0, which would read as a perfect estimate.
        feature.SetFieldNull(2);
        feature.SetFieldNull(3);
      }
      if (!who.names.empty() && !who.names[i].empty()) feature.SetField(4, who.names[i].c_str());
      else feature.SetFieldNull(4);
      if (!who.codes.empty() && !who.codes[i].empty()) feature.SetField(5, who.codes[i].c_str());
      else feature.SetFieldNull(5);
      if (!who.inFile.empty()) feature.SetField(6, static_cast<GIntBig>(who.inFile[i]));
      else feature.SetFieldNull(6);
      CheckInjectedWriteFault(path, 64);
      if (layer->CreateFeature(&feature) != OGRERR_NONE || session.Failed())
        throw Failure("cannot write the residuals to " + path + session.Reason());
      // 10000 points report at 4096 and 8192. On cancelling, the unwinding closes the dataset and
      // the target is not touched.
      if ((i + 1) % 4096 == 0 && !platform.Progress("Writing the residuals", i + 1, points.size()))
        throw Cancelled();
    }
    if (transaction && out->CommitTransaction() != OGRERR_NONE)
      throw Failure("cannot write the residuals to " + path + session.Reason());
    // Closing writes out what GDAL still holds, so it must come before the sync and the rename.
    // release() keeps the deleter from closing the dataset a second time, and the session is asked
    // afterwards because errors can surface only here.
    GDALClose(out.release());
  }
  if (session.Failed()) throw Failure("cannot write the residuals to " + path + session.Reason());
  SyncFile(written, path);
  // A replaced file keeps its permission bits; with no old file, the new one stays as GDAL created
  // it.
  struct stat old {};
  if (::stat(where.target.c_str(), &old) == 0) ::chmod(written.c_str(), old.st_mode & 07777);
  // The callback captures copies, so it does not depend on this function's locals. A journal that
  // does not exist is no error.
  PutInPlaceWithOthers(where.target, path, [folder, written, target = where.target, path] {
    // An old file's journals would be played into the new one.
    for (const std::string& journal : GeoPackageSideFiles(target))
      if (::unlink(journal.c_str()) != 0 && errno != ENOENT)
        ThrowErrno("cannot remove the old journal of the residuals file", path, errno);
    if (::rename(written.c_str(), target.c_str()) != 0) ThrowErrno("cannot put the residuals file in place", path, errno);
  });
}

}  // namespace dtm
