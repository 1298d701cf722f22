#pragma once
// Room for the records of a large survey that nobody fills with zeros
// first. A vector of N records is value-initialised by one thread before
// anything can be put in it: for the hundreds of megabytes of a large
// survey that is a pass over the memory on one thread, page faults and
// all, only to be overwritten. A block's pages are first touched by the
// threads that fill it, side by side.
#include <cstddef>
#include <span>
#include <vector>

#include "database/PointRecord.h"

namespace dtm {

// Bytes straight from the kernel, for the large buffers of a build (the
// records, the windows of text, the encoded blocks): untouched until
// written, and given back to the system the moment they are freed, where
// the allocator would keep a freed buffer of a few megabytes for later and
// add it to the build's peak.
class MappedBytes {
 public:
  MappedBytes() = default;
  // Throws std::bad_alloc when there is no such room.
  explicit MappedBytes(size_t size);
  ~MappedBytes();
  MappedBytes(MappedBytes&& other) noexcept;
  MappedBytes& operator=(MappedBytes&& other) noexcept;
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;

  char* data() { return static_cast<char*>(data_); }
  const char* data() const { return static_cast<const char*>(data_); }
  size_t size() const { return size_; }
  // Gives back the pages behind the first `size` bytes.
  void Shrink(size_t size);

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

class RecordBlock {
 public:
  RecordBlock() = default;
  // Room for `count` records whose contents are undefined until written
  // (the memory comes straight from the kernel, so it reads as zeros).
  // Throws std::bad_alloc when there is no such room.
  explicit RecordBlock(size_t count);
  // Takes the records of a vector over, without a copy.
  explicit RecordBlock(std::vector<PointRecord> records);
  ~RecordBlock();
  RecordBlock(RecordBlock&& other) noexcept;
  RecordBlock& operator=(RecordBlock&& other) noexcept;
  RecordBlock(const RecordBlock&) = delete;
  RecordBlock& operator=(const RecordBlock&) = delete;

  PointRecord* data() { return data_; }
  const PointRecord* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  PointRecord& operator[](size_t i) { return data_[i]; }
  const PointRecord& operator[](size_t i) const { return data_[i]; }
  std::span<PointRecord> Span() { return {data_, size_}; }
  std::span<const PointRecord> Span() const { return {data_, size_}; }

  // Keeps the first `count` records (at most size()); the memory behind
  // them goes back to the system.
  void Shrink(size_t count);
  // The records as a vector: the one taken over, or a copy.
  std::vector<PointRecord> ToVector() &&;

 private:
  void Release() noexcept;

  std::vector<PointRecord> vector_;  // when the records came in a vector
  MappedBytes mapped_;               // otherwise memory of our own
  PointRecord* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace dtm
