// grid_bench: times the grid run on an existing database, and the floor that
// no gridding tool can beat.
//
//   grid_bench grid DB DTM THREADS [THREADS ...]
//     Opens DB as "Open existing DB" does, then runs the grid into DTM once
//     for every thread count given (0 = all cores), checks that every run
//     wrote the same bytes, and prints the times and the peak memory.
//
//   grid_bench floor COORDS NODECOUNT OUT
//     Reads COORDS and converts every field with std::from_chars, then
//     writes NODECOUNT numbers formatted with std::to_chars (two decimals,
//     ten to a line, CR LF) into one buffer and that buffer to OUT. This is
//     the least any tool must do to turn the survey text into a grid text:
//     no cells, no neighbours, no weights.
//
//   grid_bench floor-all COORDS NODECOUNT OUT [THREADS]
//     The same floor on every core (or THREADS): each thread reads its
//     slice of COORDS with pread, parses the points that begin in it, and
//     formats its share of the nodes into a buffer of its own; the buffers
//     go to OUT in one writev. What an all-core run is measured against.
//
// Output: one "name value" per line, for bench/run to collect.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchPlatform.h"
#include "interactive/OpenDatabase.h"
#include "base/Cores.h"
#include "base/Parallel.h"
#include "database/DatabaseOpening.h"
#include "interactive/CreateGrid.h"
#include "interactive/ProgramState.h"
#include "base/SafeFile.h"

namespace {

using dtm::bench::Clock;
using dtm::bench::SecondsBetween;

void Print(const std::string& name, double value) { std::printf("%-22s %.6f\n", name.c_str(), value); }
void Print(const std::string& name, long long value) { std::printf("%-22s %lld\n", name.c_str(), value); }
void Print(const std::string& name, const char* value) { std::printf("%-22s %s\n", name.c_str(), value); }

int Grid(const std::string& db, const std::string& dtm, const std::vector<int>& threadCounts) {
  dtm::ProgramState state;
  state.LoadDefaults();
  state.DbPath = db;
  state.Flags.Raise(dtm::ReadyFlags::kDbChosen);
  dtm::bench::BenchPlatform platform;
  Clock::time_point start = Clock::now();
  dtm::Outcome opened = dtm::OpenDatabase(state, platform);
  Clock::time_point end = Clock::now();
  if (!opened || !state.Database) {
    std::fprintf(stderr, "grid_bench: cannot open %s: %s\n", db.c_str(), opened.message.c_str());
    return 1;
  }
  Print("points", static_cast<long long>(state.PointCount));
  Print("nodes", static_cast<long long>(state.NodeCount));
  Print("open_s", SecondsBetween(start, end));
  std::fflush(stdout);

  state.DtmPath = dtm;
  state.Flags.Raise(dtm::ReadyFlags::kDtmChosen);
  std::string first;
  bool same = true;
  for (int threads : threadCounts) {
    start = Clock::now();
    dtm::Outcome outcome = dtm::CreateGrid(state, platform, dtm::GridOptions{threads});
    end = Clock::now();
    if (!outcome) {
      std::fprintf(stderr, "grid_bench: grid run failed: %s\n", outcome.message.c_str());
      return 1;
    }
    Print("grid_t" + std::to_string(threads) + "_s", SecondsBetween(start, end));
    std::fflush(stdout);
    std::string bytes = dtm::ReadWholeFile(dtm);
    if (first.empty()) {
      first = std::move(bytes);
    } else if (bytes != first) {
      same = false;
    }
  }
  Print("dtm_bytes", static_cast<long long>(first.size()));
  Print("same_dtm_every_thread_count", same ? "yes" : "NO");
  Print("peak_mib", dtm::bench::PeakMemoryMiB());
  return same ? 0 : 1;
}

bool IsFieldEnd(char c) { return c == ',' || c == '\n' || c == '\r'; }

// Formats `count` values cycling through `values` as the DTM text has them:
// two decimals, ten to a line, CR LF; `first` is the 0-based index of the
// first node, so that every tenth node of the whole grid ends a line.
char* FormatNodes(const std::vector<double>& values, long long first, long long count, long long nodeCount,
                  char* q) {
  size_t next = static_cast<size_t>(first) % values.size();
  for (long long k = first + 1; k <= first + count; ++k) {
    q = std::to_chars(q, q + 40, values[next], std::chars_format::fixed, 2).ptr;
    if (++next == values.size()) next = 0;
    if (k % 10 == 0 || k == nodeCount) {
      *q++ = '\r';
      *q++ = '\n';
    } else {
      *q++ = ',';
    }
  }
  return q;
}

int Floor(const std::string& coords, long long nodeCount, const std::string& out) {
  const Clock::time_point start = Clock::now();
  std::string text = dtm::ReadWholeFile(coords);
  const char* p = text.data();
  const char* const end = p + text.size();
  std::vector<double> elevations;
  elevations.reserve(text.size() / 32);
  double sum = 0;
  long long fields = 0;
  while (p < end) {
    while (p < end && (*p == '\n' || *p == '\r' || *p == ' ')) ++p;
    if (p >= end) break;
    double value = 0;
    auto [next, ec] = std::from_chars(p, end, value);
    if (ec != std::errc()) {
      std::fprintf(stderr, "grid_bench: %s: not a number at byte %lld\n", coords.c_str(),
                   static_cast<long long>(p - text.data()));
      return 1;
    }
    sum += value;
    if (++fields % 4 == 0) elevations.push_back(value);
    p = next;
    while (p < end && !IsFieldEnd(*p)) ++p;
    if (p < end && *p == ',') ++p;
  }
  const Clock::time_point parsed = Clock::now();
  if (elevations.empty()) {
    std::fprintf(stderr, "grid_bench: %s holds no points\n", coords.c_str());
    return 1;
  }

  // Values of the length the DTM holds: the survey's own elevations.
  std::vector<char> buffer(static_cast<size_t>(nodeCount) * 12 + 64);
  char* q = FormatNodes(elevations, 0, nodeCount, nodeCount, buffer.data());
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "grid_bench: cannot create %s: %s\n", out.c_str(), std::strerror(errno));
    return 1;
  }
  for (const char* w = buffer.data(); w < q;) {
    const ssize_t n = ::write(fd, w, static_cast<size_t>(q - w));
    if (n < 0) {
      std::fprintf(stderr, "grid_bench: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
      return 1;
    }
    w += n;
  }
  ::close(fd);
  const Clock::time_point written = Clock::now();
  Print("fields", fields);
  Print("checksum", sum);
  Print("parse_s", SecondsBetween(start, parsed));
  Print("write_s", SecondsBetween(parsed, written));
  Print("floor_s", SecondsBetween(start, written));
  Print("peak_mib", dtm::bench::PeakMemoryMiB());
  return 0;
}

