#include "database/OutOfCoreBuckets.h"

#include <algorithm>

#include "base/Parallel.h"

namespace dtm {

BucketFile::BucketFile(const std::string& folder, const std::string& namePrefix, const std::string& shown)
    : file_(RecordFile::OpenNameless(folder, namePrefix, shown, &nameUsed_)) {}

void BucketFile::ReadPiece(const CellBucket::Piece& piece, uint64_t first, size_t count, unsigned char* bytes,
                           PointRecord* out) const {
  file_.ReadBytes(piece.offset + first * kRecordSize, bytes, count * kRecordSize);
  for (size_t i = 0; i < count; ++i) out[i] = DecodeRecord(bytes + i * kRecordSize);
}

RecordBlock BucketFile::Load(const CellBucket& bucket) const {
  RecordBlock block(static_cast<size_t>(bucket.count));
  // The bucket's records in reads of kReadRecords, each decoded straight
  // into its place, side by side.
  struct Read {
    const CellBucket::Piece* piece;
    uint64_t first;
    size_t count, place;
  };
  std::vector<Read> reads;
  size_t place = 0;
  for (const CellBucket::Piece& piece : bucket.pieces) {
    for (uint64_t at = 0; at < piece.records;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kReadRecords, piece.records - at));
      reads.push_back({&piece, at, n, place});
      at += n;
      place += n;
    }
  }
  const int parts = static_cast<int>(std::min<size_t>(reads.size(), static_cast<size_t>(ThreadsFor(bucket.count, 1 << 15))));
  RunParts(parts, [&](int t) {
    MappedBytes room(kReadRecords * kRecordSize);
    auto* bytes = reinterpret_cast<unsigned char*>(room.data());
    const size_t end = PartBegin(reads.size(), parts, t + 1);
    for (size_t k = PartBegin(reads.size(), parts, t); k < end; ++k)
      ReadPiece(*reads[k].piece, reads[k].first, reads[k].count, bytes, block.data() + reads[k].place);
  });
  return block;
}

uint64_t BucketFile::Reserve(uint64_t records, CellBucket& bucket) {
  const uint64_t at = end_;
  bucket.pieces.push_back({at, static_cast<uint32_t>(records)});
  bucket.count += records;
  end_ += records * kRecordSize;
  return at;
}

CellDistributor::CellDistributor(BucketFile& file, std::vector<int32_t> firstCells, int32_t lastCell)
    : file_(file), firstCells_(std::move(firstCells)) {
  buckets_.resize(firstCells_.size());
  for (size_t j = 0; j < firstCells_.size(); ++j) {
    buckets_[j].firstCell = firstCells_[j];
    buckets_[j].lastCell = j + 1 < firstCells_.size() ? firstCells_[j + 1] - 1 : lastCell;
  }
}

void CellDistributor::Add(std::span<const PointRecord> records) {
  const size_t n = records.size(), k = firstCells_.size();
  if (n == 0) return;
  const int parts = ThreadsFor(n, size_t{1} << 14);
  const size_t partCount = static_cast<size_t>(parts);
  // The bucket of every record, and how many of each bucket every part has.
  // The large buffers come straight from the kernel and go back to it at
  // once: kept by the threads' allocators, they would add to the peak of
  // the ordering that follows the reading.
  MappedBytes whichRoom(n * sizeof(uint32_t));
  auto* which = reinterpret_cast<uint32_t*>(whichRoom.data());
  std::vector<uint64_t> counts(partCount * k, 0);
  const int32_t* first = firstCells_.data();
  RunParts(parts, [&](int t) {
    // Counted apart from the other parts' counts (they share cache lines).
    std::vector<uint64_t> mine(k, 0);
    const size_t end = PartBegin(n, parts, t + 1);
    for (size_t i = PartBegin(n, parts, t); i < end; ++i) {
      const size_t j = static_cast<size_t>(std::upper_bound(first, first + k, records[i].Cell) - first);
      const uint32_t bucket = static_cast<uint32_t>(j == 0 ? 0 : j - 1);
      which[i] = bucket;
      ++mine[bucket];
    }
    std::copy(mine.begin(), mine.end(), counts.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(t) * k));
  });
  // Each bucket's piece of this batch, and where each part's run goes in it.
  std::vector<uint64_t> place(partCount * k, 0);
  for (size_t j = 0; j < k; ++j) {
    uint64_t total = 0;
    for (size_t t = 0; t < partCount; ++t) total += counts[t * k + j];
    if (total == 0) continue;
    uint64_t at = file_.Reserve(total, buckets_[j]);
    for (size_t t = 0; t < partCount; ++t) {
      place[t * k + j] = at;
      at += counts[t * k + j] * kRecordSize;
    }
  }
  RunParts(parts, [&](int t) {
    const size_t begin = PartBegin(n, parts, t), end = PartBegin(n, parts, t + 1);
    const uint64_t* mine = counts.data() + static_cast<size_t>(t) * k;
    std::vector<size_t> next(k + 1, 0);
    for (size_t j = 0; j < k; ++j) next[j + 1] = next[j] + static_cast<size_t>(mine[j]);
    MappedBytes room(std::max<size_t>(1, end - begin) * kRecordSize);
    auto* bytes = reinterpret_cast<unsigned char*>(room.data());
    std::vector<size_t> fill(next.begin(), next.end() - 1);
    for (size_t i = begin; i < end; ++i) EncodeRecord(records[i], bytes + fill[which[i]]++ * kRecordSize);
    for (size_t j = 0; j < k; ++j)
      if (mine[j] > 0)
        file_.Write(place[static_cast<size_t>(t) * k + j], bytes + next[j] * kRecordSize,
                    static_cast<size_t>(mine[j]) * kRecordSize);
  });
}

std::vector<CellBucket> CellDistributor::Finish() { return std::move(buckets_); }

std::vector<int32_t> PlanBuckets(std::vector<int32_t> sampleCells, uint64_t records, uint64_t perBucket,
                                 int32_t firstCell, int32_t lastCell) {
  std::vector<int32_t> firsts{firstCell};
  perBucket = std::max<uint64_t>(1, perBucket);
  const uint64_t wanted = (records + perBucket - 1) / perBucket;
  if (wanted <= 1 || firstCell >= lastCell) return firsts;
  std::erase_if(sampleCells, [&](int32_t c) { return c < firstCell || c > lastCell; });
  std::sort(sampleCells.begin(), sampleCells.end());
  std::vector<int32_t> cuts;
  const size_t m = sampleCells.size();
  if (m > 0) {
    const size_t buckets = static_cast<size_t>(std::min<uint64_t>(wanted, m));
    for (size_t j = 1; j < buckets; ++j) cuts.push_back(sampleCells[j * m / buckets]);
    // A cell that holds a bucket's share of the sample or more gets a
    // bucket of its own: no cut can make a range around it smaller.
    const size_t share = std::max<size_t>(1, m / buckets);
    for (size_t i = 0; i < m;) {
      size_t k = i;
      while (k < m && sampleCells[k] == sampleCells[i]) ++k;
      if (k - i >= share) {
        cuts.push_back(sampleCells[i]);
        if (sampleCells[i] < lastCell) cuts.push_back(sampleCells[i] + 1);
      }
      i = k;
    }
  }
  std::sort(cuts.begin(), cuts.end());
  for (int32_t c : cuts)
    if (c > firsts.back() && c <= lastCell) firsts.push_back(c);
  if (firsts.size() == 1) {
    // The sample gives no cut (all of it in the first cell, or none): the
    // first cell on its own, the rest after it.
    firsts.push_back(firstCell + 1);
  }
  return firsts;
}

}  // namespace dtm
