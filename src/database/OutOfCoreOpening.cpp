#include "database/OutOfCoreOpening.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "database/CellOrder.h"
#include "database/DatabaseOpening.h"
#include "base/ProgressGate.h"
#include "base/Failure.h"
#include "base/Parallel.h"
#include "base/SafeFile.h"

namespace dtm {

namespace {

// What the opening in memory accepts of a header.
bool HeaderOpens(const DatabaseHeader& h, uint64_t fileSize) { return h.PointCount > 0 && !HeaderProblem(h, fileSize); }

// What the opening in memory accepts of a body (CheckBody there): finite
// coordinates, every cell in the grid and the cell of its own easting and
// northing, the header's elevations the lowest and highest of the points;
// and what a run in bands needs beside: cells that never go down.
bool BodyOpensInBands(const RecordFile& file, const DatabaseHeader& h, int32_t cellCount, ProgressGate& progress) {
  const size_t n = static_cast<size_t>(h.PointCount);
  const CellGrid grid{h.Xmin, h.Ymax, (h.Xmax - h.Xmin) / (h.Nc - 1), (h.Ymax - h.Ymin) / (h.Nr - 1),
                      h.Nr, h.Nc, cellCount};
  struct Finding {
    bool good = true;
    double lowest = INFINITY, highest = -INFINITY;
  };
  const int parts = ThreadsFor(n, size_t{1} << 16);
  std::vector<Finding> found(static_cast<size_t>(parts));
  std::atomic<size_t> done{0};
  std::atomic<bool> stop{false};
  RunParts(parts, [&](int t) {
    // Noted apart from the other parts' findings (they share cache lines).
    Finding f;
    try {
      constexpr size_t kChunk = size_t{1} << 14;
      MappedBytes room(std::min(kChunk, n) * kRecordSize);
      auto* bytes = reinterpret_cast<unsigned char*>(room.data());
      const size_t begin = PartBegin(n, parts, t), end = PartBegin(n, parts, t + 1);
      // The part's first record follows the one before it in cell order.
      int32_t before = 0;
      if (begin > 0) {
        unsigned char cell[4];
        file.ReadBytes((begin + 2) * kRecordSize - 8, cell, sizeof cell);
        before = detail::GetLE<int32_t>(cell);
      }
      for (size_t i = begin; i < end && f.good && !stop.load(std::memory_order_relaxed);) {
        const size_t m = std::min(kChunk, end - i);
        file.ReadBytes((i + 2) * kRecordSize, bytes, m * kRecordSize);
        for (size_t k = 0; k < m && f.good; ++k) {
          const PointRecord r = DecodeRecord(bytes + k * kRecordSize);
          if (!std::isfinite(r.X) || !std::isfinite(r.Y) || !std::isfinite(r.Z) || r.Cell < 1 || r.Cell > cellCount ||
              r.Cell < before) {
            f.good = false;
            break;
          }
          before = r.Cell;
          f.lowest = std::min(f.lowest, r.Z);
          f.highest = std::max(f.highest, r.Z);
          try {
            f.good = CellOfPoint(grid, r.X, r.Y) == r.Cell;
          } catch (const Failure&) {
            f.good = false;
          }
        }
        i += m;
        done.fetch_add(m, std::memory_order_relaxed);
        if (t == 0) progress.Step(done.load(std::memory_order_relaxed));
      }
      if (!f.good) stop = true;
    } catch (...) {
      stop = true;
      throw;
    }
    found[static_cast<size_t>(t)] = f;
  });
  double lowest = INFINITY, highest = -INFINITY;
  for (const Finding& f : found) {
    if (!f.good) return false;
    lowest = std::min(lowest, f.lowest);
    highest = std::max(highest, f.highest);
  }
  return lowest == h.Zmin && highest == h.Zmax;
}

}  // namespace

namespace {

// The file at `path` with a header the opening in memory accepts.
std::optional<DatabaseOnDisk> OpenHeader(const std::string& path) {
  if (path.empty()) return std::nullopt;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  DatabaseOnDisk db;
  try {
    db.file = RecordFile::Open(path, RecordFile::Mode::ReadOnly);
    PointRecord first, second;
    if (!db.file.ReadRecord(1, first) || !db.file.ReadRecord(2, second)) return std::nullopt;
    db.header = DatabaseHeader::FromRecords(first, second);
    if (!HeaderOpens(db.header, db.file.SizeBytes())) return std::nullopt;
  } catch (const Cancelled&) {
    throw;
  } catch (const Failure&) {
    return std::nullopt;
  }
  return db;
}

}  // namespace

std::optional<DatabaseOnDisk> OpenDatabaseOnDisk(const std::string& path, dtmgrid::Progress& reports) {
  std::optional<DatabaseOnDisk> db = OpenHeader(path);
  if (!db) return std::nullopt;
  const DatabaseHeader& h = db->header;
  const int32_t cellCount = (h.Nr - 1) * (h.Nc - 1);
  {
    ProgressGate progress(reports, "Reading the database", static_cast<uint64_t>(h.PointCount));
    try {
      if (!BodyOpensInBands(db->file, h, cellCount, progress)) return std::nullopt;
    } catch (const Cancelled&) {
      throw;
    } catch (const Failure&) {
      return std::nullopt;  // a read that fails: the opening in memory says so
    }
    progress.Finish();
  }
  return db;
}

std::optional<DatabaseOnDisk> OpenDatabaseHeaderOnly(const std::string& path) { return OpenHeader(path); }

bool IsPointDatabaseFile(const std::string& path) {
  unsigned char bytes[2 * kRecordSize];
  uint64_t size = 0;
  if (ReadFileHead(path, bytes, sizeof bytes, &size) != static_cast<long>(sizeof bytes)) return false;
  const DatabaseHeader h = DatabaseHeader::FromRecords(DecodeRecord(bytes), DecodeRecord(bytes + kRecordSize));
  return HeaderOpens(h, size);
}

}  // namespace dtm
