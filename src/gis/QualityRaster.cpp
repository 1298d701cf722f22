#include "gis/QualityRaster.h"

#include <cpl_string.h>
#include <fcntl.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "gis/Crs.h"
#include "gis/GdalSession.h"
#include "gis/GmtPlacement.h"
#include "gis/RasterWriter.h"
#include "base/ErrnoFailure.h"
#include "base/Failure.h"
#include "base/OutputSet.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

// The DTM raster's GeoTIFF defaults, so both files of a run look alike.
CPLStringList TiffOptions() {
  CPLStringList options;
  options.SetNameValue("TILED", "YES");
  options.SetNameValue("COMPRESS", "DEFLATE");
  options.SetNameValue("PREDICTOR", "3");
  options.SetNameValue("BIGTIFF", "IF_SAFER");
  options.SetNameValue("NUM_THREADS", "ALL_CPUS");
  return options;
}

struct Dataset {
  GDALDataset* handle = nullptr;
  ~Dataset() { Close(); }
  void Close() noexcept {
    if (handle) GDALClose(handle);
    handle = nullptr;
  }
};

void SyncFile(const std::string& path, const std::string& shown) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowErrno("cannot open the quality map", shown, errno);
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (result != 0) ThrowErrno("cannot write the quality map", shown, error);
}

}  // namespace

QualityRaster::QualityRaster(const std::string& path, const std::string& crs) : path_(path) {
  if (RasterFormatOf(path) != std::optional<std::string>("GTiff"))
    throw Failure("the quality map " + path + " is written as a GeoTIFF; give a name ending in .tif");
  if (!crs.empty()) crsWkt_ = CrsWkt(crs);
  const OutputTarget where = CheckOutputPath(path);
  if (where.direct)
    throw Failure("the quality map " + path + " is not a regular file; GDAL writes rasters to files only");
  target_ = where.target;
}

QualityFigures QualityRaster::Write(const PointDatabase& db, const GridShape& grid, int threads,
                                   const QualityProgress& progress, int32_t block) {
  const std::filesystem::path target(target_);
  const std::string base = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
  // Removed with whatever GDAL left in it on every way out of here, or
  // once the map has waited for the command's other outputs.
  auto folder = std::make_shared<PrivateFolder>(base, ".dtmgrid-quality-");
  const std::string temp = (std::filesystem::path(folder->Path()) / target.filename()).string();

  GdalSession session;
  Dataset dataset;
  GDALDriver* tiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  CPLStringList options = TiffOptions();
  if (tiff) dataset.handle = tiff->Create(temp.c_str(), grid.Nc, grid.Nr, 2, GDT_Float32, options.List());
  if (!dataset.handle) throw Failure("cannot create the quality map " + path_ + session.Reason());
  // Pixels centred on their nodes, placed as the DTM raster's are, so that
  // GMT keeps every node inside the grid.
  const GridNodes nodes = NodesOfDtmText(grid, 0, grid.Nr);
  const PixelAxis columns = PlaceColumns(nodes.columns);
  const PixelAxis rows = PlaceRows(nodes.rows);
  double transform[6] = {columns.edge, columns.size, 0, rows.edge, 0, -rows.size};
  dataset.handle->SetGeoTransform(transform);
  dataset.handle->SetMetadataItem(GDALMD_AREA_OR_POINT, GDALMD_AOP_POINT);
  if (!crsWkt_.empty()) {
    OGRSpatialReference srs;
    srs.importFromWkt(crsWkt_.c_str());
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    dataset.handle->SetSpatialRef(&srs);
  }
  GDALRasterBand* countBand = dataset.handle->GetRasterBand(1);
  GDALRasterBand* distanceBand = dataset.handle->GetRasterBand(2);
  countBand->SetDescription(kQualityCountBand);
  distanceBand->SetDescription(kQualityDistanceBand);
  // The distance is in the coordinate system's unit, which a picture's
  // legend names.
  if (const std::string unit = CrsUnitName(crsWkt_, false); !unit.empty()) distanceBand->SetUnitType(unit.c_str());
  // An empty block holds 0 points, a count like any other; only the
  // distance to a nearest point that is not there has no value. A GeoTIFF
  // keeps one nodata for all its bands, so band 1 says -9999 too, a value
  // no count takes.
  countBand->SetNoDataValue(kQualityNodata);
  distanceBand->SetNoDataValue(kQualityNodata);
  if (session.Failed()) throw Failure("cannot create the quality map " + path_ + session.Reason());

  QualityFigures figures;
  std::vector<float> countRow(static_cast<size_t>(grid.Nc)), distanceRow(static_cast<size_t>(grid.Nc));
  auto write = [&](GDALRasterBand* band, int32_t row, std::vector<float>& values) {
    CheckInjectedWriteFault(path_, values.size() * sizeof(float));
    if (band->RasterIO(GF_Write, 0, row - 1, grid.Nc, 1, values.data(), grid.Nc, 1, GDT_Float32, 0, 0, nullptr) !=
            CE_None ||
        session.Failed())
      throw Failure("cannot write the quality map " + path_ + session.Reason());
  };
  MeasureBlocks(
      QualityRequest{db, grid, threads, block},
      [&](int32_t row, std::span<const int64_t> counts, std::span<const double> nearest) {
        for (size_t i = 0; i < counts.size(); ++i) {
          const bool empty = counts[i] == 0;
          figures.emptyBlocks += empty ? 1 : 0;
          countRow[i] = static_cast<float>(counts[i]);
          distanceRow[i] = empty ? static_cast<float>(kQualityNodata) : static_cast<float>(nearest[i]);
        }
        write(countBand, row, countRow);
        write(distanceBand, row, distanceRow);
        figures.nodes += static_cast<int64_t>(counts.size());
      },
      progress);
  dataset.Close();  // flushes every block and the directory
  if (session.Failed()) throw Failure("cannot write the quality map " + path_ + session.Reason());
  SyncFile(temp, path_);

  GiveReplacedMode(temp, target_);
  PutInPlaceWithOthers(target_, path_, [folder, temp, target = target_, shown = path_] {
    // An old .aux.xml beside it would give the new map its statistics,
    // scale or offset in other GIS programs.
    for (const std::string& side : RasterSideFiles(target, "GTiff"))
      if (::unlink(side.c_str()) != 0 && errno != ENOENT)
        ThrowErrno("cannot remove the old side file of the quality map", side, errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) ThrowErrno("cannot put the quality map in place", shown, errno);
  });
  return figures;
}

}  // namespace dtm
