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
#include <cstring>
#include <filesystem>

#include "gis/AsciiGridHeader.h"
#include "gis/Crs.h"
#include "gis/GdalSession.h"
#include "gis/SurferGridHeader.h"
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
  const double north = grid.Ymax - static_cast<double>(firstRow) * grid.Dy;
  const GridNodes nodes = NodesOfDtmText(grid, firstRow, rows_);
  const NodeAxis& x = nodes.columns;
  const NodeAxis& y = nodes.rows;
  const bool placed = columns_ >= 2 && rows_ >= 2;  // GMT reads no grid of one row or column
  // Pixels centred on their nodes: the nodes' own spacing and edges, or the
  // nearest for which GMT keeps every node inside the grid (GmtPlacement.h).
  PixelAxis columnsAt{grid.Xmin - grid.Dx / 2, grid.Dx}, rowsAt{north + dy / 2, dy};
  if (placed && (driver_ == "GTiff" || driver_ == "COG")) {
    columnsAt = PlaceColumns(x);
    rowsAt = PlaceRows(y);
  }
  nodeWest_ = grid.Xmin;
  nodeSouth_ = north - static_cast<double>(rows_ - 1) * dy;
  cell_ = dy;
  if (placed && driver_ == "AAIGrid") {
    const AsciiGridPlace ascii = PlaceAsciiGrid(x, y);
    nodeWest_ = ascii.west;
    nodeSouth_ = ascii.south;
    cell_ = ascii.cell;
  }
  surferX_ = {x.low, x.spacing};
  surferY_ = {y.low, y.spacing};
  if (placed && driver_ == "GS7BG") {
    surferX_ = PlaceSurferAxis(x);
    surferY_ = PlaceSurferAxis(y);
  }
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
  double transform[6] = {columnsAt.edge, columnsAt.size, 0, rowsAt.edge, 0, -rowsAt.size};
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

namespace {

// A Surfer 6 grid has a blank value of its own, whatever the nodata:
// every reader takes a node of that value (or more) for a hole.
constexpr float kSurfer6Blank = 1.701410009187828e+38f;

// Why the value of a node with points in its block cannot be a pixel.
enum class Misfit : unsigned char { None, BeyondType, Nodata, SurferBlank };

struct PixelRule {
  bool float32, fill, surfer6;
  float nodata32;
  double nodata;
  Misfit Of(double value) const {
    if (float32) {
      const float stored = static_cast<float>(value);
      if (std::isinf(stored)) return Misfit::BeyondType;
      if (!fill && stored == nodata32) return Misfit::Nodata;
      if (surfer6 && stored >= kSurfer6Blank) return Misfit::SurferBlank;
    } else if (!fill && value == nodata) {
      return Misfit::Nodata;
    }
    return Misfit::None;
  }
};

PixelRule RuleOf(const RasterOptions& options, const std::string& driver) {
  return {options.type == RasterType::Float32, options.fillEmpty, driver == "GSBG",
          static_cast<float>(options.nodata), options.nodata};
}

// The pixels of `values` as a raster of type T holds them (the conversion
// GDAL would make of the doubles: a float rounded to nearest), followed by
// the positions of the values that `rule` refuses, as 64-bit numbers.
template <typename T>
void PixelsOf(std::span<const double> values, const PixelRule& rule, std::vector<char>& prepared) {
  const size_t n = values.size();
  prepared.resize(n * sizeof(T));
  char* out = prepared.data();
  std::vector<uint64_t> refused;
  for (size_t i = 0; i < n; ++i) {
    if (rule.Of(values[i]) != Misfit::None) [[unlikely]]
      refused.push_back(i);
    const T pixel = static_cast<T>(values[i]);
    std::memcpy(out + i * sizeof(T), &pixel, sizeof(T));
  }
  if (refused.empty()) return;
  prepared.resize(n * sizeof(T) + refused.size() * sizeof(uint64_t));
  std::memcpy(prepared.data() + n * sizeof(T), refused.data(), refused.size() * sizeof(uint64_t));
}

}  // namespace

std::string RasterWriter::Refusal(double value, bool emptyBlock) const {
  if (emptyBlock && !options_.fillEmpty) return {};  // it becomes nodata
  switch (RuleOf(options_, driver_).Of(value)) {
    case Misfit::None:
      return {};
    case Misfit::BeyondType:
      return "does not fit a Float32 raster (at most " + ExactText(static_cast<double>(FLT_MAX)) +
             " either side of 0); write --type Float64";
    case Misfit::Nodata:
      if (options_.type == RasterType::Float32)
        return "is the raster's nodata value " + ShownNumber(options_.nodata) +
               " as a Float32 raster holds it, so it would become a hole; give --nodata a value no node holds";
      return "is the raster's nodata value " + ShownNumber(options_.nodata) +
             ", so it would become a hole; give --nodata a value no node holds";
    case Misfit::SurferBlank:
      return "is at least the blank value of a Surfer 6 grid (" + ShownNumber(static_cast<double>(kSurfer6Blank)) +
             "), so it would become a hole; write a Surfer 7 grid (GS7BG) or a GeoTIFF";
  }
  return {};
}

