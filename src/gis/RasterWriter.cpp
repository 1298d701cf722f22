#include "gis/RasterWriter.h"

#include <cpl_string.h>
#include <fcntl.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "gis/AsciiGridHeader.h"
#include "gis/Crs.h"
#include "gis/GdalSession.h"
#include "gis/XyzOutput.h"
#include "base/ErrnoFailure.h"
#include "base/Failure.h"
#include "base/Numbers.h"
#include "base/OutputSet.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

// GDAL writes a GeoTIFF row by row; every other format of
// RasterFormatNames() (COG, AAIGrid, XYZ, GS7BG, GSBG) only by copying another
// dataset.
bool CopyOnly(const std::string& driver) { return driver != "GTiff"; }

// GDAL keeps what a format has no place for in its .aux.xml beside the
// file and reads it back from there for any format (QGIS, R's terra and
// SAGA read rasters through GDAL), so the system of an XYZ or Surfer grid
// goes there, as GDAL itself keeps it.
void WriteCrsAuxXml(const std::string& path, const std::string& wkt, const std::string& shown) {
  const std::string text = CrsAuxXmlText(wkt);
  if (text.empty()) throw Failure("the coordinate system of the raster " + shown + " cannot be read back");
  ReplacementFile file(path);
  file.Write(text.data(), text.size());
  file.Commit();
}

std::string FormatList() {
  std::string list;
  for (const std::string& name : RasterFormatNames()) list += (list.empty() ? "" : ", ") + name;
  return list;
}

// The options GDAL gets: the format's defaults, then the user's, a later
// NAME taking the place of an earlier one.
CPLStringList CreationOptions(const std::string& driver, const std::vector<std::string>& given) {
  CPLStringList options;
  if (driver == "GTiff") {
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("COMPRESS", "DEFLATE");
    options.SetNameValue("PREDICTOR", "3");
    options.SetNameValue("BIGTIFF", "IF_SAFER");
    // Compressing the tiles on every core takes the raster's share of a
    // grid run at 10^6 nodes from about 90 ms to about 30; ZSTD saves 1 %
    // of the size for more time, so DEFLATE stays.
    options.SetNameValue("NUM_THREADS", "ALL_CPUS");
  } else if (driver == "COG") {
    options.SetNameValue("NUM_THREADS", "ALL_CPUS");
    options.SetNameValue("COMPRESS", "DEFLATE");
    options.SetNameValue("PREDICTOR", "YES");
    options.SetNameValue("BIGTIFF", "IF_SAFER");
  }
  for (const std::string& item : given) {
    const size_t equals = item.find('=');
    if (equals == std::string::npos || equals == 0)
      throw Failure("the creation option \"" + item + "\" is not NAME=VALUE");
    options.SetNameValue(item.substr(0, equals).c_str(), item.substr(equals + 1).c_str());
  }
  return options;
}

// Refuses a creation option the format's driver does not take (FOO=BAR)
// or a value it does not know for one (COMPRESS=BOGUS): GDAL would only
// warn and write the raster without it, so the user would never hear that
// the option did nothing.
void CheckCreationOptions(const std::string& driverName, const std::vector<std::string>& given,
                          const std::string& path) {
  if (given.empty()) return;
  GdalSession session;
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName.c_str());
  if (!driver) throw Failure("GDAL has no " + driverName + " driver for the raster " + path);
  if (!driver->GetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST))
    throw Failure("the " + driverName + " format of the raster " + path + " takes no creation options, not \"" +
                  given.front() + "\"");
  for (const std::string& item : given) {
    const size_t equals = item.find('=');
    if (equals == std::string::npos || equals == 0)
      throw Failure("the creation option \"" + item + "\" is not NAME=VALUE");
    CPLStringList one;
    one.SetNameValue(item.substr(0, equals).c_str(), item.substr(equals + 1).c_str());
    std::string reason;
    CPLPushErrorHandlerEx(
        [](CPLErr, CPLErrorNum, const char* message) {
          auto* text = static_cast<std::string*>(CPLGetErrorHandlerUserData());
          if (text->empty() && message) *text = message;
        },
        &reason);
    const int valid = GDALValidateCreationOptions(driver, one.List());
    CPLPopErrorHandler();
    if (!valid)
      throw Failure("the " + driverName + " format of the raster " + path + " does not take the creation option \"" +
                    item + "\"" + (reason.empty() ? std::string() : ": " + reason));
  }
}

void SyncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowErrno("cannot open the raster", path, errno);
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (result != 0) ThrowErrno("cannot write the raster", path, error);
}

}  // namespace

struct RasterWriter::Gdal {
  GDALDataset* dataset = nullptr;  // the temporary GeoTIFF, or the in-memory copy source
  ~Gdal() { Close(); }
  void Close() noexcept {
    if (dataset) GDALClose(dataset);
    dataset = nullptr;
  }
};

RasterWriter::RasterWriter(const RasterOptions& options) : options_(options), gdal_(std::make_unique<Gdal>()) {
  std::optional<std::string> driver = RasterFormatOf(options_.path, options_.format);
  if (!driver && options_.format.empty())
    throw Failure("cannot tell the format of the raster " + options_.path + " from its name: " +
                  RasterFormatChoices());
  if (!driver)
    throw Failure("unknown raster format \"" + options_.format + "\"; the formats are " + FormatList());
  driver_ = *driver;
  if (!std::isfinite(options_.nodata)) throw Failure("the nodata value of a raster must be a finite number");
  if (driver_ == "GSBG" && options_.type == RasterType::Float64)
    throw Failure("the raster " + options_.path + " cannot hold Float64 values: a Surfer 6 grid (GSBG) keeps 32 bits "
                  "a value; leave out --type Float64, or write a Surfer 7 grid (GS7BG) or a GeoTIFF");
  // A nodata value the pixels cannot hold would mark nothing (1e40 becomes
  // inf in Float32, 1e-50 becomes 0, 150.45 becomes 150.449996948...):
  // GIS programs compare it with the pixels as they are stored.
  if (options_.type == RasterType::Float32 &&
      static_cast<double>(static_cast<float>(options_.nodata)) != options_.nodata) {
    const float held = static_cast<float>(options_.nodata);
    throw Failure("the nodata value " + ShownNumber(options_.nodata) + " cannot be held exactly by a Float32 "
                  "raster (" + (std::isinf(held) ? std::string("it is beyond its range")
                                                 : "it would be " + ExactText(static_cast<double>(held))) +
                  "); give --nodata a value it holds, such as -9999, or write --type Float64");
  }
  if (!options_.crs.empty()) crsWkt_ = CrsWkt(options_.crs);
  CheckCreationOptions(driver_, options_.creationOptions, options_.path);  // before the run
  // "-" is standard output to the DTM commands; with --format a raster
  // named so went to a file "-" that the summary then named as written.
  if (options_.path == "-")
    throw Failure("the raster - would be standard output; GDAL writes rasters to files only (./- names a file of "
                  "that name)");
  const OutputTarget where = CheckOutputPath(options_.path);
  if (where.direct)
    throw Failure("the raster " + options_.path + " is not a regular file; GDAL writes rasters to files only");
  target_ = where.target;
}

RasterWriter::~RasterWriter() { Abandon(); }

