// Files that another program leaves beside an output and that would change
// what the new output reads as once it is in place.
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include "AttackTable.h"

namespace dtm::reliability {

namespace {

// The table's Check, by a name no other file of the suite's units uses.
using Reattack = ::dtm::reliability::Check;

// Leaves beside the GeoPackage `path` the journal of a program that had it
// open in WAL mode and ended before writing its changes into the file (a
// GIS that was killed, or one that still has it open): the WAL holds a
// table that the file itself does not.
std::string PlantHotWal(const std::string& path) {
  const std::string before = ReadFile(path);
  GDALAllRegister();
  CPLSetThreadLocalConfigOption("OGR_SQLITE_JOURNAL", "WAL");
  GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE);
  CPLSetThreadLocalConfigOption("OGR_SQLITE_JOURNAL", nullptr);
  if (!ds) return "cannot open " + path;
  ds->ExecuteSQL("CREATE TABLE other_program(x)", nullptr, nullptr);
  for (int i = 0; i < 100; ++i)
    ds->ExecuteSQL(("INSERT INTO other_program VALUES ('" + std::string(2000, 'x') + "')").c_str(), nullptr, nullptr);
  const std::string wal = ReadFile(path + "-wal");
  GDALClose(ds);
  // The file as it was, with the journal it had then.
  WriteFile(path, before);
  WriteFile(path + "-wal", wal);
  return wal.size() > 4096 ? std::string() : "no journal was kept (" + std::to_string(wal.size()) + " bytes)";
}

// Empty when `path` opens as a sound GeoPackage holding `layer` only.
std::string SoundGeoPackage(const std::string& path, const std::string& layer) {
  GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR);
  if (!ds) return path + " does not open";
  std::string wrong;
  if (OGRLayer* check = ds->ExecuteSQL("PRAGMA integrity_check", nullptr, nullptr)) {
    OGRFeature* row = check->GetNextFeature();
    if (!row || std::string(row->GetFieldAsString(0)) != "ok") wrong += path + " is damaged; ";
    OGRFeature::DestroyFeature(row);
    ds->ReleaseResultSet(check);
  } else {
    wrong += path + " cannot be checked; ";
  }
  if (ds->GetLayerCount() != 1 || !ds->GetLayerByName(layer.c_str()))
    wrong += path + " holds " + std::to_string(ds->GetLayerCount()) + " layers, not " + layer + " alone";
  GDALClose(ds);
  return wrong;
}