int FloorAll(const std::string& coords, long long nodeCount, const std::string& out, int threads) {
  threads = dtm::ThreadsOrCores(threads);
  const Clock::time_point start = Clock::now();
  const int in = ::open(coords.c_str(), O_RDONLY);
  struct stat info {};
  if (in < 0 || ::fstat(in, &info) != 0) {
    std::fprintf(stderr, "grid_bench: cannot read %s: %s\n", coords.c_str(), std::strerror(errno));
    return 1;
  }
  const size_t size = static_cast<size_t>(info.st_size);
  // Not zeroed first: each thread's pread faults in its own pages.
  const std::unique_ptr<char[]> bytes(new char[size + 1]);
  std::vector<std::vector<double>> elevations(static_cast<size_t>(threads));
  std::vector<long long> fields(static_cast<size_t>(threads), 0);
  std::vector<double> sums(static_cast<size_t>(threads), 0);
  std::vector<int> failed(static_cast<size_t>(threads), 0);
  // Every thread reads its own bytes, then parses the points that begin in
  // its slice (the first begins after the slice's first line end, except in
  // slice 0), reading past the slice's end to finish its last point.
  dtm::RunParts(threads, [&](int t) {
    const size_t begin = dtm::PartBegin(size, threads, t), end = dtm::PartBegin(size, threads, t + 1);
    for (size_t at = begin; at < end;) {
      const ssize_t n = ::pread(in, bytes.get() + at, end - at, static_cast<off_t>(at));
      if (n <= 0) {
        failed[static_cast<size_t>(t)] = 1;
        return;
      }
      at += static_cast<size_t>(n);
    }
  });
  const Clock::time_point read = Clock::now();
  dtm::RunParts(threads, [&](int t) {
    const size_t sliceBegin = dtm::PartBegin(size, threads, t), sliceEnd = dtm::PartBegin(size, threads, t + 1);
    const char* const all = bytes.get();
    const char* p = all + sliceBegin;
    const char* const end = all + size;
    if (t > 0) {
      // A point begins in this slice only after a line end inside it.
      while (p < all + sliceEnd && p[-1] != '\n') ++p;
    }
    std::vector<double>& mine = elevations[static_cast<size_t>(t)];
    mine.reserve((sliceEnd - sliceBegin) / 32 + 1);
    long long count = 0;
    double sum = 0;
    while (p < all + sliceEnd) {
      // One point: four fields to its line's end.
      for (int field = 0; field < 4 && p < end; ++field) {
        while (p < end && *p == ' ') ++p;
        double value = 0;
        auto [next, ec] = std::from_chars(p, end, value);
        if (ec != std::errc()) {
          failed[static_cast<size_t>(t)] = 1;
          return;
        }
        sum += value;
        ++count;
        if (field == 3) mine.push_back(value);
        p = next;
        while (p < end && !IsFieldEnd(*p)) ++p;
        if (p < end && *p == ',') ++p;
      }
      while (p < end && (*p == '\n' || *p == '\r' || *p == ' ')) ++p;
    }
    fields[static_cast<size_t>(t)] = count;
    sums[static_cast<size_t>(t)] = sum;
  });
  ::close(in);
  const Clock::time_point parsed = Clock::now();
  long long allFields = 0;
  double sum = 0;
  for (int t = 0; t < threads; ++t) {
    if (failed[static_cast<size_t>(t)]) {
      std::fprintf(stderr, "grid_bench: %s: a slice could not be read or parsed\n", coords.c_str());
      return 1;
    }
    if (elevations[static_cast<size_t>(t)].empty()) elevations[static_cast<size_t>(t)].push_back(0);
    allFields += fields[static_cast<size_t>(t)];
    sum += sums[static_cast<size_t>(t)];
  }

  std::vector<std::vector<char>> buffers(static_cast<size_t>(threads));
  std::vector<iovec> pieces(static_cast<size_t>(threads));
  dtm::RunParts(threads, [&](int t) {
    const long long first = static_cast<long long>(dtm::PartBegin(static_cast<size_t>(nodeCount), threads, t));
    const long long last = static_cast<long long>(dtm::PartBegin(static_cast<size_t>(nodeCount), threads, t + 1));
    std::vector<char>& buffer = buffers[static_cast<size_t>(t)];
    buffer.resize(static_cast<size_t>(last - first) * 12 + 64);
    char* q = FormatNodes(elevations[static_cast<size_t>(t)], first, last - first, nodeCount, buffer.data());
    pieces[static_cast<size_t>(t)] = iovec{buffer.data(), static_cast<size_t>(q - buffer.data())};
  });
  const Clock::time_point formatted = Clock::now();
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "grid_bench: cannot create %s: %s\n", out.c_str(), std::strerror(errno));
    return 1;
  }
  // One writev for the lot; a short write goes on from where it stopped.
  size_t piece = 0;
  while (piece < pieces.size()) {
    const ssize_t n = ::writev(fd, pieces.data() + piece, static_cast<int>(std::min<size_t>(pieces.size() - piece, IOV_MAX)));
    if (n < 0) {
      std::fprintf(stderr, "grid_bench: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
      return 1;
    }
    size_t left = static_cast<size_t>(n);
    while (piece < pieces.size() && left >= pieces[piece].iov_len) left -= pieces[piece++].iov_len;
    if (piece < pieces.size()) {
      pieces[piece].iov_base = static_cast<char*>(pieces[piece].iov_base) + left;
      pieces[piece].iov_len -= left;
    }
  }
  ::close(fd);
  const Clock::time_point written = Clock::now();
  Print("threads", static_cast<long long>(threads));
  Print("fields", allFields);
  Print("checksum", sum);
  Print("read_s", SecondsBetween(start, read));
  Print("parse_s", SecondsBetween(start, parsed));
  Print("write_s", SecondsBetween(parsed, written));
  Print("format_s", SecondsBetween(parsed, formatted));
  Print("floor_s", SecondsBetween(start, written));
  Print("peak_mib", dtm::bench::PeakMemoryMiB());
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: grid_bench grid DB DTM THREADS [THREADS ...]\n"
               "       grid_bench floor COORDS NODECOUNT OUT\n"
               "       grid_bench floor-all COORDS NODECOUNT OUT [THREADS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  if (mode == "grid" && argc >= 5) {
    std::vector<int> threads;
    for (int i = 4; i < argc; ++i) threads.push_back(std::atoi(argv[i]));
    return Grid(argv[2], argv[3], threads);
  }
  if (mode == "floor" && argc == 5) return Floor(argv[2], std::atoll(argv[3]), argv[4]);
  if (mode == "floor-all" && (argc == 5 || argc == 6))
    return FloorAll(argv[2], std::atoll(argv[3]), argv[4], argc == 6 ? std::atoi(argv[5]) : 0);
  return Usage();
}
