// The DTM text as an input, and the rasters read and written around it:
// headers that claim more than their file holds, texts in forms this
// program never writes, nodata values that collide with real nodes or that
// a raster type cannot hold, raster inputs that reach out to the network,
// and rasters too large to mean. Each row runs the real program and checks
// its exit, its message and that no file was lost or left behind.
#include <arpa/inet.h>
#include <gdal_priv.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "AttackTable.h"

namespace dtm::reliability {
namespace {

// The files of a Site, and `more`: nothing else may be left.
std::vector<std::string> DtmSiteFiles(std::vector<std::string> more) {
  more.insert(more.end(), {"S.txt", "site.raf", "site.dtm"});
  return more;
}

// The commands that read a DTM text, each writing `out` + its extension.
std::vector<std::vector<std::string>> DtmReaders(const std::string& input, const std::string& out) {
  return {{"export", input, out + ".tif"},
          {"contours", input, out + ".gpkg", "--interval", "1"},
          {"render", input, out + ".png"}};
}

// The north-west pixel of a raster as the exact decimal of what it holds.
std::string DtmFirstPixelText(const std::string& path) {
  GDALAllRegister();
  GDALDataset* raster = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
  if (!raster) return "none";
  double value = 0;
  const CPLErr read = raster->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, 1, 1, &value, 1, 1, GDT_Float64, 0, 0, nullptr);
  GDALClose(raster);
  if (read != CE_None) return "none";
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A server on the loopback that counts the connections made to it and
// answers none of them.
class CountingServer {
 public:
  CountingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) != 0)
      return;
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (stop_) return;
        if (::poll(&p, 1, 50) <= 0) continue;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) {
          ++connections_;
          ::close(c);
        }
      }
    });
  }
  ~CountingServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int Port() const { return port_; }
  int Connections() const { return connections_; }

 private:
  int fd_ = -1, port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A VRT of the sample's grid whose one band is read from `source`.
std::string DtmVrtOver(const std::string& source, bool relative) {
  return "<VRTDataset rasterXSize=\"61\" rasterYSize=\"41\">\n"
         "  <GeoTransform>479995, 10, 0, 4210405, 0, -10</GeoTransform>\n"
         "  <VRTRasterBand dataType=\"Float32\" band=\"1\">\n"
         "    <SimpleSource><SourceFilename relativeToVRT=\"" +
         std::string(relative ? "1" : "0") + "\">" + source +
         "</SourceFilename><SourceBand>1</SourceBand></SimpleSource>\n"
         "  </VRTRasterBand>\n"
         "</VRTDataset>\n";
}

