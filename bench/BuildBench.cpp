// build_bench: builds a point database from a coordinate file and reports
// where the time goes, phase by phase, and the peak memory.
//
//   build_bench COORDS DB CELL [--no-sync] [--literal [--max-seconds S]]
//
// The phases are those the engine reports through Platform::Progress:
//   read     reading the file and parsing every group (up to the last report
//            of the reading phase)
//   assign   proposal, grid fitting and cell assignment (until the scratch
//            copy starts)
//   scratch  writing the scratch copy (until the ordering starts)
//   order    ordering the body by cell (until the database writing starts)
//   write    writing the database, syncing it to the disk, renaming it into
//            place, removing the scratch file and loading the database; in
//            two parts:
//     records  its records (up to the last report of the writing phase)
//     finish   an older file's tail carried over, the flush to the disk
//              (not with --no-sync), the rename, the scratch copy given
//              back and the database loaded with its cell index
//
// peak_mib is the peak memory of the whole build (the ordering holds the
// points twice); read_peak_mib the peak up to the start of the scratch
// copy, when the survey has been read and its cells assigned.
//
// --no-sync builds as dtmgrid dtm does its temporary database: without
// flushing it to the disk before it replaces the old file.
//
// --literal then times the ordering done the plain way, one record at a
// time: the first pass copies every record with its cell into a scratch
// record file, the second reads the whole scratch file once per cell and
// writes the records of that cell (CellCount x PointCount record reads).
// It runs on a database written in input order beside DB and, when it
// finishes, is checked byte for byte against the engine's database. When it
// would take longer than --max-seconds (default 300), the second pass stops
// after that time and its full time is extrapolated from the cells done:
// every cell costs one full read of the scratch file.
//
// Output: one "name value" per line, for bench/run to collect.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchPlatform.h"
#include "interactive/BuildDatabase.h"
#include "interactive/CreateGrid.h"
#include "database/CellOrder.h"
#include "database/DatabaseBuilder.h"
#include "database/PointDatabase.h"
#include "database/RecordFile.h"
#include "base/Failure.h"
#include "survey/FieldReader.h"
#include "interactive/ProgramState.h"
#include "base/SafeFile.h"

namespace {

using dtm::bench::Clock;
using dtm::bench::SecondsBetween;

void Print(const char* name, double value) { std::printf("%-22s %.6f\n", name, value); }
void Print(const char* name, long long value) { std::printf("%-22s %lld\n", name, value); }
void Print(const char* name, const char* value) { std::printf("%-22s %s\n", name, value); }

// The body in input order, as the builder writes it before ordering: every
// record with Cell and Placed 0.
std::vector<dtm::PointRecord> ReadInputOrder(const std::string& coords) {
  std::string text = dtm::ReadWholeFile(coords);
  dtm::FieldReader reader(text, coords);
  std::vector<dtm::PointRecord> body;
  dtm::PointGroup g;
  for (long long counter = 1; reader.ReadGroup(g); ++counter) {
    if (counter > 1 && g.Id == 0) break;
    body.push_back({g.Id, g.X, g.Y, g.Z, 0, 0});
  }
  return body;
}

bool SameBytes(const std::string& a, const std::string& b, uint64_t size) {
  std::string x = dtm::ReadWholeFile(a), y = dtm::ReadWholeFile(b);
  return x.size() >= size && y.size() >= size && std::memcmp(x.data(), y.data(), size) == 0;
}

void LiteralOrdering(const dtm::ProgramState& state, const std::string& coords, const std::string& db,
                     double maxSeconds) {
  const std::string path = db + ".literal";
  const std::string scratchPath = db + ".literal.scratch";
  ::unlink(path.c_str());
  ::unlink(scratchPath.c_str());
  const dtm::PointDatabase& engine = *state.Database;
  const int64_t count = engine.Header().PointCount;
  {
    std::vector<dtm::PointRecord> body = ReadInputOrder(coords);
    dtm::RecordFile file = dtm::RecordFile::Open(path, dtm::RecordFile::Mode::CreateExclusive);
    file.WriteRecord(1, engine.Header().Record1());
    file.WriteRecord(2, engine.Header().Record2());
    file.WriteRecords(3, body);
  }
  dtm::RecordFile file = dtm::RecordFile::Open(path, dtm::RecordFile::Mode::OpenOrCreate);
  dtm::RecordFile scratch = dtm::RecordFile::Open(scratchPath, dtm::RecordFile::Mode::CreateExclusive);
  const dtm::CellGrid grid = dtm::CellGridOf(state);

  const Clock::time_point start = Clock::now();
  dtm::PointRecord r;
  for (int64_t n = 1; n <= count; ++n) {
    file.ReadRecord(n + 2, r);
    r.Cell = dtm::CellOfPoint(grid, r.X, r.Y);
    scratch.WriteRecord(n + 2, r);
  }
  const Clock::time_point firstPassEnd = Clock::now();
  int64_t output = 2;
  int32_t cellsDone = 0;
  bool stopped = false;
  for (int32_t k = 1; k <= grid.CellCount; ++k) {
    for (int64_t n = 1; n <= count; ++n) {
      scratch.ReadRecord(n + 2, r);
      if (r.Cell == k) {
        r.Placed = 1;
        file.WriteRecord(++output, r);
      }
    }
    cellsDone = k;
    if (k < grid.CellCount && SecondsBetween(firstPassEnd, Clock::now()) > maxSeconds) {
      stopped = true;
      break;
    }
  }
  const Clock::time_point end = Clock::now();
  const double firstPass = SecondsBetween(start, firstPassEnd);
  const double secondPass = SecondsBetween(firstPassEnd, end);
  const double secondPassFull = secondPass / cellsDone * grid.CellCount;
  Print("literal_pass1_s", firstPass);
  Print("literal_pass2_s", secondPass);
  Print("literal_cells_done", static_cast<long long>(cellsDone));
  Print("literal_cells_total", static_cast<long long>(grid.CellCount));
  Print("literal_record_reads", static_cast<double>(count) * (cellsDone + 1));
  Print("literal_extrapolated", stopped ? "yes" : "no");
  Print("literal_order_s", firstPass + (stopped ? secondPassFull : secondPass));
  if (!stopped) {
    file.Close();
    const uint64_t size = (static_cast<uint64_t>(count) + 2) * dtm::kRecordSize;
    Print("literal_same_bytes", SameBytes(path, db, size) ? "yes" : "NO");
  }
  scratch.Close();
  file.Close();
  ::unlink(scratchPath.c_str());
  ::unlink(path.c_str());
}

int Usage() {
  std::fprintf(stderr, "usage: build_bench COORDS DB CELL [--no-sync] [--literal [--max-seconds S]]\n");
  return 2;
}

// Notes the peak memory when the scratch copy begins.
class BuildBenchPlatform : public dtm::bench::BenchPlatform {
 public:
  bool Progress(std::string_view phase, uint64_t done, uint64_t total) override {
    if (readPeakMiB < 0 && phase.rfind("Writing the scratch copy", 0) == 0) readPeakMiB = dtm::bench::PeakMemoryMiB();
    return BenchPlatform::Progress(phase, done, total);
  }
  double readPeakMiB = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string coords = argv[1], db = argv[2], cell = argv[3];
  bool literal = false;
  bool durable = true;
  double maxSeconds = 300;
  for (int i = 4; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--literal") {
      literal = true;
    } else if (arg == "--no-sync") {
      durable = false;
    } else if (arg == "--max-seconds" && i + 1 < argc) {
      maxSeconds = std::atof(argv[++i]);
    } else {
      return Usage();
    }
  }

