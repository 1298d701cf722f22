#pragma once
// The points of a survey larger than memory, sorted out into buckets of
// consecutive cell numbers in a temporary file, each bucket small enough
// to be ordered in memory: the buckets ordered one after the other, in
// cell order, are the body of the database. A bucket keeps its points in
// the order they came in, so ordering it stably by cell puts the points of
// each cell in survey order, as the sort of the whole survey does.
#include <cstddef>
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
  // Appends `records` and notes them as a piece of `bucket`.
  void Append(std::span<const PointRecord> records, CellBucket& bucket);
  // The records of `bucket`, in the order they came.
  RecordBlock Load(const CellBucket& bucket) const;
  // Calls `use` for the records of each piece of `bucket` in turn.
  template <typename Use>
  void ForEachPiece(const CellBucket& bucket, Use use) const;
  uint64_t Bytes() const { return end_; }
  const std::string& NameUsed() const { return nameUsed_; }
  void Close() { file_.Close(); }

 private:
  void ReadPiece(const CellBucket::Piece& piece, unsigned char* bytes, PointRecord* out) const;

  std::string nameUsed_;  // before file_, which the constructor gives it
  RecordFile file_;
  uint64_t end_ = 0;
  std::vector<unsigned char> encoded_;
};

// Sorts records out into the buckets that begin at `firstCells` (ascending;
// the last one ends at `lastCell`), keeping up to `bufferRecords` records
// of a bucket in memory before they go to the file.
class CellDistributor {
 public:
  CellDistributor(BucketFile& file, std::vector<int32_t> firstCells, int32_t lastCell, size_t bufferRecords);
  // Records with their cells, in the order they came.
  void Add(std::span<const PointRecord> records);
  // The buckets, in cell order, every record in the file.
  std::vector<CellBucket> Finish();

 private:
  BucketFile& file_;
  std::vector<int32_t> firstCells_;
  size_t bufferRecords_;
  std::vector<CellBucket> buckets_;
  std::vector<std::vector<PointRecord>> buffers_;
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
  std::vector<unsigned char> bytes;
  std::vector<PointRecord> records;
  for (const CellBucket::Piece& piece : bucket.pieces) {
    bytes.resize(static_cast<size_t>(piece.records) * kRecordSize);
    records.resize(piece.records);
    ReadPiece(piece, bytes.data(), records.data());
    use(std::span<const PointRecord>(records));
  }
}

}  // namespace dtm
