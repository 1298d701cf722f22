#pragma once
// Contour lines of a DTM, traced by GDAL's contour generator and written as
// a vector layer: GeoPackage, Shapefile, GeoJSON or DXF.
//
// The input is a DTM text (read into an in-memory raster, 8 bytes a node,
// each pixel centred on its node as the raster writer places it) or any
// raster GDAL opens, whose nodata is respected. Each line has the fields
// `elevation` (double) and `index_line` (1 on every N-th level counted from
// the base, else 0; not `index`, a word SQL reserves, which attribute
// filters on a GeoPackage refuse). DXF has no fields of its own: there a line's elevation is
// its z (the polyline's elevation), and index lines go to the DXF layer
// CONTOUR_INDEX, darker and heavier, the others to CONTOUR; the drawing's
// units are the coordinate system's (gis/ContourDxf.h). Every line ends at the outermost
// nodes at the latest (gis/ContourClip.h). A GeoJSON file follows RFC
// 7946 unless the creation option RFC7946=NO says otherwise: its lines are
// turned into WGS 84 longitudes and latitudes, with no "crs" member (which
// the RFC dropped and strict readers ignore), so lines without a
// coordinate system are refused there.
//
// Everything is written in a private folder beside the target and renamed
// into place only once GDAL has closed the output without a failure, so a
// failed or stopped run leaves any old output as it was. A Shapefile's
// parts (.shp, .shx, .dbf, .prj, .cpg) are renamed one by one, the .shp
// last, and parts of an old set that the new one lacks (.prj, .qix, ...)
// are removed, so the set never mixes old and new parts once done.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "interactive/CommandProgress.h"

class GDALDataset;

namespace dtm {

class DtmTextReader;
class Platform;

// The field that marks index contours.
inline constexpr const char* kIndexField = "index_line";

struct ContourOptions {
  std::string path;
  // A name of ContourFormatNames() (any case); empty: from the extension.
  std::string format;
  double interval = 0;     // positive
  double base = 0;         // levels are base + k * interval
  int32_t indexEvery = 0;  // 0: no index lines
  // WKT; `crsWkt` wins over the input's own coordinate system, which wins
  // over `fallbackCrsWkt` (the database's sidecar). All empty: none.
  std::string crsWkt;
  std::string fallbackCrsWkt;
  // NAME=VALUE, each a layer or a dataset creation option of the format's
  // driver (gis/ContourCreation.h).
  std::vector<std::string> creationOptions;
  // DXF: the elevation of the index lines written along them, as labels
  // on the DXF layer CONTOUR_LABEL (needs indexEvery).
  bool labels = false;
  // The size guard of a raster input (GridSizeGuard.h): kNoNodeLimit, or
  // kUsualNodeLimit or the nodes --max-nodes allows.
  int64_t maxNodes = -1;
};

struct ContourSummary {
  std::string driver;  // GDAL driver name
  int64_t lines = 0;
  int64_t levels = 0;  // distinct levels with at least one line
  double lowest = 0, highest = 0;  // of those levels
  std::string crsWkt;  // the coordinate system written, or empty
  // The lines' own coordinate system when the format needed another
  // (GeoJSON: WGS 84) and they were turned into it; else empty.
  std::string tracedCrsWkt;
  int64_t labels = 0;  // DXF labels written
  std::string drawingUnits;  // DXF: the units its header declares, as a summary says them
  std::string crsFile;       // DXF: the .prj beside it that holds the coordinate system, or empty
};

// The formats, by their GDAL driver names: GPKG, ESRI Shapefile, GeoJSON, DXF.
std::vector<std::string> ContourFormatNames();

// The driver for `path`: `explicitName` when given (matched without regard
// to case; nullopt when it is none of ContourFormatNames()), otherwise from
// the extension (.gpkg GPKG, .shp ESRI Shapefile, .geojson or .json GeoJSON,
// .dxf DXF), nullopt for any other.
std::optional<std::string> ContourFormatOf(const std::string& path, const std::string& explicitName = {});

// The files a contour set of `driver` at `path` has beside it, which its
// writing replaces or removes: a DXF drawing's .prj, a Shapefile's other parts, those it writes
// (.shx, .dbf, .prj, .cpg) and those another program may have left beside
// an old set (indexes, an older .prj twin) that would not fit the new
// lines; a GeoPackage's SQLite journals (GeoPackageSideFiles). Told without
// GDAL.
std::vector<std::string> ContourSideFiles(const std::string& path, const std::string& driver);
// The journals SQLite keeps beside a GeoPackage (NAME-wal, NAME-shm,
// NAME-journal) while a program has it open, or after one was killed. One
// left by an old file is played into a new file of that name when it is
// next opened, and damages it: writing a GeoPackage removes them.
std::vector<std::string> GeoPackageSideFiles(const std::string& path);
// "name it .gpkg (GeoPackage), ..., or give the format (GPKG, ...)": the
// end of a message about a contour file whose format is unknown.
std::string ContourFormatChoices();

// The phases a contour run reports, for one progress bar across them.
const std::vector<PhaseShare>& ContourPhases();

// Flags the nodes of `row` (north row 1) that are to be nodata: non-zero
// entries, one for each column.
using NodataRows = std::function<void(int32_t row, std::span<uint8_t> flags)>;

// The contours of the DTM text `reader` has opened (its header read);
// `nodata` may be empty. Throws Failure (a damaged text names its line),
// Cancelled when the platform's progress asks to stop.
ContourSummary ContoursOfDtmText(DtmTextReader& reader, const NodataRows& nodata, const ContourOptions& options,
                                 Platform& platform);

// The contours of band 1 of a raster GDAL opens. Throws as above.
ContourSummary ContoursOfRaster(const std::string& raster, const ContourOptions& options, Platform& platform);

// True when GDAL opens `path` as a raster.
// Throws Failure for a name that is a network address to GDAL (a URL,
// /vsicurl/, a connection string): raster inputs are files on this
// machine, opened with the network off (GdalSession.h).
void RefuseNetworkRaster(const std::string& path);
// Throws Failure when a file GDAL read beside the raster `path`, open as
// `raster` (an ASCII grid's .prj, a world file), was planted by another
// user (CheckPlantedSideFile): it would give the raster its coordinate
// system or its place.
void RefusePlantedSideFiles(GDALDataset& raster, const std::string& path);
bool OpensAsRaster(const std::string& path);

}  // namespace dtm
