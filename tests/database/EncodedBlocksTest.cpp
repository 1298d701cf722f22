// Records encoded on several threads and written in order: the same bytes
// in the same writes as from one thread, and a write that fails stops it.
#include "database/EncodedBlocks.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "database/RecordBlock.h"

namespace dtm {
namespace {

// The fixed seed gives the same records on every run. Dividing by 7 and 3 yields doubles with long
// fractions, so a byte lost in encoding shows up.
std::vector<PointRecord> RandomRecords(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<PointRecord> records(count);
  for (PointRecord& r : records) {
    r = {static_cast<int32_t>(rng()), rng() / 7.0, -(rng() / 3.0), rng() * 1e-9, static_cast<int32_t>(rng()),
         static_cast<int32_t>(rng() % 2)};
  }
  return records;
}

// What the sink saw: every write's bytes and the records done with it, and
// the thread it ran on.
struct Writes {
  std::vector<std::string> blocks;
  std::vector<size_t> done;
  bool allOnCaller = true;
};

// The sink fills plain vectors without a lock, which is sound only while its calls come one at a
// time; the thread check covers this.
Writes Collect(std::span<const PointRecord> records, int threads, size_t block) {
  Writes w;
  const std::thread::id caller = std::this_thread::get_id();
  WriteEncoded(
      records,
      [&](const unsigned char* bytes, size_t size, size_t done) {
        // The bytes are copied during the call, so the checks do not depend on the buffer
        // outliving it.
        w.blocks.emplace_back(reinterpret_cast<const char*>(bytes), size);
        w.done.push_back(done);
        // Once false it stays false, so a single write on another thread is enough to fail the
        // test.
        w.allOnCaller = w.allOnCaller && std::this_thread::get_id() == caller;
      },
      threads, block);
  return w;
}

// The expected bytes come from encoding record by record in a plain loop. Each pairing of block
// size and thread count must join up to exactly these, whatever way the work was divided.
TEST(WriteEncoded, GivesTheBlocksOfOneThreadInOrderOnTheCallingThread) {
  const std::vector<PointRecord> records = RandomRecords(10007, 12);
  std::string expected;
  for (const PointRecord& r : records) {
    unsigned char bytes[kRecordSize];
    EncodeRecord(r, bytes);
    expected.append(reinterpret_cast<const char*>(bytes), kRecordSize);
  }
  for (size_t block : {size_t{1}, size_t{7}, size_t{1000}, size_t{10007}, size_t{65536}}) {
    for (int threads : {1, 2, 3, 8, 0}) {
      SCOPED_TRACE("block " + std::to_string(block) + ", threads " + std::to_string(threads));
      const Writes w = Collect(records, threads, block);
      EXPECT_TRUE(w.allOnCaller);
      // Rounded up, as the last block may be short: 10007 records in blocks of 1000 make 11
      // writes, the last with 7 records and a done count of 10007. A block of 65536 takes them all
      // in one write.
      ASSERT_EQ(w.blocks.size(), (records.size() + block - 1) / block);
      std::string joined;
      for (size_t k = 0; k < w.blocks.size(); ++k) {
        EXPECT_EQ(w.blocks[k].size(), std::min(block, records.size() - k * block) * kRecordSize) << "write " << k;
        EXPECT_EQ(w.done[k], std::min(records.size(), (k + 1) * block)) << "write " << k;
        joined += w.blocks[k];
      }
      // Compared as a bool, so that a mismatch does not print hundreds of kilobytes.
      EXPECT_TRUE(joined == expected);
    }
  }
  // No records means no write at all, not one empty write.
  EXPECT_TRUE(Collect({}, 4, 10).blocks.empty());
}

// 5000 records in blocks of 10 make 500 writes, so the failing ones are the first, the second, one
// on the way and the very last.
TEST(WriteEncoded, AWriteThatFailsEndsTheWritingAndIsThrownAgain) {
  const std::vector<PointRecord> records = RandomRecords(5000, 3);
  for (int threads : {1, 2, 6}) {
    for (size_t failing : {size_t{0}, size_t{1}, size_t{37}, size_t{499}}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", failing write " + std::to_string(failing));
      size_t writes = 0;
      try {
        WriteEncoded(
            records,
            [&](const unsigned char*, size_t, size_t) {
              // The count goes up before the throw, so the failing write is included and the total
              // must end at failing + 1.
              if (writes++ == failing) throw std::runtime_error("disk full");
            },
            threads, 10);
        ADD_FAILURE() << "no failure";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk full");
      }
      // Nothing is written after the failing block.
      EXPECT_EQ(writes, failing + 1);
    }
  }
}

// A block's memory is its own: shrunk, moved or turned into a vector, it
// keeps the records it holds, across the pages it gives back.
TEST(RecordBlock, KeepsItsRecordsWhenShrunkMovedOrTurnedIntoAVector) {
  const std::vector<PointRecord> records = RandomRecords(3000, 9);
  // From giving back everything (0) to giving back nothing (3000).
  for (size_t keep : {size_t{0}, size_t{1}, size_t{113}, size_t{114}, size_t{1000}, size_t{2999}, size_t{3000}}) {
    SCOPED_TRACE("keeping " + std::to_string(keep));
    RecordBlock block(records.size());
    std::copy(records.begin(), records.end(), block.data());
    block.Shrink(keep);
    ASSERT_EQ(block.size(), keep);
    RecordBlock moved(std::move(block));
    // The block moved from must report itself empty, not keep its old size.
    EXPECT_EQ(block.size(), 0u);
    std::vector<PointRecord> out = std::move(moved).ToVector();
    // With both ends given, std::equal compares the lengths as well, so a vector that is too long
    // or too short fails here.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), records.begin(), records.begin() + static_cast<std::ptrdiff_t>(keep)));
    EXPECT_EQ(out.size(), keep);

    // The same again for a block made from a vector, this time through move assignment to an empty
    // block. It gets a copy, as the original records are still needed for comparison.
    RecordBlock taken{std::vector<PointRecord>(records)};
    taken.Shrink(keep);
    RecordBlock assigned;
    assigned = std::move(taken);
    EXPECT_EQ(std::move(assigned).ToVector(),
              std::vector<PointRecord>(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(keep)));
  }
}

}  // namespace
}  // namespace dtm
