#pragma once
// The digest of a stretch of a database's records as its file holds them:
// what a band of a cluster run notes of the records it read, and what the
// merge of the bands takes again of the database as it is then, to prove
// that each band was computed from that very database.
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "database/RecordFile.h"
#include "base/Sha256.h"

namespace dtm {

// Records first .. first + count - 1 of the body (0: the first record after
// the two header records).
struct RecordRange {
  uint64_t first = 0, count = 0;
  bool operator==(const RecordRange&) const = default;
};

// The records are hashed in pieces of this many, side by side.
inline constexpr uint64_t kDigestPieceRecords = uint64_t{1} << 16;

struct RangeDigest {
  // SHA-256 of the SHA-256 of each piece of kDigestPieceRecords records of
  // the range (the last piece shorter), in order: of nothing for no record.
  Sha256::Digest digest{};
  // The lowest and highest elevation of its records (infinite for none).
  double lowest = INFINITY, highest = -INFINITY;
};

// The digest of each of `ranges`, read from `file` on up to `threads`
// threads (0: every core), the pieces of all the ranges shared among them.
// `progress` hears the records hashed so far of all of them, from the
// calling thread; false stops with Cancelled. Throws Failure for a range
// that does not lie within the file, or a read that fails.
using RecordProgress = std::function<bool(uint64_t done, uint64_t total)>;
std::vector<RangeDigest> DigestRecordRanges(const RecordFile& file, std::span<const RecordRange> ranges, int threads = 0,
                                            const RecordProgress& progress = {});

}  // namespace dtm
