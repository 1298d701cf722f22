// Options and inputs that were taken without a word or reported as the
// wrong thing: creation options GDAL would ignore, a coordinate system a
// format cannot hold, output names that say no format, empty values read
// as options not given, and damaged GIS layers reported as coordinate
// files.
#include "AttackTable.h"

namespace dtm::reliability {

namespace {

// A run of dtmgrid in the site's folder, with the site's files and a
// planted file checked afterwards, and `outputs` (made by a refused run)
// checked absent.
struct OptionCase {
  const char* name;
  std::vector<std::string> args;  // "@x" is the site's file x
  int code;
  std::vector<std::string> says;
  std::vector<std::string> absent;  // files of the site's folder a refused run must not make
};

std::vector<std::string> OptionArgs(const Site& s, const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& a : args) out.push_back(a.starts_with("@") ? s.File(a.substr(1)) : a);
  return out;
}

const AttackRows kRows([](AttackList& rows) {
  // Each option is either done or refused (or, where the format has no
  // place for what it says, warned of); none is dropped in silence.
  rows.push_back({"OptionsThatAreNotSilentlyIgnored", [](Site& s) {
    const std::string planted = "planted by the user\n";
    WriteFile(s.File("planted.txt"), planted);
    const std::vector<OptionCase> cases = {
        // Creation options the driver does not take.
        {"co bogus value", {"grid", "@site.raf", "@new.dtm", "--raster", "@o.tif", "--co", "COMPRESS=BOGUS"}, 1,
         {"COMPRESS=BOGUS", "BOGUS"}, {"new.dtm", "o.tif"}},
        {"co unknown name", {"export", "@site.dtm", "@o.tif", "--co", "FOO=BAR"}, 1, {"FOO=BAR", "GTiff"}, {"o.tif"}},
        {"co for ascii", {"export", "@site.dtm", "@o.asc", "--co", "COMPRESS=LZW"}, 1, {"COMPRESS=LZW"}, {"o.asc"}},
        {"co for surfer", {"dtm", "@S.txt", "@new.dtm", "--cell", "10", "--raster", "@o.grd", "--co", "FOO=BAR"}, 1,
         {"takes no creation options"}, {"new.dtm", "o.grd"}},
        // Output names that say no format.
        {"raster png", {"export", "@site.dtm", "@o.png"}, 1, {"o.png", ".tif", "GTiff"}, {"o.png"}},
        {"raster no extension", {"grid", "@site.raf", "@new.dtm", "--raster", "@o"}, 1, {".tif", ".asc"},
         {"new.dtm", "o"}},
        {"contours png", {"contours", "@site.dtm", "@c.png", "--interval", "1"}, 1, {".gpkg", ".shp", "GPKG"},
         {"c.png"}},
        {"contours no extension", {"contours", "@site.dtm", "@c", "--interval", "1"}, 1, {".gpkg"}, {"c"}},
        // Empty values are refused, naming the option.
        {"delimiter empty", {"build", "@S.txt", "@new.raf", "--cell", "10", "--delimiter", ""}, 2, {"--delimiter"},
         {"new.raf"}},
        {"columns empty", {"build", "@S.txt", "@new.raf", "--cell", "10", "--columns", ""}, 2, {"--columns"},
         {"new.raf"}},
        {"layer empty", {"build", "@S.txt", "@new.raf", "--cell", "10", "--layer", ""}, 2, {"--layer"}, {"new.raf"}},
        {"code blank", {"build", "@S.txt", "@new.raf", "--cell", "10", "--code", " "}, 2, {"--code"}, {"new.raf"}},
        {"exclude-code comma", {"build", "@S.txt", "@new.raf", "--cell", "10", "--exclude-code", ","}, 2,
         {"--exclude-code"}, {"new.raf"}},
        {"raster empty", {"grid", "@site.raf", "@new.dtm", "--raster", ""}, 2, {"--raster"}, {"new.dtm"}},
        {"crs empty", {"build", "@S.txt", "@new.raf", "--cell", "10", "--crs", ""}, 2, {"--crs"}, {"new.raf"}},
        {"format empty", {"export", "@site.dtm", "@o.tif", "--format", ""}, 2, {"--format"}, {"o.tif"}},
        // A coordinate system the format cannot hold is warned of.
        {"crs for xyz", {"grid", "@site.raf", "@new.dtm", "--raster", "@o.xyz", "--crs", "EPSG:2193"}, 0,
         {"o.xyz", "cannot carry a coordinate system", "EPSG:2193"}, {}},
        {"crs for surfer", {"export", "@site.dtm", "@o.grd", "--crs", "EPSG:2193"}, 0,
         {"o.grd", "cannot carry a coordinate system"}, {}},
        {"crs for dxf", {"contours", "@site.dtm", "@c.dxf", "--interval", "1", "--crs", "EPSG:2193"}, 0,
         {"c.dxf", "cannot carry a coordinate system"}, {}},
    };
    Check all{Exit{}};
    for (const OptionCase& c : cases) {
      Launch l;
      l.args = OptionArgs(s, c.args);
      l.environment = {s.Tmpdir()};
      Check one(Start(l));
      one.Code(c.code).DoesNotSay("line 1");
      for (const std::string& text : c.says) one.Says(text);
      for (const std::string& file : c.absent) one.Absent(s.File(file));
      if (!one.Text().empty()) all.Add(std::string(c.name) + ": " + one.Text());
      // What a warned run wrote goes, so the next case starts afresh.
      for (const char* made : {"new.dtm", "o.xyz", "o.grd", "c.dxf"}) fs::remove(s.File(made));
    }
    all.Holds(s.raf, s.rafBytes, "the database").Holds(s.dtm, s.dtmBytes, "the DTM");
    all.Holds(s.File("planted.txt"), planted, "the planted file");
    all.Only(s.dir.Path().string(), {"S.txt", "site.raf", "site.dtm", "planted.txt"});
    return all.Text();
  }});
});

}  // namespace

}  // namespace dtm::reliability
