#pragma once
// How much memory a build or a grid run may hold, and what a point costs in
// each, so that a survey larger than memory is built and gridded in parts
// (bands of cells) one after the other instead of all at once.
#include <cstdint>
#include <utility>  // PointRecord.h uses std::swap without it

#include "database/PointRecord.h"

namespace dtm {

// The bytes a point costs an in-memory build at its peak: its record, the
// second buffer of the sort by cell, and the room the reading takes.
inline constexpr uint64_t kBuildBytesPerPoint = 80;
// The bytes a point of a band costs while the band is ordered: its record
// and the sort's second buffer, each as the memory holds it.
inline constexpr uint64_t kSortBytesPerPoint = 2 * sizeof(PointRecord);
// The bytes a point of an open database costs a grid run: its record, its
// share of the cell index and of the squares the sweep keeps.
inline constexpr uint64_t kGridBytesPerPoint = 60;

// The records a band of a grid run may hold within `budget` bytes: what the
// run keeps whatever its band (the values of the stretches computed ahead
// of the writer, the threads' own room) is set aside first, so the whole
// run stays within the budget. At least 1.
inline uint64_t BandRecords(uint64_t budget) {
  const uint64_t kept = budget / 3 < (uint64_t{64} << 20) ? budget / 3 : uint64_t{64} << 20;
  const uint64_t records = (budget - kept) / kGridBytesPerPoint;
  return records > 0 ? records : 1;
}

// The budget when none is given: a quarter of the machine's memory (or of
// the memory this process's control group may use, when that is less), at
// most 4 GiB.
uint64_t DefaultMemoryBudget();

// The largest survey an in-memory build of `budget` bytes holds, and the
// largest database an in-memory grid run of `budget` bytes opens.
inline bool BuildFitsInMemory(uint64_t points, uint64_t budget) { return points <= budget / kBuildBytesPerPoint; }
inline bool GridFitsInMemory(uint64_t points, uint64_t budget) { return points <= budget / kGridBytesPerPoint; }

}  // namespace dtm
