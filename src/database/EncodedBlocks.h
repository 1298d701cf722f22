#pragma once
// Writing many records as file bytes: the records are encoded block by
// block on several threads while the calling thread writes the blocks that
// are ready, in order. The file gets the same bytes, in the same writes, as
// from one thread; only the encoding is shared out, and it goes on while
// the calling thread writes.
#include <cstddef>
#include <functional>
#include <span>

#include "database/PointRecord.h"

namespace dtm {

// Takes the bytes of one block, and the records written with it so far;
// runs on the calling thread, one block after the other.
using EncodedSink = std::function<void(const unsigned char* bytes, size_t size, size_t recordsDone)>;

inline constexpr size_t kEncodedBlockRecords = size_t{1} << 15;

// Hands the encoded `records` to `write` in blocks of `blockRecords`
// records (the last one shorter). `threads` 0 means as many as the records
// are worth; 1 encodes on the calling thread alone. Whatever `write` throws
// ends the writing, and is thrown again here once the other threads stop.
void WriteEncoded(std::span<const PointRecord> records, const EncodedSink& write, int threads = 0,
                  size_t blockRecords = kEncodedBlockRecords);

}  // namespace dtm
