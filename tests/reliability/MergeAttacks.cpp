// Outputs that nobody receives and merges of parts that are not all of the
// database as it is: standard output closed when the program starts, given
// as "-" or by name, to every command that writes there; and bands whose
// database changed after they ran, in their own rows, in the margin they
// read, in a row two bands share, by a record added or removed.
#include "AttackTable.h"

namespace dtm::reliability {
namespace {

// Whether bytes [at, at + 8) of a database of `size` bytes lie outside
// what the identity parts once kept of a database looked at: its header
// records and 64 stretches of 4 KiB spread evenly over a larger file.
bool UnseenByStretches(uint64_t size, uint64_t at) {
  if (size <= 64 * 4096 || at < 72) return false;
  for (uint64_t k = 0; k < 64; ++k) {
    const uint64_t start = k * (size - 4096) / 63;
    if (at + 8 > start && at < start + 4096) return false;
  }
  return true;
}

// Where the elevation of a record of cell row `row` of the database
// `bytes` lies (its offset in the file): one that is neither the lowest nor
// the highest, so that moving it a little leaves the header true, and, if
// `unseen`, one that no stretch of UnseenByStretches covers.
size_t ElevationInCellRow(const std::string& bytes, int32_t row, bool unseen = false) {
  int32_t nc;
  double zmin, zmax;
  std::memcpy(&nc, bytes.data() + 32, sizeof nc);
  std::memcpy(&zmin, bytes.data() + 20, sizeof zmin);
  std::memcpy(&zmax, bytes.data() + 36 + 20, sizeof zmax);
  for (size_t at = 72; at + 36 <= bytes.size(); at += 36) {
    int32_t cell;
    double z;
    std::memcpy(&cell, bytes.data() + at + 28, sizeof cell);
    std::memcpy(&z, bytes.data() + at + 20, sizeof z);
    if ((cell - 1) / (nc - 1) + 1 == row && z > zmin + 0.1 && z < zmax - 0.1 &&
        (!unseen || UnseenByStretches(bytes.size(), at + 20)))
      return at + 20;
  }
  throw std::runtime_error("no record in cell row " + std::to_string(row));
}

Exit StartArgs(std::vector<std::string> args) {
  Launch l;
  l.args = std::move(args);
  return Start(l);
}

void MoveElevationAt(const std::string& path, size_t at, double dz) {
  std::string bytes = ReadFile(path);
  double z;
  std::memcpy(&z, bytes.data() + at, sizeof z);
  z += dz;
  std::memcpy(bytes.data() + at, &z, sizeof z);
  WriteFile(path, bytes);
}

const AttackRows kMergeRows([](AttackList& rows) {
  // 1. Standard output closed at the start is no output: the program holds
  // /dev/null there so that no file lands on it, and a DTM "written" there
  // would be lost while the command reports it written.
  rows.push_back({"ClosedStdoutIsNoOutput", [](Site& s) {
                    Check all{Exit{}};
                    for (const std::string band : {"1:20", "21:41"}) {
                      const CliResult r = Dtmgrid({"grid", s.raf, "--rows", band, "--part", s.File(band.substr(0, 1) + ".part")});
                      if (r.code != 0) return "a band failed: " + r.err;
                    }
                    const std::string p1 = s.File("1.part"), p2 = s.File("2.part");
                    const std::string p1Bytes = ReadFile(p1), p2Bytes = ReadFile(p2);
                    fs::create_symlink("/dev/stdout", s.File("out.dtm"));
                    struct Case {
                      const char* name;
                      std::vector<std::string> args;
                    };
                    const std::vector<Case> cases = {
                        {"grid -", {"grid", s.raf, "-"}},
                        {"grid /dev/stdout", {"grid", s.raf, "/dev/stdout"}},
                        {"grid /proc/self/fd/1", {"grid", s.raf, "/proc/self/fd/1"}},
                        {"grid /dev/fd/1", {"grid", s.raf, "/dev/fd/1"}},
                        {"grid through a link to /dev/stdout", {"grid", s.raf, s.File("out.dtm")}},
                        {"grid --part -", {"grid", s.raf, "--rows", "1:5", "--part", "-"}},
                        {"merge -", {"merge", p1, p2, "-"}},
                        {"dtm -", {"dtm", s.S, "-", "--cell", "10"}},
                        {"dtm - --db", {"dtm", s.S, "-", "--cell", "10", "--db", s.File("new.raf")}},
                        // Handed over to dtmgrid-gis, which must know it too.
                        {"grid - --raster", {"grid", s.raf, "-", "--raster", s.File("new.tif")}},
                        {"export /dev/stdout", {"export", s.dtm, "/dev/stdout"}},
                    };
                    for (const Case& c : cases) {
                      Launch l;
                      l.args = c.args;
                      l.closeStdout = true;
                      Check check(Start(l));
                      check.Code(1).Says("cannot write to standard output").Says("it was closed when dtmgrid started");
                      check.Holds(s.raf, s.rafBytes, "the database").Holds(s.dtm, s.dtmBytes, "the DTM");
                      check.Holds(p1, p1Bytes, "a part").Holds(p2, p2Bytes, "a part");
                      check.Only(s.dir.Path().string(), {"S.txt", "site.raf", "site.dtm", "1.part", "2.part", "out.dtm"});
                      if (!check.Text().empty()) all.Add(std::string(c.name) + ": " + check.Text());
                    }
                    // Open, it is an output as ever; and /dev/null named is a file like any.
                    Launch open;
                    open.args = {"grid", s.raf, "-"};
                    const Exit toPipe = Start(open);
                    if (toPipe.code != 0 || toPipe.out != s.dtmBytes) all.Add("grid - to an open stdout: " + toPipe.Describe());
                    Launch null;
                    null.args = {"grid", s.raf, "/dev/null"};
                    null.closeStdout = true;
                    all.Add(Check(Start(null)).Code(0).Text());
                    return all.Text();
                  }});

  // 2. Parts of two databases: the database changed after some bands ran,
  // the others were run again on it, and the old parts were kept. A survey
  // of 20,000 points, so that the database is larger than what an identity
  // of stretches looks at; two bands, rows 1..H and H+1..Nr, which read
  // cell rows 1..H+1 and H-1..Nr-1 with the 4 x 4 block. Each variant
  // changes the database, runs one band on it again and keeps the other's
  // old part.
  struct Stale {
    const char* name;
    // Changes big.raf (whose bytes are given), with H the first band's last row.
    std::function<void(Site&, const std::string&, int32_t)> change;
    bool rerunFirst;  // the first band is run again, else the second
    const char* says;  // after the kept part's name: "... read cell rows ..., " and this
  };
  auto rebuilt = [](Site& s, const std::function<void(std::string&)>& edit) {
    std::string survey = ReadFile(s.File("big.txt"));
    edit(survey);
    WriteFile(s.File("big.txt"), survey);
    if (Dtmgrid({"build", s.File("big.txt"), s.File("big.raf"), "--cell", "25"}).code != 0)
      throw std::runtime_error("the changed survey did not build");
  };
  const std::vector<Stale> stale = {
      // Far from the rows the bands share, where no stretch looks.
      {"InBandOnesOwnRows",
       [](Site& s, const std::string& bytes, int32_t h) {
         MoveElevationAt(s.File("big.raf"), ElevationInCellRow(bytes, h / 2, true), 0.01);
       },
       false, "whose records differ now from those it read"},
      // Cell row H + 1 lies below the first band's last node row, in the
      // half block its nodes' blocks reach.
      {"InTheMarginBandOneRead",
       [](Site& s, const std::string& bytes, int32_t h) {
         MoveElevationAt(s.File("big.raf"), ElevationInCellRow(bytes, h + 1), -0.01);
       },
       false, "whose records differ"},
      {"InARowBothBandsRead",
       [](Site& s, const std::string& bytes, int32_t h) {
         MoveElevationAt(s.File("big.raf"), ElevationInCellRow(bytes, h - 1), 0.02);
       },
       true, "whose records differ"},
      {"ARecordAdded",
       [rebuilt](Site& s, const std::string&, int32_t) {
         rebuilt(s, [](std::string& t) { t.insert(0, "99999," + t.substr(t.find(',') + 1, t.find('\n') - t.find(',')) ); });
       },
       false, "when the database had"},
      // A build over a longer database keeps its tail: the same size, but
      // not the same header records.
      {"ARecordRemoved",
       [rebuilt](Site& s, const std::string&, int32_t) { rebuilt(s, [](std::string& t) { t.erase(0, t.find('\n') + 1); }); },
       true, "when the database had other header records (20002 points; 20001 now)"},
  };
  for (const Stale& v : stale) {
    rows.push_back({std::string("MergeOfAChangedDatabase") + v.name, [v](Site& s) {
                      const std::string big = s.File("big.raf"), p1 = s.File("band-1.part"), p2 = s.File("band-2.part");
                      WriteFile(s.File("big.txt"), LargeSurvey(20000));
                      if (Dtmgrid({"build", s.File("big.txt"), big, "--cell", "25"}).code != 0) return std::string("no build");
                      const std::string bytes = ReadFile(big);
                      int32_t nr;
                      std::memcpy(&nr, bytes.data() + 28, sizeof nr);
                      const int32_t h = nr / 2;
                      const std::string band1 = "1:" + std::to_string(h), band2 = std::to_string(h + 1) + ":" + std::to_string(nr);
                      for (const auto& [band, part] : {std::pair{band1, p1}, std::pair{band2, p2}})
                        if (Dtmgrid({"grid", big, "--rows", band, "--part", part}).code != 0) return std::string("a band failed");
                      // As they are, they merge into the single run's DTM.
                      if (Dtmgrid({"grid", big, s.File("one.dtm")}).code != 0) return std::string("no single run");
                      const CliResult fine = Dtmgrid({"merge", p1, p2, s.File("m.dtm")});
                      if (fine.code != 0 || ReadFile(s.File("m.dtm")) != ReadFile(s.File("one.dtm"))) return "the genuine parts: " + fine.err;
                      fs::remove(s.File("m.dtm"));
                      fs::remove(s.File("m.dtm.run"));
                      fs::remove(s.File("one.dtm"));
                      fs::remove(s.File("one.dtm.run"));
                      v.change(s, bytes, h);
                      const std::string rerun = v.rerunFirst ? p1 : p2, kept = v.rerunFirst ? p2 : p1;
                      if (Dtmgrid({"grid", big, "--rows", v.rerunFirst ? band1 : band2, "--part", rerun}).code != 0)
                        return std::string("the band run again failed");
                      const std::string rafNow = ReadFile(big), p1Bytes = ReadFile(p1), p2Bytes = ReadFile(p2);
                      Check check(StartArgs({"merge", p1, p2, s.dtm}));
                      const std::string keptRows =
                          v.rerunFirst ? "(rows " + std::to_string(h + 1) + " to " + std::to_string(nr) + ") read cell rows " +
                                             std::to_string(h - 1) + " to " + std::to_string(nr - 1)
                                       : "(rows 1 to " + std::to_string(h) + ") read cell rows 1 to " + std::to_string(h + 1);
                      check.Code(1).Says("the parts cannot be merged, nothing was written: the database " + big +
                                         " changed after these bands ran: the part " + kept + " " + keptRows + ", " + v.says);
                      check.Says("run those bands again").DoesNotSay("the part " + rerun + " (");
                      check.Holds(s.dtm, s.dtmBytes, "the DTM").Holds(big, rafNow, "the database");
                      check.Holds(p1, p1Bytes, "a part").Holds(p2, p2Bytes, "a part");
                      check.Only(s.dir.Path().string(),
                                 {"S.txt", "site.raf", "site.dtm", "big.txt", "big.raf", "band-1.part", "band-2.part"});
                      return check.Text();
                    }});
  }

  // 3. A part of the format before, which kept too little of the database
  // to prove anything, is refused with what to do.
  rows.push_back({"MergeOfAnOldPart", [](Site& s) {
                    const std::string oldPart = s.File("old.part"), part = s.File("new.part");
                    if (Dtmgrid({"grid", s.raf, "--rows", "21:41", "--part", part}).code != 0) return std::string("a band failed");
                    // The first two fields and the rows, as version 2 wrote them.
                    std::string old = ReadFile(part).substr(0, 24);
                    const uint32_t two = 2;
                    const int32_t first = 1, last = 20;
                    std::memcpy(old.data() + 8, &two, 4);
                    std::memcpy(old.data() + 16, &first, 4);
                    std::memcpy(old.data() + 20, &last, 4);
                    WriteFile(oldPart, old + std::string(400, '\0'));
                    Check check(StartArgs({"merge", oldPart, part, s.dtm}));
                    check.Code(1).Says("the part " + oldPart + " was written by an older dtmgrid (rows 1 to 20)").Says("run the band again");
                    check.Holds(s.dtm, s.dtmBytes, "the DTM");
                    check.Only(s.dir.Path().string(), {"S.txt", "site.raf", "site.dtm", "old.part", "new.part"});
                    return check.Text();
                  }});
});

}  // namespace
}  // namespace dtm::reliability