void RasterWriter::Begin(const GridShape& grid, int64_t firstNode, int64_t lastNode) {
  if (grid.Nc < 1 || firstNode < 1 || lastNode < firstNode || (firstNode - 1) % grid.Nc != 0 ||
      lastNode % grid.Nc != 0)
    throw Failure("the raster " + options_.path + " needs whole rows of the grid");
  columns_ = grid.Nc;
  rows_ = static_cast<int32_t>((lastNode - firstNode + 1) / grid.Nc);
  const int64_t firstRow = (firstNode - 1) / grid.Nc;  // rows above the band
  double dy = grid.Dy;
  if (driver_ == "AAIGrid") {
    // The format has one cell size; spacings that differ in their last
    // digits only are the same spacing.
    if (std::abs(grid.Dx - grid.Dy) > 1e-9 * std::max(std::abs(grid.Dx), std::abs(grid.Dy)))
      throw Failure("the raster " + options_.path + " cannot be an ESRI ASCII grid: its columns are " +
                    std::to_string(grid.Dx) + " apart and its rows " + std::to_string(grid.Dy) +
                    ", and the format has one cell size; write a GeoTIFF (.tif) instead");
    dy = grid.Dx;
  }
  zmin_ = grid.Zmin;
  nodeWest_ = grid.Xmin;
  nodeSouth_ = grid.Ymax - static_cast<double>(firstRow) * grid.Dy - static_cast<double>(rows_ - 1) * dy;
  cell_ = dy;
  nextNode_ = firstNode;
  // Filled value by value: a row takes memory as its values come, not as
  // the grid's header says.
  row_.clear();
  rowsWritten_ = 0;

  // The raster is made in a private folder beside the target, under the
  // target's own name, so a side file GDAL names after it (an ASCII grid's
  // .prj) is private too, and the folder a killed run leaves is swept by
  // the next one.
  const std::filesystem::path target(target_);
  const std::string folder = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
  folder_ = std::make_unique<PrivateFolder>(folder, ".dtmgrid-raster-");
  temp_ = (std::filesystem::path(folder_->Path()) / target.filename()).string();

  GdalSession session;
  const GDALDataType type = options_.type == RasterType::Float64 ? GDT_Float64 : GDT_Float32;
  if (CopyOnly(driver_)) {
    GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
    if (memory) gdal_->dataset = memory->Create("", columns_, rows_, 1, type, nullptr);
  } else {
    GDALDriver* tiff = GetGDALDriverManager()->GetDriverByName(driver_.c_str());
    CPLStringList options = CreationOptions(driver_, options_.creationOptions);
    if (tiff) gdal_->dataset = tiff->Create(temp_.c_str(), columns_, rows_, 1, type, options.List());
  }
  if (!gdal_->dataset) throw Failure("cannot create the raster " + options_.path + session.Reason());
  // Pixels centred on their nodes.
  double transform[6] = {grid.Xmin - grid.Dx / 2, grid.Dx, 0,
                         grid.Ymax - static_cast<double>(firstRow) * grid.Dy + dy / 2, 0, -dy};
  gdal_->dataset->SetGeoTransform(transform);
  gdal_->dataset->SetMetadataItem(GDALMD_AREA_OR_POINT, GDALMD_AOP_POINT);
  if (!crsWkt_.empty()) {
    OGRSpatialReference srs;
    srs.importFromWkt(crsWkt_.c_str());
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    gdal_->dataset->SetSpatialRef(&srs);
  }
  if (!options_.fillEmpty) gdal_->dataset->GetRasterBand(1)->SetNoDataValue(options_.nodata);
  if (session.Failed()) throw Failure("cannot create the raster " + options_.path + session.Reason());
}

std::string RasterWriter::Refusal(double value, bool emptyBlock) const {
  if (emptyBlock && !options_.fillEmpty) return {};  // it becomes nodata
  if (options_.type == RasterType::Float32) {
    const float stored = static_cast<float>(value);
    if (std::isinf(stored))
      return "does not fit a Float32 raster (at most " + ExactText(static_cast<double>(FLT_MAX)) + " either side of 0); write "
             "--type Float64";
    if (!options_.fillEmpty && stored == static_cast<float>(options_.nodata))
      return "is the raster's nodata value " + ShownNumber(options_.nodata) +
             " as a Float32 raster holds it, so it would become a hole; give --nodata a value no node holds";
    // A Surfer 6 grid has a blank value of its own, whatever the nodata:
    // every reader takes a node of that value (or more) for a hole.
    constexpr float kSurfer6Blank = 1.701410009187828e+38f;
    if (driver_ == "GSBG" && stored >= kSurfer6Blank)
      return "is at least the blank value of a Surfer 6 grid (" + ShownNumber(static_cast<double>(kSurfer6Blank)) +
             "), so it would become a hole; write a Surfer 7 grid (GS7BG) or a GeoTIFF";
  } else if (!options_.fillEmpty && value == options_.nodata) {
    return "is the raster's nodata value " + ShownNumber(options_.nodata) +
           ", so it would become a hole; give --nodata a value no node holds";
  }
  return {};
}

void RasterWriter::Values(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> emptyBlock) {
  if (!gdal_->dataset || firstNode != nextNode_)
    throw Failure("the raster " + options_.path + " was handed nodes out of order");
  for (size_t i = 0; i < values.size(); ++i) {
    if (const std::string why = Refusal(values[i], emptyBlock[i] != 0); !why.empty()) {
      const int64_t node = firstNode + static_cast<int64_t>(i) - 1;  // of the whole grid, from 0
      throw Failure("the raster " + options_.path + " cannot hold node (row " +
                    std::to_string(node / columns_ + 1) + ", column " +
                    std::to_string(node % columns_ + 1) + "): its value " + ShownNumber(values[i]) + " " + why);
    }
    row_.push_back(emptyBlock[i] && !options_.fillEmpty ? options_.nodata : values[i]);
    if (row_.size() == static_cast<size_t>(columns_)) WriteRow();
  }
  nextNode_ += static_cast<int64_t>(values.size());
}

