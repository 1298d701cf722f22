#pragma once
// The points of a survey larger than memory, sorted out into buckets of
// consecutive cell numbers in a temporary file, each bucket small enough
// to be ordered in memory: the buckets ordered one after the other, in
// cell order, are the body of the database. A bucket keeps its points in
// the order they came in, so ordering it stably by cell puts the points of
// each cell in survey order, as the sort of the whole survey does.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "database/PointRecord.h"
#include "database/RecordBlock.h"
#include "database/RecordFile.h"

namespace dtm {

// A range of cell numbers and the records of it that are in the file, in
// the order they came.
struct CellBucket {
  int32_t firstCell = 0, lastCell = 0;
  uint64_t count = 0;
  struct Piece {
    uint64_t offset;  // bytes
    uint32_t records;
  };
  std::vector<Piece> pieces;
};

// A file without a name in `folder` (gone when it is closed, or when the
// process ends however it ends) that records are appended to, 36 bytes
// each as in the database, and read back by bucket.
class BucketFile {
 public:
  // `shown` names the file in messages.
  BucketFile(const std::string& folder, const std::string& namePrefix, const std::string& shown);
  // Room for `records` records at the end, noted as a piece of `bucket`,
  // to be filled with Write() (from any thread); gives its offset.
  uint64_t Reserve(uint64_t records, CellBucket& bucket);
  void Write(uint64_t offset, const unsigned char* bytes, size_t size) { file_.WriteBytes(offset, bytes, size); }
  // The records of `bucket`, in the order they came.
  RecordBlock Load(const CellBucket& bucket) const;
  // Calls `use` for the records of `bucket` in turn, a few thousand at a
  // time.
  template <typename Use>
  void ForEachPiece(const CellBucket& bucket, Use use) const;
  uint64_t Bytes() const { return end_; }
  const std::string& NameUsed() const { return nameUsed_; }
  void Close() { file_.Close(); }

 private:
  // Records [first, first + count) of `piece` into `out`, through `bytes`
  // (room for kReadRecords).
  void ReadPiece(const CellBucket::Piece& piece, uint64_t first, size_t count, unsigned char* bytes,
                 PointRecord* out) const;
  static constexpr size_t kReadRecords = size_t{1} << 15;

  std::string nameUsed_;  // before file_, which the constructor gives it
  RecordFile file_;
  uint64_t end_ = 0;
};

// Sorts records out into the buckets that begin at `firstCells` (ascending;
// the last one ends at `lastCell`). Each batch of records goes to the file
// at once, a piece in each bucket it has records for, sorted out and
// written on all cores: each part of the batch puts its records in bucket
// order (keeping their order within a bucket) and writes each bucket's run
// to its place behind the runs of the parts before it.
class CellDistributor {
 public:
  CellDistributor(BucketFile& file, std::vector<int32_t> firstCells, int32_t lastCell);
  // Records with their cells, in the order they came.
  void Add(std::span<const PointRecord> records);
  // The buckets, in cell order, every record in the file.
  std::vector<CellBucket> Finish();

 private:
  BucketFile& file_;
  std::vector<int32_t> firstCells_;
  std::vector<CellBucket> buckets_;
};

// The first cells of buckets over firstCell .. lastCell that hold about
// `perBucket` of `records` records each, from a sample of their cells in
// any order: cuts at the sample's quantiles, and a cell that holds a large
// share of the sample a bucket of its own. A range of more than one cell
// is always cut at least once when more than one bucket is wanted, so a
// bucket too large to be ordered in memory gets smaller each time it is
// sorted out again.
std::vector<int32_t> PlanBuckets(std::vector<int32_t> sampleCells, uint64_t records, uint64_t perBucket,
                                 int32_t firstCell, int32_t lastCell);

// Inline definitions.

template <typename Use>
void BucketFile::ForEachPiece(const CellBucket& bucket, Use use) const {
  std::vector<unsigned char> bytes(kReadRecords * kRecordSize);
  std::vector<PointRecord> records(kReadRecords);
  for (const CellBucket::Piece& piece : bucket.pieces) {
    for (uint64_t at = 0; at < piece.records;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kReadRecords, piece.records - at));
      ReadPiece(piece, at, n, bytes.data(), records.data());
      use(std::span<const PointRecord>(records.data(), n));
      at += n;
    }
  }
}

}  // namespace dtm
