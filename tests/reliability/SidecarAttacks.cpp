// Sidecars: the database's coordinate system file beside it, the files a
// GIS format writes beside its main file (an ASCII grid's .prj, a
// Shapefile's parts, GDAL's .aux.xml), and what happens when an output,
// or an output's own sidecar, lands on an input or an input's sidecar.
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "AttackTable.h"
#include "gis/Crs.h"

namespace dtm::reliability {

namespace {

// The table's Check, by a name no other file of the suite's units uses.
using Verdict = ::dtm::reliability::Check;

Exit RunSidecarCommand(std::vector<std::string> args) {
  Launch l;
  l.args = std::move(args);
  return Start(l);
}

// "EPSG:2193" for a raster in that system, empty for one without any.
std::string RasterCrsCode(const std::string& path) {
  GDALAllRegister();
  GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER);
  if (!ds) return "(cannot open " + path + ")";
  const OGRSpatialReference* srs = ds->GetSpatialRef();
  std::string code;
  if (srs && srs->GetAuthorityName(nullptr) && srs->GetAuthorityCode(nullptr))
    code = std::string(srs->GetAuthorityName(nullptr)) + ":" + srs->GetAuthorityCode(nullptr);
  GDALClose(ds);
  return code;
}

// The site's database with EPSG:2193 in its coordinate system file.
std::string WithSiteCrs(Site& s, Verdict& all) {
  all.Add(Verdict(RunSidecarCommand({"build", s.S, s.raf, "--cell", "10", "--crs", "EPSG:2193"})).Code(0).Text());
  all.Holds(s.raf, s.rafBytes, "the database built with --crs");
  return ReadFile(CrsSidecarPath(s.raf));
}

// After whatever a row did, the site's rasters are still labelled 2193.
void StillLabelled2193(Site& s, Verdict& all, const std::string& what) {
  const std::string tif = s.File("check.tif");
  all.Add(Verdict(RunSidecarCommand({"grid", s.raf, "--raster", tif})).Code(0).Text());
  const std::string code = RasterCrsCode(tif);
  if (code != "EPSG:2193") all.Add(what + ": a later raster of the database is labelled \"" + code + "\"");
  fs::remove(tif);
}

const AttackRows kSidecarRows([](AttackList& rows) {
  // A raster or Shapefile named like the database writes its own .prj;
  // that must neither change nor remove the database's coordinate system,
  // and a build must not replace the .prj of a Shapefile of that name.
  struct GisOutput {
    const char* name;
    std::vector<std::string> (*args)(const Site&);
    std::vector<std::string> madeFiles;  // what the command adds to the folder
  };
  for (const GisOutput& o : std::vector<GisOutput>{
           {"AsciiGridInAnotherCrs",
            [](const Site& s) { return std::vector<std::string>{"export", s.dtm, s.File("site.asc"), "--crs", "EPSG:4326"}; },
            {"site.asc", "site.prj"}},
           {"AsciiGridWithoutCrs",
            [](const Site& s) { return std::vector<std::string>{"export", s.dtm, s.File("site.asc")}; },
            {"site.asc"}},
           {"ContourShapefile",
            [](const Site& s) {
              return std::vector<std::string>{"contours", s.dtm, s.File("site.shp"), "--interval", "1"};
            },
            {"site.shp", "site.shx", "site.dbf"}},
       }) {
    rows.push_back({std::string("DatabaseCrsSurvives") + o.name, [o](Site& s) {
                      Verdict all{Exit{}};
                      const std::string sidecar = WithSiteCrs(s, all);
                      all.Add(Verdict(RunSidecarCommand(o.args(s))).Code(0).Text());
                      all.Holds(CrsSidecarPath(s.raf), sidecar, "the database's coordinate system file");
                      all.Holds(s.raf, s.rafBytes, "the database").Holds(s.dtm, s.dtmBytes, "the DTM");
                      StillLabelled2193(s, all, o.name);
                      std::vector<std::string> names{"S.txt", "site.raf", "site.dtm", "site.raf.prj"};
                      names.insert(names.end(), o.madeFiles.begin(), o.madeFiles.end());
                      all.Only(s.dir.Path().string(), names);
                      return all.Text();
                    }});
  }
  rows.push_back({"BuildLeavesAShapefilesPrj", [](Site& s) {
                    Verdict all{Exit{}};
                    all.Add(Verdict(RunSidecarCommand({"contours", s.dtm, s.File("site.shp"), "--interval", "1",
                                                     "--crs", "EPSG:4326"}))
                                .Code(0)
                                .Text());
                    const std::string prj = ReadFile(s.File("site.prj"));
                    WithSiteCrs(s, all);
                    all.Holds(s.File("site.prj"), prj, "the Shapefile's .prj");
                    return all.Text();
                  }});

  // A database built by an older version keeps its system in site.prj: it
  // is still read (with a note), and a new build writes site.raf.prj and
  // leaves site.prj alone, as it may be an ASCII grid's by now.
  rows.push_back({"OldSidecarStillRead", [](Site& s) {
                    Verdict all{Exit{}};
                    const std::string sidecar = WithSiteCrs(s, all);
                    fs::rename(CrsSidecarPath(s.raf), s.File("site.prj"));
                    Exit grid = RunSidecarCommand({"grid", s.raf, "--raster", s.File("old.tif")});
                    all.Add(Verdict(grid).Code(0).Says("note: ").Says("site.prj").Says("rename it to").Text());
                    if (RasterCrsCode(s.File("old.tif")) != "EPSG:2193") all.Add("the old site.prj was not read");
                    all.Add(Verdict(RunSidecarCommand({"build", s.S, s.raf, "--cell", "10", "--crs", "EPSG:4326"}))
                                .Code(0)
                                .Text());
                    all.Holds(s.File("site.prj"), sidecar, "the old coordinate system file");
                    all.Holds(s.raf, s.rafBytes, "the database");
                    all.Only(s.dir.Path().string(), {"S.txt", "site.raf", "site.dtm", "site.prj", "site.raf.prj", "old.tif"});
                    return all.Text();
                  }});

  // Another user's coordinate system file beside the database in a
  // shared folder such as /tmp: it is refused, as their links are.
  rows.push_back({"PlantedSidecarInAStickyFolder", [](Site& s) {
                    if (::geteuid() != 0) return std::string("SKIP: only root can plant another user's file");
                    Verdict all{Exit{}};
                    const std::string shared = s.File("shared");
                    fs::create_directory(shared);
                    ::chmod(shared.c_str(), 01777);
                    const std::string db = shared + "/site.raf";
                    fs::copy_file(s.raf, db);
                    const std::string planted = "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
                                                "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\","
                                                "0.0174532925199433]]\n";
                    for (const std::string& name : {CrsSidecarPath(db), OldCrsSidecarPath(db)}) {
                      WriteFile(name, planted);
                      if (::chown(name.c_str(), kUnprivilegedId, kUnprivilegedId) != 0)
                        return std::string("SKIP: cannot give the file away");
                      const std::string tif = shared + "/out.tif";
                      Exit e = RunSidecarCommand({"grid", db, "--raster", tif});
                      all.Add(Verdict(e).Code(1).Says(name).Says("belongs to user").Text());
                      all.Absent(tif).Holds(name, planted, "the planted file").Holds(db, s.rafBytes, "the database");
                      // A band's part carries the system too.
                      Exit band = RunSidecarCommand({"grid", db, "--rows", "1:5", "--part", shared + "/a.part"});
                      all.Add(Verdict(band).Code(1).Says("belongs to user").Text());
                      all.Absent(shared + "/a.part");
                      // The option takes its place.
                      all.Add(Verdict(RunSidecarCommand({"grid", db, "--raster", tif, "--crs", "EPSG:2193"})).Code(0).Text());
                      if (RasterCrsCode(tif) != "EPSG:2193") all.Add("--crs did not label the raster");
                      fs::remove(tif);
                      fs::remove(name);
                    }
                    return all.Text();
                  }});
});

}  // namespace

}  // namespace dtm::reliability