void RasterWriter::WriteRow() {
  if (rowsWritten_ >= rows_) throw Failure("the raster " + options_.path + " was handed more rows than it has");
  CheckInjectedWriteFault(options_.path,
                          row_.size() * (options_.type == RasterType::Float64 ? sizeof(double) : sizeof(float)));
  GdalSession session;
  CPLErr result = gdal_->dataset->GetRasterBand(1)->RasterIO(GF_Write, 0, rowsWritten_, columns_, 1, row_.data(),
                                                            columns_, 1, GDT_Float64, 0, 0, nullptr);
  if (result != CE_None || session.Failed())
    throw Failure("cannot write the raster " + options_.path + session.Reason());
  ++rowsWritten_;
  row_.clear();
}

void RasterWriter::Prepare() {
  if (!gdal_->dataset || rowsWritten_ != rows_ || !row_.empty())
    throw Failure("the raster " + options_.path + " did not get all its nodes");
  GdalSession session;
  if (CopyOnly(driver_)) {
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driver_.c_str());
    if (!driver) throw Failure("GDAL has no " + driver_ + " driver for the raster " + options_.path);
    CPLStringList options = CreationOptions(driver_, options_.creationOptions);
    GDALDataset* copy = driver->CreateCopy(temp_.c_str(), gdal_->dataset, FALSE, options.List(), nullptr, nullptr);
    if (copy) GDALClose(copy);
    gdal_->Close();
    if (!copy || session.Failed()) throw Failure("cannot write the raster " + options_.path + session.Reason());
    if (driver_ == "AAIGrid") CentreAsciiGridHeader(temp_, nodeWest_, nodeSouth_, cell_, options_.path);
    if (driver_ == "XYZ" && !options_.fillEmpty)
      nodesLeftOut_ = LeaveOutNodataLines(temp_, options_.nodata, options_.type == RasterType::Float32, options_.path);
    if (CrsBeside() && !crsWkt_.empty()) {
      WriteCrsAuxXml(temp_ + ".aux.xml", crsWkt_, options_.path);
      crsFile_ = options_.path + ".aux.xml";
    }
  } else {
    gdal_->Close();  // flushes every block and the directory
    if (session.Failed()) throw Failure("cannot write the raster " + options_.path + session.Reason());
  }
  SyncFile(temp_);
}

namespace {

// Renames the raster made at `temp`, and the side files GDAL made beside
// it, over `target` and its side files.
void PutRasterInPlace(const std::string& temp, const std::string& target, const std::string& driver,
                      const std::string& shown) {
  // A side file the new raster has goes in place; an old one it lacks goes:
  // an old grid's .prj would give the new one a coordinate system it does
  // not have, an old .aux.xml its statistics, scale or offset.
  const std::vector<std::string> sides = RasterSideFiles(temp, driver), placed = RasterSideFiles(target, driver);
  for (size_t i = 0; i < sides.size(); ++i) {
    if (::access(sides[i].c_str(), F_OK) == 0) {
      if (::rename(sides[i].c_str(), placed[i].c_str()) != 0)
        ThrowErrno("cannot put the raster's side file in place", placed[i], errno);
    } else if (::unlink(placed[i].c_str()) != 0 && errno != ENOENT) {
      ThrowErrno("cannot remove the old side file of the raster", placed[i], errno);
    }
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) ThrowErrno("cannot put the raster in place", shown, errno);
}

}  // namespace

void RasterWriter::Commit() {
  if (temp_.empty() || gdal_->dataset) throw Failure("the raster " + options_.path + " was not prepared");
  GiveReplacedMode(temp_, target_);
  // The private folder goes with the raster when it waits for the
  // command's other outputs.
  std::shared_ptr<PrivateFolder> folder(std::move(folder_));
  PutInPlaceWithOthers(target_, options_.path,
                       [folder, temp = temp_, target = target_, driver = driver_, shown = options_.path] {
                         PutRasterInPlace(temp, target, driver, shown);
                       });
  RemoveTemporaries();
  done_ = true;
}

void RasterWriter::RemoveTemporaries() noexcept {
  temp_.clear();
  folder_.reset();  // with whatever GDAL left in it
}

void RasterWriter::Abandon() noexcept {
  if (gdal_) {
    GdalSession session;
    gdal_->Close();
  }
  RemoveTemporaries();
}

}  // namespace dtm
