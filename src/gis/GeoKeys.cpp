#include "gis/GeoKeys.h"

#include <cpl_conv.h>
#include <geo_normalize.h>
#include <geo_simpletags.h>
#include <geotiff.h>
#include <ogr_spatialref.h>
#include <proj.h>

#include <memory>
#include <vector>

#include "gis/Crs.h"
#include "gis/GdalSession.h"

// GDAL's own reading of a GeoTIFF's keys, which it exports for programs
// that hold keys outside a TIFF file (point clouds) but declares in no
// installed header.
extern "C" char* GTIFGetOGISDefn(GTIF*, const GTIFDefn*);

namespace dtm {

namespace {

struct SimpleTagsCloser {
  void operator()(ST_TIFF* tags) const { ST_Destroy(tags); }
};
struct GtifCloser {
  void operator()(GTIF* gtif) const { GTIFFree(gtif); }
};
struct ProjContextCloser {
  void operator()(PJ_CONTEXT* context) const { proj_context_destroy(context); }
};
struct DefnCloser {
  void operator()(GTIFDefn* defn) const { GTIFFreeDefn(defn); }
};

}  // namespace

std::string GeoKeysWkt(const GeoTiffKeys& keys) {
  // A directory is a header of four shorts and four a key.
  if (keys.directory.size() < 4) return {};
  GdalSession session;
  std::unique_ptr<ST_TIFF, SimpleTagsCloser> tags(ST_Create());
  if (!tags) return {};
  // ST_SetKey copies what it is given.
  std::vector<uint16_t> directory = keys.directory;
  std::vector<double> doubles = keys.doubles;
  std::string ascii = keys.ascii;
  ST_SetKey(tags.get(), 34735, static_cast<int>(directory.size()), STT_SHORT, directory.data());
  if (!doubles.empty()) ST_SetKey(tags.get(), 34736, static_cast<int>(doubles.size()), STT_DOUBLE, doubles.data());
  if (!ascii.empty()) {
    if (ascii.back() != '\0') ascii.push_back('\0');
    ST_SetKey(tags.get(), 34737, static_cast<int>(ascii.size()), STT_ASCII, ascii.data());
  }
  // A context of our own, quiet: a code PROJ does not know is no message
  // on the terminal but an empty answer, which the caller reports.
  std::unique_ptr<PJ_CONTEXT, ProjContextCloser> context(proj_context_create());
  if (!context) return {};
  proj_log_level(context.get(), PJ_LOG_NONE);
  std::unique_ptr<GTIF, GtifCloser> gtif(GTIFNewSimpleTags(tags.get()));
  if (!gtif) return {};
  GTIFAttachPROJContext(gtif.get(), context.get());
  std::unique_ptr<GTIFDefn, DefnCloser> defn(GTIFAllocDefn());
  if (!defn || !GTIFGetDefn(gtif.get(), defn.get())) return {};
  char* wkt = GTIFGetOGISDefn(gtif.get(), defn.get());
  if (!wkt) return {};
  OGRSpatialReference srs;
  const bool read = *wkt && srs.importFromWkt(wkt) == OGRERR_NONE;
  CPLFree(wkt);
  // The same WKT a --crs of the system would give (a code it has, WKT1).
  return read ? CrsWktOf(&srs) : std::string();
}

}  // namespace dtm