const AttackRows kRows([](AttackList& rows) {
  // An old GeoPackage's -wal (or -shm, -journal) beside a new file of the
  // same name is played into it when it is next opened: the new contours
  // read as a damaged file, or with the other program's tables. Writing a
  // GeoPackage removes them with the old file.
  struct Journal {
    const char* name;
    const char* file;
    const char* layer;
    std::vector<std::string> (*args)(const Site&);
  };
  for (const Journal& j : std::vector<Journal>{
           {"Contours", "c.gpkg", "contours",
            [](const Site& s) {
              return std::vector<std::string>{"contours", s.dtm, s.File("c.gpkg"), "--interval", "0.5"};
            }},
           {"Residuals", "r.gpkg", "residuals",
            [](const Site& s) {
              return std::vector<std::string>{"validate", s.raf, "--residuals", s.File("r.gpkg"), "--cell", "10"};
            }},
       }) {
    rows.push_back({std::string("StaleJournalOfARewrittenGeoPackage") + j.name, [j](Site& s) {
                      Reattack all{Exit{}};
                      const std::string out = s.File(j.file);
                      Launch first;
                      first.args = j.args(s);
                      all.Add(Reattack(Start(first)).Code(0).Text());
                      all.Add(PlantHotWal(out));
                      Launch again;
                      again.args = j.args(s);
                      all.Add(Reattack(Start(again)).Code(0).Text());
                      all.Absent(out + "-wal").Absent(out + "-shm");
                      all.Add(SoundGeoPackage(out, j.layer));
                      all.Only(s.dir.Path().string(), {"S.txt", "site.raf", "site.dtm", j.file});
                      return all.Text();
                    }});
  }

  // External overviews (OUT.ovr) and mask (OUT.msk) that a GIS built for an
  // old raster: GDAL takes them for any raster of that name, so the new one
  // was drawn from the old pixels when zoomed out. Writing a raster anew
  // removes them.
  struct Overviews {
    const char* name;
    const char* raster;
    std::vector<std::string> (*args)(const Site&);
  };
  for (const Overviews& o : std::vector<Overviews>{
           {"Export", "o.tif", [](const Site& s) { return std::vector<std::string>{"export", s.dtm, s.File("o.tif")}; }},
           {"ExportAscii", "o.asc",
            [](const Site& s) { return std::vector<std::string>{"export", s.dtm, s.File("o.asc")}; }},
           {"Grid", "o.tif",
            [](const Site& s) { return std::vector<std::string>{"grid", s.raf, "--raster", s.File("o.tif")}; }},
           {"QualityMap", "o.tif",
            [](const Site& s) { return std::vector<std::string>{"grid", s.raf, "--quality", s.File("o.tif")}; }},
       }) {
    rows.push_back({std::string("StaleOverviewsOfARewrittenRaster") + o.name, [o](Site& s) {
                      Reattack all{Exit{}};
                      const std::string raster = s.File(o.raster);
                      Launch first;
                      first.args = o.args(s);
                      all.Add(Reattack(Start(first)).Code(0).Text());
                      GDALAllRegister();
                      GDALDataset* ds = GDALDataset::Open(raster.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
                      if (!ds) return std::string("the first raster does not open");
                      const int levels[] = {2};
                      const CPLErr built = ds->BuildOverviews("NEAREST", 1, levels, 0, nullptr, nullptr, nullptr);
                      GDALClose(ds);
                      if (built != CE_None || !fs::exists(raster + ".ovr")) return std::string("no overviews were built");
                      WriteFile(raster + ".msk", "an old mask\n");
                      Launch again;
                      again.args = o.args(s);
                      all.Add(Reattack(Start(again)).Code(0).Text());
                      all.Absent(raster + ".ovr").Absent(raster + ".msk");
                      std::vector<std::string> names{"S.txt", "site.raf", "site.dtm", o.raster};
                      if (std::string(o.raster) == "o.asc") names.push_back("o.prj");
                      all.Only(s.dir.Path().string(), names);
                      return all.Text();
                    }});
  }

  // A GeoPackage layer without a coordinate system holds the GeoPackage's
  // placeholder for none, which GDAL reads as "Undefined geographic SRS"
  // (or "Undefined Cartesian SRS"). A database built from it took that for
  // its system, and every raster of it was labelled in degrees.
  struct Placeholder {
    const char* name;
    const char* wkt;  // the layer's system as the test writes it; empty: none at all
  };
  for (const Placeholder& p : std::vector<Placeholder>{{"Geographic", ""},
                                                        {"Cartesian", "LOCAL_CS[\"Undefined Cartesian SRS\"]"}}) {
    rows.push_back({std::string("UndefinedSystemOfAGeoPackage") + p.name, [p](Site& s) {
                      Reattack all{Exit{}};
                      const std::string layer = s.File("p.gpkg"), db = s.File("p.raf");
                      GDALAllRegister();
                      GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
                      GDALDataset* ds = driver ? driver->Create(layer.c_str(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr;
                      if (!ds) return std::string("cannot make the GeoPackage");
                      OGRSpatialReference srs;
                      if (*p.wkt) srs.importFromWkt(p.wkt);
                      OGRLayer* points = ds->CreateLayer("points", *p.wkt ? &srs : nullptr, wkbPoint25D, nullptr);
                      if (!points) return std::string("cannot make the layer");
                      for (int i = 0; i < 60; ++i) {
                        OGRFeature feature(points->GetLayerDefn());
                        feature.SetGeometryDirectly(new OGRPoint(480000 + (i % 10) * 10.0, 4210000 + (i / 10) * 10.0,
                                                                 100 + i * 0.25));
                        if (points->CreateFeature(&feature) != OGRERR_NONE) return std::string("cannot write a point");
                      }
                      GDALClose(ds);
                      Launch build;
                      build.args = {"build", layer, db, "--cell", "10"};
                      all.Add(Reattack(Start(build)).Code(0).Text());
                      all.Absent(s.File("p.raf.prj"));
                      Launch grid;
                      grid.args = {"grid", db, "--raster", s.File("p.tif")};
                      all.Add(Reattack(Start(grid)).Code(0).Text());
                      if (GDALDataset* raster = GDALDataset::Open(s.File("p.tif").c_str(), GDAL_OF_RASTER)) {
                        const OGRSpatialReference* got = raster->GetSpatialRef();
                        if (got && (got->IsGeographic() || got->IsProjected() || !got->IsLocal() ||
                                    std::string(got->GetName() ? got->GetName() : "") != "unnamed"))
                          all.Add(std::string("the raster is labelled ") + (got->GetName() ? got->GetName() : "?"));
                        GDALClose(raster);
                      } else {
                        all.Add("the raster does not open");
                      }
                      all.Only(s.dir.Path().string(), {"S.txt", "site.raf", "site.dtm", "p.gpkg", "p.raf", "p.tif"});
                      return all.Text();
                    }});
  }
});

}  // namespace

}  // namespace dtm::reliability
