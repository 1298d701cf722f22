// A large table read in slices on several threads gives what reading it
// from its start gives: the same points, report and kind, or the same
// failure with the same line.
#include <gtest/gtest.h>

#include <string>

#include "database/PointTableSlices.h"
#include "state/Failure.h"
#include "support/ScriptedPlatform.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

// About 5 MiB of rows: big enough to be read in slices.
std::string BigTable(const std::string& header, char delimiter, char mark, int rows = 110000) {
  std::string text = header.empty() ? "" : header + "\n";
  for (int i = 1; i <= rows; ++i) {
    std::string x = std::to_string(500000 + i % 977) + mark + std::to_string(10 + i % 89);
    std::string y = std::to_string(4200000 + i % 613) + mark + std::to_string(10 + i % 83);
    std::string z = std::to_string(100 + i % 41) + mark + std::to_string(i % 10);
    text += std::to_string(i) + delimiter + x + delimiter + y + delimiter + z + delimiter + (i % 3 ? "GND" : "TOP") +
            "\n";
  }
  return text;
}

struct Outcome {
  PointList list;
  std::string failure;
};

Outcome Read(const std::string& path, int threads) {
  ScriptedPlatform platform;
  Outcome o;
  try {
    o.list = threads == 1 ? ReadPointTableFile(path, {}, platform) : ReadPointTableOnAllCores(path, {}, platform, threads);
  } catch (const Failure& f) {
    o.failure = f.what();
  }
  return o;
}

TEST(PointTableSlices, SlicesGiveWhatTheReadingFromTheStartGives) {
  const std::string plain = BigTable("Point,Easting,Northing,Elevation,Code", ',', '.');
  std::string lateBadRow = plain;
  lateBadRow.insert(lateBadRow.size() - 200, "99,1.5,abc,3.5,GND\n");
  std::string lateName = plain;
  lateName.insert(lateName.size() - 200, "BM7,1.5,2.5,3.5,GND\n");
  std::string quoted = plain;
  quoted.insert(quoted.size() - 200, "77,1.5,2.5,3.5,\"GND, old\"\n");
  std::string lateOtherMark = BigTable("Pt;E;N;H;Code", ';', ',');
  lateOtherMark.insert(lateOtherMark.size() - 200, "5;1.5;2,5;3,5;GND\n");
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"commas and points", plain},
      {"semicolons and decimal commas, CR LF", [] {
         std::string t = BigTable("Pt;E;N;H;Code", ';', ',');
         std::string crlf;
         for (char c : t) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }()},
      {"no header", BigTable("", '\t', '.')},
      {"a bad row near the end", lateBadRow},
      {"a point name near the end", lateName},
      {"a quoted field", quoted},
      {"the other decimal mark near the end", lateOtherMark},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir.File("t.csv"), c.text);
    const Outcome one = Read(dir.File("t.csv"), 1);
    for (int threads : {2, 7, 16}) {
      const Outcome many = Read(dir.File("t.csv"), threads);
      EXPECT_EQ(many.failure, one.failure);
      EXPECT_EQ(many.list.points, one.list.points);
      EXPECT_EQ(many.list.kind, one.list.kind);
      EXPECT_EQ(many.list.report, one.list.report);
      EXPECT_EQ(many.list.renumbered, one.list.renumbered);
    }
  }
}

}  // namespace
}  // namespace dtm::testing
