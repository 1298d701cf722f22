#include "database/DatabaseOpening.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <new>

#include "database/CellOrder.h"
#include "database/PointDatabase.h"
#include "database/RecordBlock.h"
#include "database/RecordFile.h"
#include "base/ProgressGate.h"
#include "base/ErrnoFailure.h"
#include "base/Guarded.h"
#include "base/Numbers.h"
#include "base/Parallel.h"

namespace dtm {

std::optional<std::string> HeaderProblem(const DatabaseHeader& h, uint64_t fileSize) {
  uint64_t needed = (static_cast<uint64_t>(h.PointCount) + 2) * kRecordSize;
  if (fileSize < needed) {
    return "its header announces " + std::to_string(h.PointCount) + " points, but the file holds only " +
           std::to_string(fileSize / kRecordSize < 2 ? 0 : fileSize / kRecordSize - 2);
  }
  if (h.Nr < 2 || h.Nc < 2)
    return "its grid has " + std::to_string(h.Nr) + " rows and " + std::to_string(h.Nc) +
           " columns; a grid needs at least 2 of each";
  if (static_cast<int64_t>(h.Nr) * h.Nc > INT32_MAX)
    return "its grid of " + std::to_string(h.Nr) + " rows and " + std::to_string(h.Nc) +
           " columns has more nodes than 2147483647";
  for (double v : {h.Xmin, h.Xmax, h.Ymin, h.Ymax, h.Zmin, h.Zmax})
    if (!std::isfinite(v)) return "its header holds a value that is not a finite number";
  if (!(h.Xmax > h.Xmin) || !(h.Ymax > h.Ymin))
    return "its grid edges are not in order (Xmin" + ShownFigure(h.Xmin) + ", Xmax" + ShownFigure(h.Xmax) +
           ", Ymin" + ShownFigure(h.Ymin) + ", Ymax" + ShownFigure(h.Ymax) + ")";
  if (!std::isfinite((h.Xmax - h.Xmin) / (h.Nc - 1)) || !std::isfinite((h.Ymax - h.Ymin) / (h.Nr - 1)))
    return "its grid spacing is not a finite number";
  return std::nullopt;
}

namespace {

// What a body must agree with: every record's cell lies in the grid and is
// the cell of its own easting and northing, and the header's elevations are
// the lowest and the highest of the points, as a build writes them. A record
// that disagrees would silently drop out of the gathering or move a point,
// and a wrong elevation range would be written for every empty node.
void CheckBody(const DatabaseHeader& h, int32_t cellCount, std::span<const PointRecord> body,
               const std::string& path) {
  auto damaged = [&](const std::string& what) {
    throw Failure("the database " + path + " is damaged: " + what);
  };
  const CellGrid grid{h.Xmin, h.Ymax, (h.Xmax - h.Xmin) / (h.Nc - 1), (h.Ymax - h.Ymin) / (h.Nr - 1),
                      h.Nr, h.Nc, cellCount};
  // Each part notes its first record outside the grid, its first whose cell
  // disagrees with its coordinates and how many do, and its elevations.
  struct Finding {
    size_t outside = SIZE_MAX, foreign = SIZE_MAX;
    int64_t foreignCount = 0;
    int32_t foreignCell = 0;
    size_t notFinite = SIZE_MAX;
    double lowest = INFINITY, highest = -INFINITY;
  };
  const int parts = ThreadsFor(body.size(), size_t{1} << 16);
  std::vector<Finding> found(static_cast<size_t>(parts));
  RunParts(parts, [&](int t) {
    // Noted apart from the other parts' findings (they share cache lines).
    Finding f;
    const size_t end = PartBegin(body.size(), parts, t + 1);
    for (size_t i = PartBegin(body.size(), parts, t); i < end; ++i) {
      const PointRecord& r = body[i];
      if (!std::isfinite(r.X) || !std::isfinite(r.Y) || !std::isfinite(r.Z)) {
        f.notFinite = std::min(f.notFinite, i);
        continue;
      }
      f.lowest = std::min(f.lowest, r.Z);
      f.highest = std::max(f.highest, r.Z);
      if (r.Cell < 1 || r.Cell > cellCount) {
        f.outside = std::min(f.outside, i);
        continue;
      }
      int32_t own = 0;
      try {
        own = CellOfPoint(grid, r.X, r.Y);
      } catch (const Failure&) {
        own = 0;  // so far from the grid that no cell number reaches it
      }
      if (own != r.Cell) {
        if (f.foreignCount++ == 0) {
          f.foreign = i;
          f.foreignCell = own;
        }
      }
    }
    found[static_cast<size_t>(t)] = f;
  });
  Finding all;
  for (const Finding& f : found) {
    all.notFinite = std::min(all.notFinite, f.notFinite);
    all.outside = std::min(all.outside, f.outside);
    if (f.foreign < all.foreign) {
      all.foreign = f.foreign;
      all.foreignCell = f.foreignCell;
    }
    all.foreignCount += f.foreignCount;
    all.lowest = std::min(all.lowest, f.lowest);
    all.highest = std::max(all.highest, f.highest);
  }
  auto record = [](size_t i) { return "record " + std::to_string(i + 3); };
  if (all.notFinite != SIZE_MAX) damaged(record(all.notFinite) + " holds a coordinate that is not a finite number");
  if (all.outside != SIZE_MAX) {
    damaged(record(all.outside) + " holds the cell number " + std::to_string(body[all.outside].Cell) +
            ", outside the grid's cells 1 to " + std::to_string(cellCount));
  }
  if (all.foreignCount > 0) {
    const PointRecord& r = body[all.foreign];
    std::string where = all.foreignCell == 0 ? "lie outside the grid"
                                             : "lie in cell " + std::to_string(all.foreignCell);
    damaged(std::to_string(all.foreignCount) + (all.foreignCount == 1 ? " record holds" : " records hold") +
            " a cell number that disagrees with its coordinates; the first is " + record(all.foreign) +
            " (point " + std::to_string(r.Id) + "), in cell " + std::to_string(r.Cell) +
            " though its easting and northing " + where);
  }
  if (all.lowest != h.Zmin || all.highest != h.Zmax) {
    damaged("its header gives the elevations " + ShownNumber(h.Zmin) + " to " + ShownNumber(h.Zmax) +
            ", but its points lie from " + ShownNumber(all.lowest) + " to " + ShownNumber(all.highest));
  }
}

// The body, records 3 on, read and decoded in parts side by side straight
// into their place; the calling thread reports for all of them and may
// stop the reading.
RecordBlock ReadBody(const RecordFile& file, int32_t count, ProgressGate& progress) {
  const size_t n = static_cast<size_t>(count);
  RecordBlock body(n);
  const int parts = ThreadsFor(n, size_t{1} << 16);
  std::atomic<size_t> done{0};
  std::atomic<bool> stop{false};
  RunParts(parts, [&](int t) {
    try {
      constexpr size_t kChunk = size_t{1} << 14;  // records per read
      MappedBytes room(std::min(kChunk, n) * kRecordSize);
      auto* bytes = reinterpret_cast<unsigned char*>(room.data());
      const size_t end = PartBegin(n, parts, t + 1);
      for (size_t i = PartBegin(n, parts, t); i < end && !stop.load(std::memory_order_relaxed);) {
        const size_t m = std::min(kChunk, end - i);
        file.ReadBytes((i + 2) * kRecordSize, bytes, m * kRecordSize);
        for (size_t k = 0; k < m; ++k) body[i + k] = DecodeRecord(bytes + k * kRecordSize);
        i += m;
        done.fetch_add(m, std::memory_order_relaxed);
        if (t == 0) progress.Step(done.load(std::memory_order_relaxed));
      }
    } catch (...) {
      stop = true;
      throw;
    }
  });
  return body;
}

// The explanation that follows " Data base is empty": which file, and why
// it is taken for no database.
std::string NotADatabase(const std::string& path, uint64_t size, const PointRecord* first) {
  if (size == 0) return "the file " + path + " is empty; it holds no point database";
  if (!first)
    return "the file " + path + " is not a point database: it is " + std::to_string(size) +
           (size == 1 ? " byte" : " bytes") + " long, shorter than the header of one";
  return "the file " + path + " is not a point database, or one without points: its first record counts " +
         std::to_string(first->Id) + " points";
}

}  // namespace

std::shared_ptr<PointDatabase> OpenPointDatabase(const DatabaseOpenRequest& request, dtmgrid::Progress& reports) {
  const std::string& path = request.path;
  try {
    // The file is read and checked whole before the caller lets go of a
    // database it holds, so a failed opening leaves that one as it was.
    // Opening only reads: a database the user may read but not write, or
    // one on a read-only disk, opens as well. A pipe or a device is no
    // database, and opening a pipe would wait for a writer.
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) ThrowErrno("cannot open", path, errno);
    if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
      throw Failure("the database " + path +
                    " is not a regular file (a pipe, a socket or a device); a point database is a file");
    RecordFile file = RecordFile::Open(path, exists || !request.createMissing ? RecordFile::Mode::ReadOnly
                                                                             : RecordFile::Mode::OpenOrCreate);
    PointRecord first, second;
    bool hasFirst = file.ReadRecord(1, first);
    if (!hasFirst || first.Id <= 0) throw NoPointDatabase(NotADatabase(path, file.SizeBytes(), hasFirst ? &first : nullptr));
    if (!file.ReadRecord(2, second)) second = PointRecord{};
    DatabaseHeader header = DatabaseHeader::FromRecords(first, second);
    if (const std::optional<std::string> problem = HeaderProblem(header, file.SizeBytes()))
      throw Failure("the database " + path + " is damaged: " + *problem);
    // Refused here when the counts would not fit the figures.
    static_cast<void>(CheckedMul32(header.Nc, header.Nr, "the number of nodes"));
    int32_t cellCount = CheckedMul32(header.Nc - 1, header.Nr - 1, "the number of cells");
    ProgressGate progress(reports, "Reading the database", static_cast<uint64_t>(header.PointCount));
    RecordBlock body = ReadBody(file, header.PointCount, progress);
    progress.Finish();
    CheckBody(header, cellCount, body.Span(), path);
    if (request.beforeSetUp) request.beforeSetUp();
    return std::make_shared<PointDatabase>(std::move(file), header, std::move(body));
  } catch (const std::bad_alloc&) {
    throw Failure("not enough memory to open the database " + path);
  }
}

}  // namespace dtm
