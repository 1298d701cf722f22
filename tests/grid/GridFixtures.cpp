/*
 * Prepares point databases for grid tests and turns the text of a grid run back into lines and
 * values. A database is either written record by record or built from a coordinate file, and it
 * reaches a ProgramState through the program's own opening or building, or by a direct load. Each
 * of these sets the paths and ready flags in that state, which a grid run then reads, so loading
 * comes before RunGrid. Failed outcomes become exceptions, which end a test at its setup.
 */
#include "GridFixtures.h"
#include "interactive/BuildDatabase.h"
#include "interactive/OpenDatabase.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "database/CellOrder.h"
#include "database/DatabaseBuilder.h"
#include "database/DatabaseOpening.h"
#include "database/DatabaseOpening.h"
#include "database/RecordFile.h"

namespace dtm::testing {

// The cell size is 1 whatever the extent; WriteGridDatabase takes its node spacing from the extent
// and the node counts instead.
DatabaseHeader GridHeader(double xmin, double xmax, double ymin, double ymax, int32_t nr, int32_t nc) {
  DatabaseHeader h;
  h.Xmin = xmin;
  h.Xmax = xmax;
  h.Ymin = ymin;
  h.Ymax = ymax;
  h.Nr = nr;
  h.Nc = nc;
  h.CellSize = 1;
  return h;
}

// The header fills records 1 and 2, so the body starts at record 3, where LoadAsWritten looks for
// it.
void WriteRawDatabase(const std::string& path, const DatabaseHeader& header, const std::vector<PointRecord>& body) {
  RecordFile file = RecordFile::Open(path, RecordFile::Mode::OpenOrCreate);
  file.WriteRecord(1, header.Record1());
  file.WriteRecord(2, header.Record2());
  file.WriteRecords(3, body);
}

void WriteGridDatabase(const std::string& path, DatabaseHeader header, const std::vector<SurveyPoint>& points,
                       bool keepZRange) {
  std::vector<PointRecord> body;
  for (const SurveyPoint& p : points) body.push_back({p.Id, p.X, p.Y, p.Z, 0, 0});
  header.PointCount = static_cast<int32_t>(body.size());
  // An empty point list has no front() to start the range from, so the header then keeps the Zmin
  // and Zmax it came with.
  if (!keepZRange && !points.empty()) {
    header.Zmin = header.Zmax = points.front().Z;
    for (const SurveyPoint& p : points) {
      header.Zmin = std::min(header.Zmin, p.Z);
      header.Zmax = std::max(header.Zmax, p.Z);
    }
  }
  // There is one cell fewer than nodes along each side: an extent of 10 with 5 columns gives cells
  // 2.5 wide. Both node counts must be at least 2, or the spacing divides by zero.
  CellGrid grid{header.Xmin, header.Ymax, (header.Xmax - header.Xmin) / (header.Nc - 1),
                (header.Ymax - header.Ymin) / (header.Nr - 1), header.Nr, header.Nc,
                (header.Nr - 1) * (header.Nc - 1)};
  OrderByCell(grid, body);
  WriteRawDatabase(path, header, body);
}

void OpenInto(ProgramState& state, ScriptedPlatform& platform, const std::string& path) {
  state.DbPath = path;
  // The path and its flag stand in for the user's choice of a file, so both are set before the
  // opening runs.
  state.Flags.Raise(ReadyFlags::kDbChosen);
  Outcome outcome = OpenDatabase(state, platform);
  if (!outcome.ok) throw std::runtime_error("opening " + path + " failed: " + outcome.message);
}

void LoadAsWritten(ProgramState& state, const std::string& path) {
  RecordFile file = RecordFile::Open(path, RecordFile::Mode::ReadOnly);
  PointRecord first, second;
  // Everything is read into locals first, so a missing header throws before the state is changed.
  if (!file.ReadRecord(1, first) || !file.ReadRecord(2, second)) throw std::runtime_error(path + " has no header");
  DatabaseHeader h = DatabaseHeader::FromRecords(first, second);
  std::vector<PointRecord> body;
  file.ReadRecords(3, h.PointCount, body);
  state.DbPath = path;
  state.Flags.Raise(ReadyFlags::kDbChosen);
  // The database takes over the open file and the body, and neither local may be used afterwards;
  // the header is still needed below.
  state.Database = std::make_shared<PointDatabase>(std::move(file), h, std::move(body));
  TakeHeaderFigures(state, h);
  state.Flags.Raise(ReadyFlags::kDbLoaded);
}

void BuildInto(ProgramState& state, ScriptedPlatform& platform, const TempDir& dir,
               const std::vector<SurveyPoint>& points, const std::string& cellAnswer) {
  state.AsciiPath = dir.File("survey.txt");
  state.DbPath = dir.File("survey.raf");
  WriteFile(state.AsciiPath, CoordinateText(points));
  state.Flags.Raise(ReadyFlags::kAsciiChosen);
  state.Flags.Raise(ReadyFlags::kDbChosen);
  BuildOptions options;
  options.cellAnswer = cellAnswer;
  Outcome outcome = BuildDatabase(state, platform, options);
  if (!outcome.ok) throw std::runtime_error("building failed: " + outcome.message);
}

std::string RunGrid(ProgramState& state, Platform& platform, const std::string& dtmPath, int16_t exponent,
                    int threads) {
  state.DtmPath = dtmPath;
  // The exponent travels through the state, since the options here carry only the thread count.
  state.WeightExponent = exponent;
  GridOptions options;
  options.threads = threads;
  Outcome outcome = CreateGrid(state, platform, options);
  if (!outcome.ok) throw std::runtime_error("the grid run failed: " + outcome.message);
  return ReadFile(dtmPath);
}

std::vector<std::string> DtmLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    // Text left after the last CR LF throws too, so an unterminated final line is not accepted.
    if (end == std::string::npos) throw std::runtime_error("a DTM line without CR LF at its end");
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::vector<std::string> DtmValues(const std::string& text) {
  std::vector<std::string> lines = DtmLines(text), values;
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t at = 0;
    for (;;) {
      size_t comma = lines[i].find(',', at);
      // The last value has no comma after it and runs to the end of the line; "1.00,2.00" gives
      // two values.
      values.push_back(lines[i].substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  return values;
}

}  // namespace dtm::testing
