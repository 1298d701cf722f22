#include "database/EncodedBlocks.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "database/RecordBlock.h"
#include "base/Parallel.h"

namespace dtm {

void WriteEncoded(std::span<const PointRecord> records, const EncodedSink& write, int threads,
                  size_t blockRecords) {
  const size_t n = records.size();
  if (n == 0) return;
  blockRecords = std::max<size_t>(1, blockRecords);
  const size_t blocks = (n + blockRecords - 1) / blockRecords;
  const size_t blockBytes = blockRecords * kRecordSize;
  auto recordsIn = [&](size_t k) { return std::min(blockRecords, n - k * blockRecords); };
  auto encode = [&](size_t k, unsigned char* out) {
    const size_t first = k * blockRecords;
    const size_t count = recordsIn(k);
    for (size_t i = 0; i < count; ++i) EncodeRecord(records[first + i], out + i * kRecordSize);
  };
  auto recordsDone = [&](size_t k) { return std::min(n, (k + 1) * blockRecords); };

  // The writing into the file is what sets the pace, one block at a time;
  // a few threads encode faster than it writes. More of them only spread
  // the blocks over memory before they are written, out of the caches.
  constexpr int kMostThreads = 4;
  const int wanted = threads > 0 ? threads : std::min(kMostThreads, ThreadsFor(n, blockRecords));
  const size_t helpers = std::min<size_t>(static_cast<size_t>(std::max(1, wanted) - 1), blocks - 1);
  if (helpers == 0) {
    MappedBytes bytes(std::min(n, blockRecords) * kRecordSize);
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    for (size_t k = 0; k < blocks; ++k) {
      encode(k, out);
      write(out, recordsIn(k) * kRecordSize, recordsDone(k));
    }
    return;
  }

  // Block k is encoded into slot k % slots. A helper takes the next block
  // only when its slot has been written, so the memory stays a few blocks
  // a thread; the writer encodes a block itself when no helper has taken
  // it yet, so the writing never waits on a helper that never came.
  const size_t slots = 2 * (helpers + 1);
  MappedBytes room(slots * blockBytes);
  auto slot = [&](size_t k) { return reinterpret_cast<unsigned char*>(room.data()) + (k % slots) * blockBytes; };
  std::vector<size_t> ready(slots, SIZE_MAX);  // the block a slot holds, encoded
  std::mutex mutex;
  std::condition_variable changed;
  size_t claimed = 0;  // blocks taken for encoding
  size_t written = 0;  // blocks written
  bool stop = false;

  auto help = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stop || claimed >= blocks || claimed < written + slots; });
      if (stop || claimed >= blocks) return;
      const size_t k = claimed++;
      lock.unlock();
      encode(k, slot(k));
      lock.lock();
      ready[k % slots] = k;
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  try {
    for (size_t h = 0; h < helpers; ++h) pool.emplace_back(help);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the writer encodes what they leave.
  }
  auto finish = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    changed.notify_all();
    for (std::thread& t : pool) t.join();
  };
  try {
    for (size_t k = 0; k < blocks; ++k) {
      std::unique_lock<std::mutex> lock(mutex);
      if (claimed == k) {
        ++claimed;
        lock.unlock();
        encode(k, slot(k));
        lock.lock();
        ready[k % slots] = k;
      }
      changed.wait(lock, [&] { return ready[k % slots] == k; });
      lock.unlock();
      write(slot(k), recordsIn(k) * kRecordSize, recordsDone(k));
      lock.lock();
      ready[k % slots] = SIZE_MAX;
      written = k + 1;
      lock.unlock();
      changed.notify_all();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

}  // namespace dtm
