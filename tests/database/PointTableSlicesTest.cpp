// A large table read in slices on several threads gives what reading it
// from its start gives: the same points, report and kind, or the same
// failure with the same line.
#include <gtest/gtest.h>

#include <string>

#include "survey/PointTableSlices.h"
#include "base/ProgressGate.h"
#include "base/Failure.h"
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

// On one thread the reading from the start; on more, in slices of
// `window` bytes at a time, whatever the table's size.
Outcome Read(const std::string& path, int threads, size_t window = size_t{1} << 20,
             const PointTableOptions& options = {}) {
  ScriptedPlatform platform;
  Outcome o;
  try {
    o.list = threads == 1 ? ReadPointTableFile(path, options, platform)
                          : ReadPointTableInSlices(path, options, platform, {0, threads, window});
  } catch (const Failure& f) {
    o.failure = f.what();
  }
  return o;
}

void ExpectSame(const Outcome& many, const Outcome& one) {
  EXPECT_EQ(many.failure, one.failure);
  EXPECT_EQ(many.list.points, one.list.points);
  EXPECT_EQ(many.list.kind, one.list.kind);
  EXPECT_EQ(many.list.report, one.list.report);
  EXPECT_EQ(many.list.renumbered, one.list.renumbered);
  EXPECT_EQ(many.list.emptyRows, one.list.emptyRows);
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
      for (size_t window : {size_t{1} << 20, size_t{4096}}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, windows of " + std::to_string(window) + " bytes");
        ExpectSame(Read(dir.File("t.csv"), threads, window), one);
      }
    }
  }
}

// Small tables read in slices of windows of a few bytes, so that window
// edges and slice borders fall on every row: regular ones are read in
// slices, with the points, kind and report of the reading from the start;
// any other is declined and read from the start, with its failure and line.
TEST(PointTableSlices, WindowsOfAnySizeGiveWhatTheReadingFromTheStartGives) {
  std::string rows;
  for (int i = 1; i <= 40; ++i)
    rows += std::to_string(i) + "," + std::to_string(500 + i) + ".25," + std::to_string(900 - i) + ".5," +
            std::to_string(i % 7) + ".75" + (i % 3 ? ",GND\r\n" : ",TOP\n");
  // The rows with `line` put in after row `after`.
  auto with = [&](size_t after, const std::string& line) {
    size_t at = 0;
    for (size_t k = 0; k < after; ++k) at = rows.find('\n', at) + 1;
    return rows.substr(0, at) + line + rows.substr(at);
  };
  const std::string header = "Point,Easting,Northing,Elevation,Code\r\n";
  const struct {
    const char* what;
    std::string text;
    bool sliced;
  } cases[] = {
      {"a header and CR LF", header + rows, true},
      {"a byte-order mark", "\xEF\xBB\xBF" + header + rows, true},
      {"no line end at the end", header + rows + "41,1.5,2.5,3.5,GND", true},
      {"blank lines", header + "\r\n" + with(9, "  \r\n\t\r\n") + "\n\n", true},
      // Counted and reported by the reading from the start.
      {"blank lines and empty rows", header + "\r\n" + with(9, "  \r\n,,,,\r\n") + ",,,,\n\n", false},
      {"no header", rows, true},
      {"a row that cannot be read", header + with(13, "77,1.5,abc,3.5,GND\r\n"), false},
      {"a point name", header + with(21, "BM7,1.5,2.5,3.5,GND\r\n"), false},
      {"a \"sep=\" line inside", header + with(11, "sep=;\r\n"), false},
      {"a byte-order mark inside", header + with(17, "\xEF\xBB\xBF"), false},
      {"a quoted field", header + with(6, "9,1.5,2.5,3.5,\"GND, old\"\r\n"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("t.csv");
    WriteFile(path, c.text);
    const Outcome one = Read(path, 1);
    for (int threads : {2, 3, 5}) {
      for (size_t window : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{16}, size_t{64}}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, windows of " + std::to_string(window) + " bytes");
        ExpectSame(Read(path, threads, window), one);
        const FileSurveyBytes bytes(path);
        ScriptedPlatform platform;
        ProgressGate progress(platform, "Reading", bytes.Size());
        EXPECT_EQ(ReadPointTableSlices(bytes, path, {}, threads, window, progress).has_value(), c.sliced) << c.what;
      }
    }
  }
}

}  // namespace
}  // namespace dtm::testing
