// Sidecars: the database's coordinate system file beside it, the files a
// GIS format writes beside its main file (an ASCII grid's .prj, a
// Shapefile's parts, GDAL's .aux.xml), and what happens when an output,
// or an output's own sidecar, lands on an input or an input's sidecar.
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "AttackTable.h"
#include "gis/Crs.h"
#include "support/LasFile.h"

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
                    all.Add(Verdict(RunSidecarCommand({"build", s.S, s.raf, "--cell", "10", "--crs", "EPSG:32760"}))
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
                    // A raster input's own side file, which GDAL reads with
                    // it: an ESRI ASCII grid's .prj.
                    const std::string asc = shared + "/e.asc", prj = shared + "/e.prj";
                    all.Add(Verdict(RunSidecarCommand({"export", s.dtm, asc})).Code(0).Text());
                    WriteFile(prj, planted);
                    if (::chown(prj.c_str(), kUnprivilegedId, kUnprivilegedId) != 0)
                      return std::string("SKIP: cannot give the file away");
                    for (std::vector<std::string> args :
                         {std::vector<std::string>{"contours", asc, shared + "/c.gpkg", "--interval", "1"},
                          std::vector<std::string>{"render", asc, shared + "/r.png"}}) {
                      all.Add(Verdict(RunSidecarCommand(args)).Code(1).Says(prj).Says("belongs to user").Text());
                      all.Absent(args[2]);
                    }
                    all.Holds(prj, planted, "the planted file");
                    return all.Text();
                  }});

  // An output named like the database or its coordinate system file, by
  // either name of that file: refused before the first write, naming both.
  struct Collision {
    const char* name;
    std::vector<std::string> (*args)(const Site&);
    const char* victim;  // the file the output would have destroyed
    bool oldName;        // the database's system kept in site.prj
    bool bare = false;   // the database is "site", whose file is site.prj
  };
  for (const Collision& c : std::vector<Collision>{
           {"GridDtm", [](const Site& s) { return std::vector<std::string>{"grid", s.raf, s.File("site.raf.prj")}; },
            "site.raf.prj", false},
           {"GridDtmOldName", [](const Site& s) { return std::vector<std::string>{"grid", s.raf, s.File("site.prj")}; },
            "site.prj", true},
           {"GridPart",
            [](const Site& s) {
              return std::vector<std::string>{"grid", s.raf, "--rows", "1:12", "--part", s.File("site.raf.prj")};
            },
            "site.raf.prj", false},
           {"GridPartOldName",
            [](const Site& s) {
              return std::vector<std::string>{"grid", s.raf, "--rows", "1:12", "--part", s.File("site.prj")};
            },
            "site.prj", true},
           {"MergeIntoTheSidecar",
            [](const Site& s) {
              return std::vector<std::string>{"merge", s.File("p1.part"), s.File("p2.part"), s.File("site.raf.prj")};
            },
            "site.raf.prj", false},
           {"MergeIntoTheOldSidecar",
            [](const Site& s) {
              return std::vector<std::string>{"merge", s.File("p1.part"), s.File("p2.part"), s.File("site.prj")};
            },
            "site.prj", true},
           {"MergeIntoTheDatabase",
            [](const Site& s) {
              return std::vector<std::string>{"merge", s.File("p1.part"), s.File("p2.part"), s.raf};
            },
            "site.raf", false},
           {"ExportIntoTheDatabase",
            [](const Site& s) { return std::vector<std::string>{"export", s.dtm, s.raf}; }, "site.raf", false},
           {"AsciiGridOverTheOldSidecar",
            [](const Site& s) {
              return std::vector<std::string>{"export", s.dtm, s.File("site.asc"), "--db", s.raf};
            },
            "site.prj", true},
           {"ShapefileOverTheOldSidecar",
            [](const Site& s) {
              return std::vector<std::string>{"contours", s.dtm, s.File("site.shp"), "--interval", "1"};
            },
            "site.prj", true},
           {"AsciiGridOverTheSidecarOfADatabaseWithoutExtension",
            [](const Site& s) { return std::vector<std::string>{"export", s.dtm, s.File("site.asc")}; }, "site.prj",
            false, true},
       }) {
    rows.push_back({std::string("OutputOverTheDatabaseOrItsSidecar") + c.name, [c](Site& s) {
                      Verdict all{Exit{}};
                      std::string sidecar = WithSiteCrs(s, all);
                      if (c.oldName) fs::rename(CrsSidecarPath(s.raf), OldCrsSidecarPath(s.raf));
                      const std::string bare = s.File("site");
                      if (c.bare) {
                        fs::copy_file(s.raf, bare);
                        // site.raf keeps its own, so site.prj is not its old one.
                        fs::copy_file(CrsSidecarPath(s.raf), CrsSidecarPath(bare));
                      }
                      for (const char* part : {"p1.part", "p2.part"})
                        all.Add(Verdict(RunSidecarCommand({"grid", s.raf, "--rows", part[1] == '1' ? "1:12" : "13:41",
                                                           "--part", s.File(part)}))
                                    .Code(0)
                                    .Text());
                      const std::string p1 = ReadFile(s.File("p1.part")), p2 = ReadFile(s.File("p2.part"));
                      Exit e = RunSidecarCommand(c.args(s));
                      all.Add(Verdict(e).Code(1).Says(c.victim).Says("would destroy").Text());
                      all.Holds(s.raf, s.rafBytes, "the database").Holds(s.dtm, s.dtmBytes, "the DTM");
                      all.Holds(c.bare      ? CrsSidecarPath(bare)
                                : c.oldName ? OldCrsSidecarPath(s.raf)
                                            : CrsSidecarPath(s.raf),
                                sidecar, "the coordinate system file");
                      all.Holds(s.File("p1.part"), p1, "part 1").Holds(s.File("p2.part"), p2, "part 2");
                      std::vector<std::string> names{"S.txt", "site.raf", "site.dtm", "p1.part", "p2.part",
                                                     c.oldName || c.bare ? "site.prj" : "site.raf.prj"};
                      if (c.bare) names.insert(names.end(), {"site", "site.raf.prj"});
                      all.Only(s.dir.Path().string(), names);
                      if (c.oldName) StillLabelled2193(s, all, c.name);
                      return all.Text();
                    }});
  }
  // A database named like a coordinate system file keeps its own: the two
  // are no longer one file.
  rows.push_back({"DatabaseNamedLikeACrsFile", [](Site& s) {
                    Verdict all{Exit{}};
                    const std::string z = s.File("z.prj");
                    all.Add(Verdict(RunSidecarCommand({"build", s.S, z, "--cell", "10", "--crs", "EPSG:2193"}))
                                .Code(0)
                                .Text());
                    all.Holds(z, s.rafBytes, "the database z.prj");
                    if (CrsAuthorityCode(ReadFile(CrsSidecarPath(z))) != "EPSG:2193")
                      all.Add("z.prj.prj does not hold the coordinate system");
                    // And a coordinate system file is no database to replace.
                    WriteFile(s.File("w.prj"), ReadFile(CrsSidecarPath(z)));
                    Exit e = RunSidecarCommand({"build", s.S, s.File("w.prj"), "--cell", "10"});
                    all.Add(Verdict(e).Code(1).Says("w.prj is a coordinate system file").Text());
                    all.Holds(s.File("w.prj"), ReadFile(CrsSidecarPath(z)), "the coordinate system file w.prj");
                    all.Only(s.dir.Path().string(), {"S.txt", "site.raf", "site.dtm", "z.prj", "z.prj.prj", "w.prj"});
                    return all.Text();
                  }});

  // Every file of an output's set is judged as its main file is: one its
  // owner made read-only is neither replaced nor removed.
  struct ReadOnlySide {
    const char* name;
    std::vector<std::string> (*args)(const Site&);
    std::vector<std::string> set;  // the old set, made by the first run
    const char* readOnly;
  };
  for (const ReadOnlySide& r : std::vector<ReadOnlySide>{
           {"AsciiGridPrjReplaced",
            [](const Site& s) { return std::vector<std::string>{"export", s.dtm, s.File("o.asc"), "--crs", "EPSG:2193"}; },
            {"o.asc", "o.prj"}, "o.prj"},
           {"AsciiGridPrjRemoved",
            [](const Site& s) { return std::vector<std::string>{"export", s.dtm, s.File("o.asc")}; },
            {"o.asc", "o.prj"}, "o.prj"},
           {"ShapefileDbf",
            [](const Site& s) {
              return std::vector<std::string>{"contours", s.dtm, s.File("o.shp"), "--interval", "1", "--crs",
                                              "EPSG:2193"};
            },
            {"o.shp", "o.shx", "o.dbf", "o.prj"}, "o.dbf"},
           {"ShapefilePrjRemoved",
            [](const Site& s) {
              return std::vector<std::string>{"contours", s.dtm, s.File("o.shp"), "--interval", "2"};
            },
            {"o.shp", "o.shx", "o.dbf", "o.prj"}, "o.prj"},
           {"GeoTiffAuxXml",
            [](const Site& s) { return std::vector<std::string>{"grid", s.raf, "--raster", s.File("o.tif")}; },
            {"o.tif", "o.tif.aux.xml"}, "o.tif.aux.xml"},
       }) {
    rows.push_back({std::string("ReadOnlyFileOfAnOutputSet") + r.name, [r](Site& s) {
                      Verdict all{Exit{}};
                      // The old set: the first run's, with --crs where the format keeps one.
                      std::vector<std::string> first = r.args(s);
                      if (std::find(first.begin(), first.end(), "--crs") == first.end() && first[0] != "grid") {
                        first.push_back("--crs");
                        first.push_back("EPSG:2193");
                      }
                      all.Add(Verdict(RunSidecarCommand(first)).Code(0).Text());
                      if (!fs::exists(s.File(r.readOnly))) WriteFile(s.File(r.readOnly), "<PAMDataset/>\n");
                      std::vector<std::string> old;
                      for (const std::string& name : r.set) old.push_back(ReadFile(s.File(name)));
                      ::chmod(s.File(r.readOnly).c_str(), 0444);
                      Exit e = RunSidecarCommand(r.args(s));
                      all.Add(Verdict(e).Code(1).Says(r.readOnly).Says("read-only").Text());
                      for (size_t i = 0; i < r.set.size(); ++i) all.Holds(s.File(r.set[i]), old[i], "the old " + r.set[i]);
                      std::vector<std::string> names{"S.txt", "site.raf", "site.dtm"};
                      names.insert(names.end(), r.set.begin(), r.set.end());
                      all.Only(s.dir.Path().string(), names);
                      return all.Text();
                    }});
  }

  // GDAL keeps statistics, scale and offset in OUT.aux.xml, and other GIS
  // apply them to whatever raster OUT is: an old or planted one goes when
  // the raster is written anew.
  struct Rewrite {
    const char* name;
    std::vector<std::string> (*args)(const Site&);
    const char* raster;
  };
  for (const Rewrite& w : std::vector<Rewrite>{
           {"Grid", [](const Site& s) { return std::vector<std::string>{"grid", s.raf, "--raster", s.File("o.tif")}; },
            "o.tif"},
           {"Export", [](const Site& s) { return std::vector<std::string>{"export", s.dtm, s.File("o.asc")}; }, "o.asc"},
           {"QualityMap",
            [](const Site& s) { return std::vector<std::string>{"grid", s.raf, "--quality", s.File("o.tif")}; },
            "o.tif"},
       }) {
    rows.push_back({std::string("StaleAuxXmlOfARewrittenRaster") + w.name, [w](Site& s) {
                      Verdict all{Exit{}};
                      const std::string aux = s.File(std::string(w.raster) + ".aux.xml");
                      WriteFile(aux, "<PAMDataset><PAMRasterBand band=\"1\"><Offset>1000</Offset><Scale>3</Scale>"
                                     "</PAMRasterBand></PAMDataset>\n");
                      all.Add(Verdict(RunSidecarCommand(w.args(s))).Code(0).Text());
                      all.Absent(aux);
                      GDALAllRegister();
                      if (GDALDataset* ds = GDALDataset::Open(s.File(w.raster).c_str(), GDAL_OF_RASTER)) {
                        if (ds->GetRasterBand(1)->GetOffset() != 0 || ds->GetRasterBand(1)->GetScale() != 1)
                          all.Add("the new raster reads with the old offset and scale");
                        GDALClose(ds);
                      } else {
                        all.Add("the raster does not open");
                      }
                      all.Only(s.dir.Path().string(), {"S.txt", "site.raf", "site.dtm", w.raster});
                      return all.Text();
                    }});
  }

  // A LAS file whose coordinate system record is garbage: built without
  // it, and said so, rather than a database whose every raster fails.
  rows.push_back({"GarbageWktRecordOfALasFile", [](Site& s) {
                    Verdict all{Exit{}};
                    std::vector<testing::LasRecord> records;
                    for (int i = 0; i < 40; ++i) records.push_back({(i % 8) * 1000, (i / 8) * 1000, 5000 + i * 10});
                    const std::string las = s.File("g.las"), db = s.File("g.raf");
                    testing::WriteLasFile(las, records, 0.01, 480000, 4210000, std::string("\x9c\x01\xff{]]", 6));
                    Exit e = RunSidecarCommand({"build", las, db, "--cell", "10"});
                    Verdict built(e);
                    built.Code(0);
                    if (e.out.find("no WKT") == std::string::npos) built.Add("the build does not say: " + e.out);
                    all.Add(built.Text());
                    all.Absent(CrsSidecarPath(db));
                    all.Add(Verdict(RunSidecarCommand({"grid", db, "--raster", s.File("g.tif")})).Code(0).Text());
                    all.Only(s.dir.Path().string(), {"S.txt", "site.raf", "site.dtm", "g.las", "g.raf", "g.tif"});
                    return all.Text();
                  }});
});

}  // namespace

}  // namespace dtm::reliability
