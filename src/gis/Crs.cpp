#include "gis/Crs.h"

#include <cmath>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <ogr_spatialref.h>

#include "gis/GdalSession.h"
#include "base/Failure.h"
#include "base/SafeFile.h"

namespace dtm {

std::string CrsWkt(const std::string& text) {
  GdalSession session;
  OGRSpatialReference srs;
  // A file name is fine (a .prj beside the data); a URL is not: a grid run
  // must not wait on a web server.
  const char* const limits[] = {"ALLOW_NETWORK_ACCESS=NO", nullptr};
  if (text.empty() || srs.SetFromUserInput(text.c_str(), limits) != OGRERR_NONE)
    throw Failure("\"" + text + "\" is not a coordinate system GDAL knows" + session.Reason() +
                  "; give an EPSG code (EPSG:2193), WKT or a PROJ string");
  char* wkt = nullptr;
  // WKT1 is what most GIS read in a .prj; a system it cannot express (some
  // PROJ strings) goes out as WKT2.
  const char* const wkt1[] = {"FORMAT=WKT1", nullptr};
  const char* const wkt2[] = {"FORMAT=WKT2_2019", nullptr};
  if (srs.exportToWkt(&wkt, wkt1) != OGRERR_NONE || !wkt || !*wkt) {
    CPLFree(wkt);
    wkt = nullptr;
    if (srs.exportToWkt(&wkt, wkt2) != OGRERR_NONE || !wkt) {
      CPLFree(wkt);
      throw Failure("the coordinate system \"" + text + "\" cannot be written as WKT" + session.Reason());
    }
  }
  std::string result = wkt;
  CPLFree(wkt);
  return result;
}

std::string CrsAuthorityCode(const std::string& wkt) {
  GdalSession session;
  OGRSpatialReference srs;
  if (srs.importFromWkt(wkt.c_str()) != OGRERR_NONE) return {};
  const char* name = srs.GetAuthorityName(nullptr);
  const char* code = srs.GetAuthorityCode(nullptr);
  if (name && code) return std::string(name) + ":" + code;
  if (!srs.IsCompound()) return {};
  // EPSG:27200+5759 comes back as a compound system with no code of its
  // own; its parts keep theirs.
  const char* horizontalKey = srs.IsProjected() ? "PROJCS" : "GEOGCS";
  const char* hName = srs.GetAuthorityName(horizontalKey);
  const char* hCode = srs.GetAuthorityCode(horizontalKey);
  const char* vName = srs.GetAuthorityName("VERT_CS");
  const char* vCode = srs.GetAuthorityCode("VERT_CS");
  if (!hName || !hCode || !vName || !vCode || std::string(hName) != vName) return {};
  return std::string(hName) + ":" + hCode + "+" + vCode;
}

std::string CrsShownName(const std::string& wkt) {
  if (wkt.empty()) return kNoCrsName;
  const std::string code = CrsAuthorityCode(wkt);
  return code.empty() ? std::string("one without an authority code") : code;
}

bool CrsIsGeographic(const std::string& wkt) {
  GdalSession session;
  OGRSpatialReference srs;
  return srs.importFromWkt(wkt.c_str()) == OGRERR_NONE && srs.IsGeographic();
}

bool CrsIsProjected(const std::string& wkt) {
  GdalSession session;
  OGRSpatialReference srs;
  return srs.importFromWkt(wkt.c_str()) == OGRERR_NONE && srs.IsProjected();
}

std::string CrsAuxXmlText(const std::string& wkt) {
  GdalSession session;
  OGRSpatialReference srs;
  if (srs.importFromWkt(wkt.c_str()) != OGRERR_NONE) return {};
  srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::string mapping;
  for (int axis : srs.GetDataAxisToSRSAxisMapping()) {
    if (!mapping.empty()) mapping.push_back(',');
    mapping.append(std::to_string(axis));
  }
  char* escaped = CPLEscapeString(CrsWktOf(&srs).c_str(), -1, CPLES_XML);
  const std::string text = "<PAMDataset>\n  <SRS dataAxisToSRSAxisMapping=\"" + mapping + "\">" + escaped +
                           "</SRS>\n</PAMDataset>\n";
  CPLFree(escaped);
  return text;
}

std::string EsriPrjText(const std::string& wkt) {
  GdalSession session;
  OGRSpatialReference srs;
  if (srs.importFromWkt(wkt.c_str()) != OGRERR_NONE) return wkt;
  char* esri = nullptr;
  const char* const options[] = {"FORMAT=WKT1_ESRI", nullptr};
  if (srs.exportToWkt(&esri, options) != OGRERR_NONE || !esri || !*esri) {
    CPLFree(esri);
    return wkt;
  }
  std::string result = esri;
  CPLFree(esri);
  return result;
}

std::string ReadDatabaseCrs(const std::string& database) {
  const std::string sidecar = FindCrsSidecar(database).path;
  if (sidecar.empty()) return {};
  std::string text = ReadWholeFile(sidecar);
  // Editors and other programs save a .prj with a byte-order mark, or with
  // line breaks before and after the WKT; GDAL reads none of those in text.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  const size_t first = text.find_first_not_of(" \t\r\n"), last = text.find_last_not_of(" \t\r\n");
  text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  try {
    return CrsWkt(text);
  } catch (const Failure&) {
    throw Failure("the coordinate system file " + sidecar + " beside the database holds no coordinate system "
                  "GDAL knows; replace it, or give --crs");
  }
}

std::string CrsWktOf(const OGRSpatialReference* srs) {
  // A GeoTIFF that says only AREA_OR_POINT=Point reads back with an
  // unnamed engineering system: that is no coordinate system anybody gave.
  if (!srs || (srs->IsLocal() && !srs->GetAuthorityCode(nullptr) &&
               (!srs->GetName() || std::string(srs->GetName()) == "unnamed")))
    return {};
  // A GeoPackage layer written without a coordinate system has the
  // GeoPackage's placeholder for none (srs_id 0 or -1), which GDAL reads
  // as a system of that name: a geographic one for 0, whose degrees would
  // label a survey's metres.
  if (!srs->GetAuthorityCode(nullptr) && srs->GetName()) {
    const std::string name = srs->GetName();
    if (name == "Undefined geographic SRS" || name == "Undefined Cartesian SRS") return {};
  }
  char* wkt = nullptr;
  const char* const wkt1[] = {"FORMAT=WKT1", nullptr};
  const char* const wkt2[] = {"FORMAT=WKT2_2019", nullptr};
  if (srs->exportToWkt(&wkt, wkt1) != OGRERR_NONE || !wkt || !*wkt) {
    CPLFree(wkt);
    wkt = nullptr;
    if (srs->exportToWkt(&wkt, wkt2) != OGRERR_NONE || !wkt) {
      CPLFree(wkt);
      return {};
    }
  }
  std::string result = wkt;
  CPLFree(wkt);
  return result;
}

std::string CrsUnitName(const std::string& wkt, bool vertical) {
  if (wkt.empty()) return {};
  OGRSpatialReference srs;
  if (srs.importFromWkt(wkt.c_str()) != OGRERR_NONE) return {};
  const char* name = nullptr;
  double toMetre = 0;
  if (vertical && srs.IsCompound()) {
    toMetre = srs.GetTargetLinearUnits("VERT_CS", &name);
  } else if (srs.IsProjected() || srs.IsLocal()) {
    toMetre = srs.GetLinearUnits(&name);
  } else {
    return {};
  }
  if (std::abs(toMetre - 1) < 1e-9) return "m";
  if (std::abs(toMetre - 0.3048) < 1e-9) return "ft";
  if (std::abs(toMetre - 1200.0 / 3937.0) < 1e-9) return "US ft";
  return name ? std::string(name) : std::string();
}

}  // namespace dtm
