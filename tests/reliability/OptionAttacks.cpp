// Options and inputs that were taken without a word or reported as the
// wrong thing: creation options GDAL would ignore, a coordinate system a
// format cannot hold, output names that say no format, empty values read
// as options not given, and damaged GIS layers reported as coordinate
// files.
#include <random>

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

// new.raf and whatever sidecar its build wrote beside it.
void RemoveNewDatabase(const Site& s) {
  for (const auto& entry : fs::directory_iterator(s.dir.Path()))
    if (entry.path().filename().string().starts_with("new.")) fs::remove(entry.path());
}

const AttackRows kOptionRows([](AttackList& rows) {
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
        // A codec the driver takes by name but that cannot hold one band of
        // floats, which says so only on the threads that compress the tiles.
        {"co codec refusing the band", {"export", "@site.dtm", "@o.tif", "--co", "COMPRESS=WEBP"}, 1,
         {"cannot write the raster", "WEBP", "bands"}, {"o.tif"}},
        {"co codec refusing the band of a grid run",
         {"grid", "@site.raf", "@new.dtm", "--raster", "@o.tif", "--co", "COMPRESS=WEBP"}, 1,
         {"cannot write the raster", "WEBP"}, {"new.dtm", "o.tif"}},
        // "-" with a format given: standard output to the DTM commands,
        // once a file "-" reported as written (the run is in the site's folder).
        {"raster named -", {"export", "@site.dtm", "-", "--format", "XYZ"}, 1, {"standard output"}, {"-"}},
        {"contours named -", {"contours", "@site.dtm", "-", "--format", "GPKG", "--interval", "1"}, 1,
         {"standard output"}, {"-"}},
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
    };
    Check all{Exit{}};
    const fs::path wasIn = fs::current_path();
    fs::current_path(s.dir.Path());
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
      for (const char* made : {"new.dtm", "new.dtm.run", "o.xyz", "o.grd", "c.dxf"}) fs::remove(s.File(made));
    }
    fs::current_path(wasIn);
    all.Holds(s.raf, s.rafBytes, "the database").Holds(s.dtm, s.dtmBytes, "the DTM");
    all.Holds(s.File("planted.txt"), planted, "the planted file");
    all.Only(s.dir.Path().string(), {"S.txt", "site.raf", "site.dtm", "planted.txt"});
    return all.Text();
  }});

  // Messages that named the wrong cause: a system folder that takes no new
  // files was "does not exist", an elevation of 0 was printed as the DTM
  // text's ".", and a coordinate system file with a line break (or a
  // byte-order mark) before its WKT "held no coordinate system".
  rows.push_back({"MessagesThatNameTheirCause", [](Site& s) {
    Check all{Exit{}};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"dtm", s.S, s.File("new.dtm"), "--cell", "10", "--tmp", "/proc"},
          std::vector<std::string>{"build", s.S, s.File("new.raf"), "--cell", "10", "--tmp", "/proc", "--memory",
                                   "64K"}}) {
      Launch l;
      l.args = args;
      Check one(Start(l));
      one.Code(1).Says("/proc").Says("takes no new files").DoesNotSay("does not exist").DoesNotSay("No such file");
      one.Absent(s.File("new.dtm")).Absent(s.File("new.raf"));
      if (!one.Text().empty()) all.Add(args[0] + " --tmp /proc: " + one.Text());
    }

    // A survey whose lowest point lies at 0, with empty blocks.
    WriteFile(s.File("zero.txt"), "1,0,0,0\n2,100,0,0.5\n3,0,100,-0.25\n4,100,100,1\n5,500,500,2\n0,0,0,0\n");
    Launch zero;
    zero.args = {"dtm", s.File("zero.txt"), s.File("zero.dtm"), "--cell", "20"};
    Check z(Start(zero));
    z.Code(0).Says("lowest elevation, -0.25,");
    WriteFile(s.File("zero.txt"), "1,0,0,0\n2,100,0,0.5\n3,0,100,0.25\n4,100,100,1\n5,500,500,2\n0,0,0,0\n");
    Check z0(Start(zero));
    z0.Code(0).Says("lowest elevation, 0,").DoesNotSay("elevation, .,");
    if (z0.Text().empty() && ReadFile(s.File("zero.dtm")).find(" .,") == std::string::npos &&
        ReadFile(s.File("zero.dtm")).find(",.,") == std::string::npos)
      z0.Add("the DTM text of the zero survey holds no \".\": the DTM text itself must keep its form");
    if (!z.Text().empty() || !z0.Text().empty()) all.Add("zero elevation: " + z.Text() + z0.Text());
    fs::remove(s.File("zero.txt"));
    fs::remove(s.File("zero.dtm"));
                      fs::remove(s.File("zero.dtm.run"));

    // The database's coordinate system file as other programs save it.
    Launch build;
    build.args = {"build", s.S, s.File("crs.raf"), "--cell", "10", "--crs", "EPSG:2193"};
    all.Add(Check(Start(build)).Code(0).Text());
    const std::string sidecar = s.File("crs.raf.prj");
    const std::string wkt = fs::exists(sidecar) ? ReadFile(sidecar) : std::string();
    if (wkt.empty()) all.Add("no coordinate system file beside crs.raf");
    for (const auto& [what, text] : {std::pair<std::string, std::string>{"a line break first", "\n" + wkt},
                                     {"CR LF around it", "\r\n" + wkt + "\r\n\r\n"},
                                     {"a byte-order mark", "\xEF\xBB\xBF" + wkt + "\n"}}) {
      WriteFile(sidecar, text);
      Launch grid;
      grid.args = {"grid", s.File("crs.raf"), "--raster", s.File("crs.tif")};
      Check one(Start(grid));
      one.Code(0).DoesNotSay("holds no coordinate system");
      Launch contours;
      contours.args = {"contours", s.File("crs.tif"), s.File("crs.gpkg"), "--interval", "1"};
      Exit lines = Start(contours);
      if (lines.out.find("EPSG:2193") == std::string::npos) one.Add("the raster lost EPSG:2193: " + lines.out + lines.err);
      one.Holds(sidecar, text, "the coordinate system file");
      if (!one.Text().empty()) all.Add(what + ": " + one.Text());
      fs::remove(s.File("crs.tif"));
      fs::remove(s.File("crs.gpkg"));
    }
    fs::remove(sidecar);
    fs::remove(s.File("crs.raf"));
    all.Holds(s.raf, s.rafBytes, "the database").Holds(s.dtm, s.dtmBytes, "the DTM");
    all.Only(s.dir.Path().string(), {"S.txt", "site.raf", "site.dtm"});
    return all.Text();
  }});

  // A GIS layer that cannot be read is reported as that layer, by its name
  // or its first bytes, never as a coordinate file ("line 1: the point
  // number "{" is not a number") or a table ("UTF-16 text"). The layers are
  // real ones, GDAL's own contour files, cut short and with bytes flipped.
  rows.push_back({"DamagedGisLayersAreNamedAsLayers", [](Site& s) {
    struct Layer {
      const char* extension;
      const char* kind;  // what every message must name
      std::vector<std::string> read;  // the options that read the intact layer
      std::vector<std::string> write;  // the options contours writes it with
    };
    const Layer layers[] = {
        {".gpkg", "GeoPackage", {"--vertices", "--z-field", "elevation"}, {}},
        // In the grid's own coordinates, not WGS 84, which a GeoJSON file
        // without a "crs" member is taken to be: --crs says which.
        {".geojson", "GeoJSON", {"--vertices", "--z-field", "elevation", "--crs", "EPSG:2193"}, {"--co", "RFC7946=NO"}},
        {".dxf", "DXF", {"--vertices"}, {}},
        {".shp", "Shapefile", {"--vertices", "--z-field", "elevation"}, {}},
    };
    Check all{Exit{}};
    std::mt19937 rng(20);
    for (const Layer& layer : layers) {
      const std::string made = s.File(std::string("made") + layer.extension);
      Launch contours;
      contours.args = {"contours", s.dtm, made, "--interval", "1"};
      contours.args.insert(contours.args.end(), layer.write.begin(), layer.write.end());
      Check intact(Start(contours));
      intact.Code(0);
      if (!fs::exists(made)) {
        all.Add(std::string(layer.kind) + " not written: " + intact.Text());
        continue;
      }
      const std::string bytes = ReadFile(made);
      auto build = [&](const std::string& survey) {
        Launch l;
        l.args = {"build", survey, s.File("new.raf"), "--cell", "10"};
        l.args.insert(l.args.end(), layer.read.begin(), layer.read.end());
        l.environment = {s.Tmpdir()};
        return Start(l);
      };
      intact.Add(Check(build(made)).Code(0).Text());
      RemoveNewDatabase(s);
      if (!intact.Text().empty()) {
        all.Add(std::string(layer.kind) + " intact: " + intact.Text());
        continue;
      }
      // The damaged copies: cut at the start, inside the header and all
      // along; three bits flipped anywhere. A Shapefile keeps its .shx and
      // .dbf, made beside it.
      std::vector<std::pair<std::string, std::string>> damaged;  // what, bytes
      for (size_t cut : {size_t{0}, size_t{5}, size_t{40}, size_t{90}, size_t{300}})
        if (cut < bytes.size()) damaged.push_back({"cut at " + std::to_string(cut), bytes.substr(0, cut)});
      for (int k = 1; k < 12; ++k) {
        const size_t cut = bytes.size() * static_cast<size_t>(k) / 12;
        damaged.push_back({"cut at " + std::to_string(cut), bytes.substr(0, cut)});
      }
      for (int k = 0; k < 12; ++k) {
        std::string flipped = bytes;
        std::string what = "bits flipped at";
        for (int f = 0; f < 3; ++f) {
          const size_t at = std::uniform_int_distribution<size_t>(0, flipped.size() - 1)(rng);
          flipped[at] = static_cast<char>(flipped[at] ^ (1 << std::uniform_int_distribution<int>(0, 7)(rng)));
          what.append(1, ' ').append(std::to_string(at));
        }
        damaged.push_back({what, flipped});
      }
      int failures = 0;
      for (const auto& [what, text] : damaged) {
        // Under its own name, and a GeoPackage and a GeoJSON also under a
        // name that says nothing: their first bytes say what they are.
        std::vector<std::string> names = {std::string("damaged") + layer.extension};
        if (layer.kind == std::string("GeoPackage") && text.size() >= 100) names.push_back("damaged-gpkg.txt");
        if (layer.kind == std::string("GeoJSON") && !text.empty() && text[0] == '{') names.push_back("damaged-json.txt");
        for (const std::string& name : names) {
          const std::string path = s.File(name);
          WriteFile(path, text);
          if (layer.kind == std::string("Shapefile"))
            for (const char* part : {".shx", ".dbf"})
              fs::copy_file(fs::path(made).replace_extension(part), fs::path(path).replace_extension(part),
                            fs::copy_options::overwrite_existing);
          const Exit e = build(path);
          if (e.code != 0) {
            ++failures;
            Check one(e);
            one.Code(1).DoesNotSay("line 1:").DoesNotSay("point number").DoesNotSay("UTF-16")
                .DoesNotSay("coordinate file").DoesNotSay("point table");
            // A flipped coordinate that was read is a grid too large for
            // the cell size: a message of the build's, not of the layer's.
            if (e.err.find("grid") == std::string::npos) one.Says(layer.kind).Says(name);
            one.Absent(s.File("new.raf"));
            if (!one.Text().empty()) all.Add(std::string(layer.kind) + " " + what + " as " + name + ": " + one.Text());
          }
          RemoveNewDatabase(s);
          fs::remove(path);
          for (const char* part : {".shx", ".dbf"}) fs::remove(fs::path(path).replace_extension(part));
        }
      }
      if (failures < 10) all.Add(std::string(layer.kind) + ": only " + std::to_string(failures) + " damaged copies failed");
      for (const char* part : {".shx", ".dbf", ".prj", ".cpg"}) fs::remove(fs::path(made).replace_extension(part));
      fs::remove(made);
    }
    all.Holds(s.raf, s.rafBytes, "the database").Holds(s.dtm, s.dtmBytes, "the DTM");
    all.Only(s.dir.Path().string(), {"S.txt", "site.raf", "site.dtm"});
    return all.Text();
  }});
});

}  // namespace

}  // namespace dtm::reliability
