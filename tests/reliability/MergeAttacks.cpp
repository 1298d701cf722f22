// Outputs that nobody receives and merges of parts that are not all of the
// database as it is: standard output closed when the program starts, given
// as "-" or by name, to every command that writes there; and bands whose
// database changed after they ran, in their own rows, in the margin they
// read, in a row two bands share, by a record added or removed.
#include "AttackTable.h"

namespace dtm::reliability {
namespace {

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
                    struct Case {
                      const char* name;
                      std::vector<std::string> args;
                    };
                    const std::vector<Case> cases = {
                        {"grid -", {"grid", s.raf, "-"}},
                        {"grid /dev/stdout", {"grid", s.raf, "/dev/stdout"}},
                        {"grid /proc/self/fd/1", {"grid", s.raf, "/proc/self/fd/1"}},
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
                      check.Only(s.dir.Path().string(), {"S.txt", "site.raf", "site.dtm", "1.part", "2.part"});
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
});

}  // namespace
}  // namespace dtm::reliability