const AttackRows kDtmTextRows([](AttackList& rows) {
  auto add = [&](std::string name, std::function<std::string(Site&)> run) {
    rows.push_back({std::move(name), std::move(run)});
  };

  // A header that claims a grid its file cannot hold is refused before
  // anything is allocated for it; without the size check the row of
  // 2147483647 values alone took 17 GB. The limit on the address space
  // makes an allocation fail instead of taking the machine.
  struct Claim {
    const char* name;
    const char* text;
    const char* says;
  };
  for (Claim c : {Claim{"Huge", " 2147483647 , 2147483647 , 0 , 0 , 1 , 1 \r\n1.,2.\r\n", "is cut short"},
                  Claim{"WideRow", " 2 , 900000000 , 0 , 0 , 1 , 1 \r\n1.,2.\r\n", "is cut short"},
                  Claim{"OneValueShort", " 2 , 3 , 0 , 0 , 1 , 1 \r\n1.,2.,3.,4.,5.", "is cut short"}}) {
    add(std::string("DtmHeaderClaims") + c.name, [c](Site& s) {
      const std::string dtm = s.File("h.dtm");
      WriteFile(dtm, c.text);
      Check all{Exit{}};
      for (const auto& args : DtmReaders(dtm, s.File("o"))) {
        Launch l;
        l.args = args;
        l.deadlineSeconds = 30;
        if (!UnderAddressSanitizer()) l.addressSpaceLimit = rlim_t{3} << 30;
        all.Add(Check(Start(l)).Code(1).Says("h.dtm").Says(c.says).DoesNotSay("memory").Text());
      }
      all.Holds(dtm, c.text, "the DTM text");
      all.Only(s.dir.Path().string(), DtmSiteFiles({"h.dtm"}));
      return all.Text();
    });
  }
  // A grid beyond the guard of a grid run is refused by its size, and
  // --max-nodes lets a smaller limit refuse it too.
  add("DtmGridBeyondMaxNodes", [](Site& s) {
    Check all{Exit{}};
    for (const auto& args : DtmReaders(s.dtm, s.File("o"))) {
      std::vector<std::string> limited = args;
      limited.insert(limited.end(), {"--max-nodes", "100"});
      Launch l;
      l.args = limited;
      all.Add(Check(Start(l)).Code(1).Says("site.dtm").Says("that --max-nodes allows").Text());
    }
    all.Holds(s.dtm, s.dtmBytes, "the DTM text");
    all.Only(s.dir.Path().string(), DtmSiteFiles({}));
    return all.Text();
  });

  // A DTM text in a form this program never writes is refused, naming the
  // line and the value; a value in its form that the output's type cannot
  // hold is refused the same way, not written as inf.
  struct Damage {
    const char* name;
    std::string text;  // put in place of value 14, on line 3
    std::vector<std::string> says;  // by export, contours and render
  };
  const std::string huge = "1" + std::string(300, '0') + ".";
  const std::string form = "is not in the form this program writes its elevations in";
  for (const Damage& d : std::vector<Damage>{
           {"Exponent1E300", "1E+300", {form, form, form}},
           {"Huge", huge,
            {"does not fit a Float32 raster", "levels between 146.66 and 1E+300",
             "is beyond the elevations a picture is drawn from"}},
           {"Exponent1p5e4", "1.5e4", {form, form, form}},
           {"ThreeDecimals", "149.125", {form, form, form}},
           {"PointThenExponent", "149.e2", {form, form, form}},
           {"LeadingTab", "\t150.93", {form, form, form}},
           {"LeadingZero", "0.5", {form, form, form}},
       }) {
    add("DamagedDtmText" + std::string(d.name), [d](Site& s) {
      std::string text = s.dtmBytes;
      size_t at = 0;
      for (int line = 1; line < 3; ++line) at = text.find("\r\n", at) + 2;
      for (int comma = 0; comma < 3; ++comma) at = text.find(',', at) + 1;
      text.replace(at, text.find(',', at) - at, d.text);
      const std::string dtm = s.File("d.dtm");
      WriteFile(dtm, text);
      for (const char* ext : {".tif", ".gpkg", ".png"}) WriteFile(s.File(std::string("o") + ext), "old output");
      Check all{Exit{}};
      const auto commands = DtmReaders(dtm, s.File("o"));
      for (size_t i = 0; i < commands.size(); ++i) {
        Launch l;
        l.args = commands[i];
        Check c(Start(l));
        c.Code(1).Says(d.says[i]);
        // Contours hold doubles: there 1E+300 is an elevation, and too
        // many levels to trace.
        if (d.says[i].find("levels") == std::string::npos) c.Says("d.dtm line 3: value 14 (row 1, column 14)");
        all.Add(c.Text());
        all.Holds(s.File(std::string("o") + (i == 0 ? ".tif" : i == 1 ? ".gpkg" : ".png")), "old output",
                  commands[i][0] + "'s old output");
      }
      all.Holds(dtm, text, "the DTM text");
      all.Only(s.dir.Path().string(), DtmSiteFiles({"d.dtm", "o.tif", "o.gpkg", "o.png"}));
      return all.Text();
    });
  }

  // A nodata value that a real node holds, or that the raster's type cannot
  // hold exactly, would make holes of real nodes or mark nothing.
  struct Nodata {
    const char* name;
    std::vector<std::string> options;
    const char* says;
  };
  for (const Nodata& n : std::vector<Nodata>{
           {"Float32CannotHold15045", {"--nodata", "150.45"}, "cannot be held exactly by a Float32 raster"},
           {"NodeHolds15045", {"--nodata", "150.45", "--type", "Float64"},
            "site.dtm line 2: value 1 (row 1, column 1) 150.45 is the raster's nodata value 150.45"},
           {"NodeHolds15045WithDb", {"--nodata", "150.45", "--type", "Float64", "--db", "site.raf"},
            "line 2: value 1 (row 1, column 1) 150.45 is the raster's nodata value"},
           {"BeyondFloat32", {"--nodata", "1e40"}, "1E+40 cannot be held exactly by a Float32 raster (it is beyond"},
           {"BelowFloat32", {"--nodata", "1e-50"}, "cannot be held exactly by a Float32 raster (it would be 0)"},
       }) {
    add("NodataCollides" + std::string(n.name), [n](Site& s) {
      const std::string out = s.File("o.tif");
      WriteFile(out, "old raster");
      Launch l;
      l.args = {"export", s.dtm, out};
      for (const std::string& o : n.options) l.args.push_back(o == "site.raf" ? s.raf : o);
      Check c(Start(l));
      c.Code(1).Says(n.says).Holds(out, "old raster", "the old raster").Holds(s.dtm, s.dtmBytes, "the DTM");
      c.Only(s.dir.Path().string(), DtmSiteFiles({"o.tif"}));
      return c.Text();
    });
  }
  // A Surfer 6 grid marks holes with a blank value of its own: a node that
  // large would become one, whatever --nodata says.
  add("NodataCollidesWithSurfer6Blank", [](Site& s) {
    const std::string dtm = s.File("big.dtm"), out = s.File("o.grd");
    WriteFile(dtm, " 2 , 2 , 0 , 10 , 10 , 10 \r\n170141" + std::string(33, '0') + ".,1.,2.,3.\r\n");
    WriteFile(out, "old raster");
    Launch l;
    l.args = {"export", dtm, out, "--format", "GSBG"};
    Check c(Start(l));
    c.Code(1).Says("line 2: value 1 (row 1, column 1)").Says("blank value of a Surfer 6 grid");
    c.Holds(out, "old raster", "the old raster");
    c.Only(s.dir.Path().string(), DtmSiteFiles({"big.dtm", "o.grd"}));
    return c.Text();
  });
  // A grid run's raster holds full-precision estimates: a nodata equal to
  // one of them as Float32 stores it is the same collision.
  add("NodataCollidesInAGridRun", [](Site& s) {
    Launch first;
    first.args = {"grid", s.raf, s.File("first.dtm"), "--raster", s.File("first.tif")};
    if (Start(first).code != 0) return std::string("the first grid run failed");
    const std::string value = DtmFirstPixelText(s.File("first.tif"));
    fs::remove(s.File("first.dtm"));
                      fs::remove(s.File("first.dtm.run"));
    fs::remove(s.File("first.tif"));
    WriteFile(s.File("g.dtm"), "old DTM\r\n");
    WriteFile(s.File("g.tif"), "old raster");
    Launch l;
    l.args = {"grid", s.raf, s.File("g.dtm"), "--raster", s.File("g.tif"), "--nodata", value};
    Check c(Start(l));
    c.Code(1).Says("node (row 1, column 1)").Says("as a Float32 raster holds it, so it would become a hole");
    c.Holds(s.File("g.tif"), "old raster", "the old raster").Holds(s.File("g.dtm"), "old DTM\r\n", "the old DTM");
    c.Only(s.dir.Path().string(), DtmSiteFiles({"g.dtm", "g.tif"}));
    return c.Text();
  });

  // A raster input is read with GDAL's network access off: a VRT that
  // names a URL, /vsicurl/, an S3 bucket or a web map service makes no
  // connection; one over a raster beside it is read as before.
  struct Remote {
    const char* name;
    const char* source;  // PORT is the counting server's
  };
  for (Remote r : {Remote{"Vsicurl", "/vsicurl/http://127.0.0.1:PORT/a.tif"},
                   Remote{"PlainUrl", "http://127.0.0.1:PORT/a.tif"},
                   Remote{"WebMapService", "WMS:http://127.0.0.1:PORT/wms?"},
                   Remote{"S3Bucket", "/vsis3/bucket/a.tif"}}) {
    add(std::string("RasterInputReachesOut") + r.name, [r](Site& s) {
      CountingServer server;
      if (server.Port() == 0) return std::string("SKIP: no loopback socket");
      std::string source = r.source;
      if (const size_t at = source.find("PORT"); at != std::string::npos)
        source.replace(at, 4, std::to_string(server.Port()));
      const std::string vrt = s.File("remote.vrt");
      WriteFile(vrt, DtmVrtOver(source, false));
      for (const char* ext : {".gpkg", ".png"}) WriteFile(s.File(std::string("o") + ext), "old output");
      Check all{Exit{}};
      for (std::vector<std::string> args : {std::vector<std::string>{"contours", vrt, s.File("o.gpkg"), "--interval", "1"},
                                            std::vector<std::string>{"render", vrt, s.File("o.png")}}) {
        Launch l;
        l.args = args;
        l.deadlineSeconds = 30;
        const std::string endpoint = "AWS_S3_ENDPOINT=127.0.0.1:" + std::to_string(server.Port());
        l.environment = {endpoint, "AWS_HTTPS=NO", "AWS_NO_SIGN_REQUEST=YES", "AWS_VIRTUAL_HOSTING=FALSE"};
        all.Add(Check(Start(l)).Code(1).Text());
      }
      if (server.Connections() != 0)
        all.Add(std::to_string(server.Connections()) + " connections were made to the server the VRT names");
      all.Holds(s.File("o.gpkg"), "old output", "the old contours").Holds(s.File("o.png"), "old output", "the old picture");
      // A VRT over a raster beside it is an input like any other.
      Launch tif;
      tif.args = {"export", s.dtm, s.File("local.tif")};
      all.Add(Check(Start(tif)).Code(0).Text());
      WriteFile(s.File("local.vrt"), DtmVrtOver("local.tif", true));
      Launch local;
      local.args = {"contours", s.File("local.vrt"), s.File("local.gpkg"), "--interval", "1"};
      all.Add(Check(Start(local)).Code(0).Text());
      all.Only(s.dir.Path().string(),
               DtmSiteFiles({"remote.vrt", "o.gpkg", "o.png", "local.tif", "local.vrt", "local.gpkg"}));
      return all.Text();
    });
  }

  // A sparse GeoTIFF of 200000 x 200000 pixels is a few MB; contours and
  // render refuse it by its size, at once, as a grid run would.
  add("RasterInputTooLargeToMean", [](Site& s) {
    const std::string tif = s.File("sparse.tif");
    {
      GDALAllRegister();
      const char* options[] = {"TILED=YES", "SPARSE_OK=TRUE", "COMPRESS=DEFLATE", "BIGTIFF=YES", nullptr};
      GDALDataset* raster = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
          tif.c_str(), 200000, 200000, 1, GDT_Float32, const_cast<char**>(options));
      if (!raster) return std::string("SKIP: GDAL made no sparse GeoTIFF");
      double transform[6] = {0, 1, 0, 200000, 0, -1};
      raster->SetGeoTransform(transform);
      GDALClose(raster);
    }
    Check all{Exit{}};
    for (std::vector<std::string> args :
         {std::vector<std::string>{"contours", tif, s.File("o.gpkg"), "--interval", "1"},
          std::vector<std::string>{"render", tif, s.File("o.png")},
          std::vector<std::string>{"contours", tif, s.File("o.gpkg"), "--interval", "1", "--max-nodes", "2147483647"}}) {
      Launch l;
      l.args = args;
      l.deadlineSeconds = 20;
      const bool limited = args.size() > 5;
      all.Add(Check(Start(l))
                  .Code(1)
                  .Says("the raster " + tif + " holds a grid of 200000 rows x 200000 columns = 40000000000 nodes")
                  .Says(limited ? "that --max-nodes allows" : "allowed without --max-nodes")
                  .Text());
    }
    all.Only(s.dir.Path().string(), DtmSiteFiles({"sparse.tif"}));
    return all.Text();
  });
});

}  // namespace
}  // namespace dtm::reliability
