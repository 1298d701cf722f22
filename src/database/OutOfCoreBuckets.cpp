#include "database/OutOfCoreBuckets.h"

#include <algorithm>

#include "state/Parallel.h"

namespace dtm {

BucketFile::BucketFile(const std::string& folder, const std::string& namePrefix, const std::string& shown)
    : file_(RecordFile::OpenNameless(folder, namePrefix, shown, &nameUsed_)) {}

void BucketFile::Append(std::span<const PointRecord> records, CellBucket& bucket) {
  if (records.empty()) return;
  encoded_.resize(records.size() * kRecordSize);
  for (size_t i = 0; i < records.size(); ++i) EncodeRecord(records[i], encoded_.data() + i * kRecordSize);
  file_.WriteBytes(end_, encoded_.data(), encoded_.size());
  bucket.pieces.push_back({end_, static_cast<uint32_t>(records.size())});
  bucket.count += records.size();
  end_ += encoded_.size();
}

void BucketFile::ReadPiece(const CellBucket::Piece& piece, unsigned char* bytes, PointRecord* out) const {
  file_.ReadBytes(piece.offset, bytes, static_cast<size_t>(piece.records) * kRecordSize);
  for (uint32_t i = 0; i < piece.records; ++i) out[i] = DecodeRecord(bytes + static_cast<size_t>(i) * kRecordSize);
}

RecordBlock BucketFile::Load(const CellBucket& bucket) const {
  RecordBlock block(static_cast<size_t>(bucket.count));
  const size_t pieces = bucket.pieces.size();
  std::vector<size_t> place(pieces + 1, 0);
  for (size_t k = 0; k < pieces; ++k) place[k + 1] = place[k] + bucket.pieces[k].records;
  // Pieces are read and decoded side by side, each straight into its place.
  const int parts = static_cast<int>(std::min<size_t>(pieces, static_cast<size_t>(ThreadsFor(bucket.count, 1 << 15))));
  RunParts(parts, [&](int t) {
    std::vector<unsigned char> bytes;
    const size_t end = PartBegin(pieces, parts, t + 1);
    for (size_t k = PartBegin(pieces, parts, t); k < end; ++k) {
      bytes.resize(static_cast<size_t>(bucket.pieces[k].records) * kRecordSize);
      ReadPiece(bucket.pieces[k], bytes.data(), block.data() + place[k]);
    }
  });
  return block;
}

CellDistributor::CellDistributor(BucketFile& file, std::vector<int32_t> firstCells, int32_t lastCell,
                                 size_t bufferRecords)
    : file_(file), firstCells_(std::move(firstCells)), bufferRecords_(std::max<size_t>(1, bufferRecords)) {
  buckets_.resize(firstCells_.size());
  buffers_.resize(firstCells_.size());
  for (size_t j = 0; j < firstCells_.size(); ++j) {
    buckets_[j].firstCell = firstCells_[j];
    buckets_[j].lastCell = j + 1 < firstCells_.size() ? firstCells_[j + 1] - 1 : lastCell;
  }
}

void CellDistributor::Add(std::span<const PointRecord> records) {
  const int32_t* first = firstCells_.data();
  const size_t count = firstCells_.size();
  for (const PointRecord& r : records) {
    const size_t j = static_cast<size_t>(std::upper_bound(first, first + count, r.Cell) - first);
    std::vector<PointRecord>& buffer = buffers_[j == 0 ? 0 : j - 1];
    if (buffer.capacity() == 0) buffer.reserve(bufferRecords_);
    buffer.push_back(r);
    if (buffer.size() == bufferRecords_) {
      file_.Append(buffer, buckets_[j == 0 ? 0 : j - 1]);
      buffer.clear();
    }
  }
}

std::vector<CellBucket> CellDistributor::Finish() {
  for (size_t j = 0; j < buffers_.size(); ++j) {
    file_.Append(buffers_[j], buckets_[j]);
    buffers_[j] = {};
  }
  return std::move(buckets_);
}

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