  dtm::ProgramState state;
  state.LoadDefaults();
  state.AsciiPath = coords;
  state.Flags.Raise(dtm::ReadyFlags::kAsciiChosen);
  state.DbPath = db;
  state.Flags.Raise(dtm::ReadyFlags::kDbChosen);
  BuildBenchPlatform platform;
  dtm::BuildOptions options;
  options.cellAnswer = cell;
  options.durable = durable;

  const Clock::time_point start = Clock::now();
  dtm::Outcome outcome = dtm::BuildDatabase(state, platform, options);
  const Clock::time_point end = Clock::now();
  if (!outcome) {
    std::fprintf(stderr, "build_bench: %s\n", outcome.message.c_str());
    for (const std::string& m : platform.messages) std::fprintf(stderr, "  %s\n", m.c_str());
    return 1;
  }
  const auto* reading = platform.Find("Reading");
  const auto* scratch = platform.Find("Writing the scratch copy");
  const auto* order = platform.Find("Ordering by cell");
  const auto* write = platform.Find("Writing the database");
  if (!reading || !scratch || !order || !write) {
    std::fprintf(stderr, "build_bench: the engine did not report the phases this program knows:\n");
    for (const auto& p : platform.phases) std::fprintf(stderr, "  %s\n", p.name.c_str());
    return 1;
  }
  Print("points", static_cast<long long>(state.PointCount));
  Print("rows", static_cast<long long>(state.Nr));
  Print("columns", static_cast<long long>(state.Nc));
  Print("cells", static_cast<long long>(state.CellCount));
  Print("read_s", SecondsBetween(start, reading->last));
  Print("assign_s", SecondsBetween(reading->last, scratch->first));
  Print("scratch_s", SecondsBetween(scratch->first, order->first));
  Print("order_s", SecondsBetween(order->first, write->first));
  Print("write_s", SecondsBetween(write->first, end));
  Print("records_s", SecondsBetween(write->first, write->last));
  Print("finish_s", SecondsBetween(write->last, end));
  Print("total_s", SecondsBetween(start, end));
  Print("peak_mib", dtm::bench::PeakMemoryMiB());
  Print("read_peak_mib", platform.readPeakMiB);
  Print("db_bytes", static_cast<long long>((static_cast<long long>(state.PointCount) + 2) * dtm::kRecordSize));
  std::fflush(stdout);

  if (literal) {
    try {
      LiteralOrdering(state, coords, db, maxSeconds);
    } catch (const dtm::Failure& f) {
      std::fprintf(stderr, "build_bench: literal ordering: %s\n", f.what());
      return 1;
    }
  }
  return 0;
}
