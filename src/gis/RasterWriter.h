#pragma once
// The estimates of a grid run written to a raster through GDAL: GeoTIFF,
// Cloud Optimized GeoTIFF, ESRI ASCII grid, XYZ or Surfer 7 binary grid.
//
// A DTM value belongs to its node, so a pixel is centred on its node: the
// geotransform's origin is (Xmin - Dx/2, Ymax + Dy/2), the pixel size (Dx,
// -Dy), and the raster says AREA_OR_POINT=Point; an ESRI ASCII grid gives
// its south-west node as `xllcenter`/`yllcenter` (gis/AsciiGridHeader.h). Rows go north to south as
// the nodes come; formats that keep rows the other way round (Surfer) are
// turned by GDAL from that geotransform.
//
// The raster is written in a private folder beside the target and put in
// place at Commit(), so a failed or abandoned run leaves any old raster as
// it was and no temporary file behind (a killed run's folder is swept by
// the next). Formats that GDAL can only copy
// into (COG, AAIGrid, XYZ, GS7BG) are gathered in memory first and copied
// out at Commit().
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gis/GmtPlacement.h"
#include "grid/GridSink.h"

namespace dtm {

class PrivateFolder;

enum class RasterType { Float32, Float64 };

struct RasterOptions {
  std::string path;
  // A name of RasterFormatNames() (any case); empty: from the extension.
  std::string format;
  RasterType type = RasterType::Float32;
  double nodata = -9999;
  // Nodes whose 4 x 4 block held no point keep Zmin, the value the DTM text
  // holds, instead of nodata.
  bool fillEmpty = false;
  // NAME=VALUE, handed to GDAL after (and over) the format's defaults.
  std::vector<std::string> creationOptions;
  // Anything CrsWkt (gis/Crs.h) takes; empty: no coordinate system.
  std::string crs;
};

// The formats a raster can be written in, by their GDAL driver names:
// GTiff, COG, AAIGrid, XYZ, GS7BG.
std::vector<std::string> RasterFormatNames();

// The driver for `path`: `explicitName` when given (matched without regard
// to case; nullopt when it is none of RasterFormatNames()), otherwise from
// the extension (.tif and .tiff GTiff, .asc AAIGrid, .xyz XYZ, .grd GS7BG),
// nullopt for any other.
std::optional<std::string> RasterFormatOf(const std::string& path, const std::string& explicitName = {});
// "name it .tif or .tiff (GeoTIFF), ..., or give the format (GTiff, ...)":
// the end of a message about a raster name whose format is unknown.
std::string RasterFormatChoices();

// The files a raster of GDAL driver `driver` at `path` has beside it, which
// its writing replaces or removes: an ESRI ASCII grid's .prj, and the
// .aux.xml in which GDAL keeps statistics, scale and offset (an old one
// would apply them to the new raster), and the external overviews (.ovr)
// and mask (.msk) GDAL reads for any raster. Told without GDAL.
std::vector<std::string> RasterSideFiles(const std::string& path, const std::string& driver);

// Usable as a sink of a grid run, or driven by hand: Begin(shape, 1,
// shape.NodeCount), Values() in node order, Prepare(), Commit(). A banded
// run's raster covers the rows of its band. The constructor checks the
// path, the format, the creation options (against the driver's list) and
// the coordinate system, and creates nothing; every
// failure is a Failure naming the raster.
class RasterWriter : public GridSink {
 public:
  explicit RasterWriter(const RasterOptions& options);
  ~RasterWriter() override;
  RasterWriter(const RasterWriter&) = delete;
  RasterWriter& operator=(const RasterWriter&) = delete;

  void Begin(const GridShape& grid, int64_t firstNode, int64_t lastNode) override;
  void Values(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> emptyBlock) override;
  // The pixels are converted to the raster's type, and checked, on the
  // workers; the writing thread only puts in the holes and hands whole
  // rows to GDAL.
  bool PreparesOnWorkers() const override { return true; }
  void PrepareOnWorker(int64_t firstNode, std::span<const double> values, std::vector<char>& prepared) const override;
  void ValuesPrepared(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> emptyBlock,
                      std::span<const char> prepared) override;
  void Prepare() override;
  void Commit() override;
  void Abandon() noexcept override;

  const std::string& Path() const { return options_.path; }
  // Why `value` cannot be a pixel of this raster, or empty: it does not
  // fit the raster's type, or it is (as the type holds it) the nodata
  // value, which would turn a real node into a hole. A node whose block
  // was empty (`emptyBlock`) becomes nodata unless fillEmpty keeps it.
  // Values() refuses such a value; a caller that knows where the value
  // came from can ask first and say so.
  std::string Refusal(double value, bool emptyBlock) const;
  // The coordinate system (WKT) when the options gave none and the input
  // brought one; before Begin().
  void SetFallbackCrs(const std::string& wkt) {
    if (crsWkt_.empty()) crsWkt_ = wkt;
  }
  const std::string& Format() const { return driver_; }
  // True for the formats that have no place for a coordinate system (XYZ,
  // Surfer 7 and 6): theirs goes beside them, in GDAL's OUT.aux.xml.
  bool CrsBeside() const { return driver_ == "XYZ" || driver_ == "GS7BG" || driver_ == "GSBG"; }
  // After Prepare(): the file beside the raster that holds its coordinate
  // system (as the raster's path was given), or empty when it is inside.
  const std::string& CrsFile() const { return crsFile_; }
  const std::string& CrsWktUsed() const { return crsWkt_; }
  // After Prepare(): the nodata nodes an XYZ file leaves out (XyzOutput.h).
  int64_t NodesLeftOut() const { return nodesLeftOut_; }

 private:
  struct Gdal;
  size_t PixelBytes() const { return options_.type == RasterType::Float64 ? sizeof(double) : sizeof(float); }
  // `prepared` as PrepareOnWorker made it of these values.
  void Take(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> emptyBlock,
            std::span<const char> prepared);
  void WriteRows();
  void RemoveTemporaries() noexcept;

  RasterOptions options_;
  std::string driver_;   // GDAL driver name
  std::string crsWkt_;   // empty: none
  std::string crsFile_;  // the .aux.xml that holds it, for a format without a place for it
  std::string target_;   // the file replaced, links followed
  std::string temp_;     // the temporary file's name while there is one
  std::unique_ptr<PrivateFolder> folder_;  // where the raster is made
  std::unique_ptr<Gdal> gdal_;
  std::vector<unsigned char> row_;  // pixels of the raster's type not yet handed to GDAL, less than a row between calls
  std::vector<char> prepared_;      // Values()' own conversion
  int32_t rowsWritten_ = 0, rows_ = 0, columns_ = 0;
  int64_t nextNode_ = 0;
  int64_t nodesLeftOut_ = 0;
  double zmin_ = 0;
  double nodeWest_ = 0, nodeSouth_ = 0, cell_ = 0;  // the south-west node and the spacing (an ASCII grid's header)
  SurferAxis surferX_, surferY_;                    // a Surfer 7 grid's header
  bool done_ = false;
};

}  // namespace dtm