void RasterWriter::PrepareOnWorker(int64_t /*firstNode*/, std::span<const double> values,
                                   std::vector<char>& prepared) const {
  const PixelRule rule = RuleOf(options_, driver_);
  if (rule.float32) PixelsOf<float>(values, rule, prepared);
  else PixelsOf<double>(values, rule, prepared);
}

void RasterWriter::Values(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> emptyBlock) {
  PrepareOnWorker(firstNode, values, prepared_);
  Take(firstNode, values, emptyBlock, prepared_);
}

void RasterWriter::ValuesPrepared(int64_t firstNode, std::span<const double> values,
                                  std::span<const uint8_t> emptyBlock, std::span<const char> prepared) {
  // A worker short of memory leaves its values unprepared.
  if (prepared.size() < values.size() * PixelBytes()) return Values(firstNode, values, emptyBlock);
  Take(firstNode, values, emptyBlock, prepared);
}

void RasterWriter::Take(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> emptyBlock,
                        std::span<const char> prepared) {
  if (!gdal_->dataset || firstNode != nextNode_)
    throw Failure("the raster " + options_.path + " was handed nodes out of order");
  const size_t n = values.size(), pixel = PixelBytes();
  // The values refused, in node order, unless their block is empty and
  // they become holes.
  for (size_t at = n * pixel; at + sizeof(uint64_t) <= prepared.size(); at += sizeof(uint64_t)) {
    uint64_t i = 0;
    std::memcpy(&i, prepared.data() + at, sizeof i);
    if (const std::string why = Refusal(values[i], emptyBlock[i] != 0); !why.empty()) {
      const int64_t node = firstNode + static_cast<int64_t>(i) - 1;  // of the whole grid, from 0
      throw Failure("the raster " + options_.path + " cannot hold node (row " +
                    std::to_string(node / columns_ + 1) + ", column " +
                    std::to_string(node % columns_ + 1) + "): its value " + ShownNumber(values[i]) + " " + why);
    }
  }
  const size_t before = row_.size();
  row_.insert(row_.end(), prepared.begin(), prepared.begin() + static_cast<std::ptrdiff_t>(n * pixel));
  if (!options_.fillEmpty) {
    // Nodes whose block is empty are holes: few, so they are looked for.
    const PixelRule rule = RuleOf(options_, driver_);
    const void* nodata = rule.float32 ? static_cast<const void*>(&rule.nodata32) : &rule.nodata;
    const uint8_t* flags = emptyBlock.data();
    for (size_t i = 0; i < n;) {
      uint64_t eight = 0;
      if (i + sizeof eight <= n) {
        std::memcpy(&eight, flags + i, sizeof eight);
        if (eight == 0) {
          i += sizeof eight;
          continue;
        }
      }
      if (flags[i]) std::memcpy(row_.data() + before + i * pixel, nodata, pixel);
      ++i;
    }
  }
  nextNode_ += static_cast<int64_t>(n);
  WriteRows();
}

// Hands the whole rows of row_ to GDAL, keeping the rest. One row a call:
// a call that covers whole blocks lets GDAL skip filling them first, which
// changes the padding of the edge tiles, and so the file's bytes.
void RasterWriter::WriteRows() {
  const size_t pixel = PixelBytes(), rowBytes = static_cast<size_t>(columns_) * pixel;
  const size_t rows = row_.size() / rowBytes;
  if (rows == 0) return;
  GdalSession session;
  GDALRasterBand* band = gdal_->dataset->GetRasterBand(1);
  const GDALDataType type = options_.type == RasterType::Float64 ? GDT_Float64 : GDT_Float32;
  // A GeoTIFF's blocks are handed on to be compressed (on GDAL's threads)
  // as soon as a row of them is complete, while the grid is still being
  // computed, instead of all at once when the raster is closed. They go in
  // the order the closing would take them, so the file is the same; every
  // 128 rows at the least, since each flush looks at every block.
  int blockWidth = 0, blockHeight = 0;
  band->GetBlockSize(&blockWidth, &blockHeight);
  const int32_t flushEvery = CopyOnly(driver_) || blockHeight < 1
                                 ? 0
                                 : blockHeight * ((127 + blockHeight) / blockHeight);
  for (size_t r = 0; r < rows; ++r) {
    if (rowsWritten_ >= rows_) throw Failure("the raster " + options_.path + " was handed more rows than it has");
    CheckInjectedWriteFault(options_.path, rowBytes);
    CPLErr result =
        band->RasterIO(GF_Write, 0, rowsWritten_, columns_, 1, row_.data() + r * rowBytes, columns_, 1, type, 0, 0, nullptr);
    ++rowsWritten_;
    if (result == CE_None && flushEvery > 0 && rowsWritten_ % flushEvery == 0 && rowsWritten_ < rows_)
      result = band->FlushCache(false);
    if (result != CE_None || session.Failed())
      throw Failure("cannot write the raster " + options_.path + session.Reason());
  }
  row_.erase(row_.begin(), row_.begin() + static_cast<std::ptrdiff_t>(rows * rowBytes));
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
    if (driver_ == "GS7BG" && columns_ >= 2 && rows_ >= 2)
      PlaceSurfer7Header(temp_, rows_, columns_, surferX_, surferY_, options_.path);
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
