/*
 * Cuts the asked ranges into pieces, lets the workers hash them in whatever order they come free,
 * then folds the piece digests of each range in file order. The result therefore does not depend
 * on the number of threads. Workers share a counter that hands out pieces and a stop flag that
 * ends the run after a failure or a cancel; each result slot is written by the one worker that
 * drew its piece.
 */
#include "database/RecordDigest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/Cores.h"
#include "database/PointRecord.h"
#include "base/Failure.h"
#include "base/Parallel.h"

namespace dtm {

std::vector<RangeDigest> DigestRecordRanges(const RecordFile& file, std::span<const RecordRange> ranges, int threads,
                                            const RecordProgress& progress) {
  const uint64_t records = file.SizeBytes() / kRecordSize;
  struct Piece {
    size_t range;
    uint64_t first, count;
  };
  std::vector<Piece> pieces;
  std::vector<size_t> firstPiece(ranges.size() + 1);
  uint64_t total = 0;
  for (size_t r = 0; r < ranges.size(); ++r) {
    const RecordRange& range = ranges[r];
    // Tested in this order so that no unsigned subtraction wraps. The 2 stands for the header
    // records: in a file of 10 records, first 5 and count 3 leave exactly 2 and pass, while count
    // 4 leaves 1 and fails.
    if (range.first > records || range.count > records - range.first || records - range.first - range.count < 2)
      throw Failure("records " + std::to_string(range.first + 3) + " to " + std::to_string(range.first + range.count + 2) +
                    " are not all in " + file.Path());
    firstPiece[r] = pieces.size();
    // A range of 150000 records becomes pieces of 65536, 65536 and 18928; an empty range gets
    // none.
    for (uint64_t at = 0; at < range.count; at += kDigestPieceRecords)
      pieces.push_back({r, range.first + at, std::min(kDigestPieceRecords, range.count - at)});
    total += range.count;
  }
  firstPiece[ranges.size()] = pieces.size();

  struct Hashed {
    Sha256::Digest digest{};
    double lowest = INFINITY, highest = -INFINITY;
  };
  std::vector<Hashed> hashed(pieces.size());
  const unsigned cores = static_cast<unsigned>(ThreadBudget());
  const int workers = static_cast<int>(
      std::clamp<size_t>(pieces.size(), 1, threads > 0 ? static_cast<size_t>(threads) : size_t{cores}));
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> done{0};
  std::atomic<int> running{workers};
  std::atomic<bool> stop{false};
  // The progress is told from the calling thread alone: while it hashes,
  // after each of its pieces, and once out of pieces, while the others
  // finish theirs.
  auto tell = [&] {
    if (progress && !progress(done.load(), total)) throw Cancelled();
  };
  RunParts(workers, [&](int t) {
    // Each part counts itself out once, however it ends.
    struct Leave {
      std::atomic<int>& running;
      bool left = false;
      void Now() {
        if (!left) running.fetch_sub(1);
        left = true;
      }
      ~Leave() { Now(); }
    } leave{running};
    // The guard stands outside this try, so a failing part sets stop before it counts itself out.
    // When the calling thread sees no part running, it also sees the failure and does not report
    // the work as complete.
    try {
      std::vector<unsigned char> bytes(static_cast<size_t>(std::min(kDigestPieceRecords, total)) * kRecordSize);
      Sha256 hash;
      for (size_t k; !stop.load() && (k = next.fetch_add(1)) < pieces.size();) {
        const Piece& p = pieces[k];
        const size_t size = static_cast<size_t>(p.count) * kRecordSize;
        file.ReadBytes((p.first + 2) * kRecordSize, bytes.data(), size);
        hash.Update(bytes.data(), size);
        Hashed& h = hashed[k];
        h.digest = hash.Final();
        for (size_t i = 0; i < size; i += kRecordSize) {
          const double z = detail::GetLE<double>(bytes.data() + i + 20);
          // With the running value as first argument, a NaN elevation is passed over.
          h.lowest = std::min(h.lowest, z);
          h.highest = std::max(h.highest, z);
        }
        done.fetch_add(p.count);
        if (t == 0) tell();
      }
      // The calling thread has to leave the count before it waits, or it would wait for itself.
      leave.Now();
      if (t == 0) {
        while (running.load() > 0 && !stop.load()) {
          tell();
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!stop.load()) tell();
      }
    } catch (...) {
      stop = true;
      throw;
    }
  });

  std::vector<RangeDigest> out(ranges.size());
  for (size_t r = 0; r < ranges.size(); ++r) {
    Sha256 whole;
    for (size_t k = firstPiece[r]; k < firstPiece[r + 1]; ++k) {
      whole.Update(hashed[k].digest.data(), hashed[k].digest.size());
      out[r].lowest = std::min(out[r].lowest, hashed[k].lowest);
      out[r].highest = std::max(out[r].highest, hashed[k].highest);
    }
    out[r].digest = whole.Final();
  }
  return out;
}

}  // namespace dtm
