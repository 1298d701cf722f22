/*
 * Gives records and raw bytes their room as anonymous mappings. A block keeps its records either
 * in such a mapping or in a vector it took over, and reaches both through one pointer and one
 * count; a mapped size of zero means the vector is in use. Whatever changes the store must set
 * pointer and count again. Each move empties its source, so no memory is unmapped twice.
 */
#include "database/RecordBlock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <utility>

#include "base/HugePages.h"

namespace dtm {

MappedBytes::MappedBytes(size_t size) {
  // mmap refuses a length of zero, so an empty buffer stays a null pointer.
  if (size == 0) return;
  // Anonymous memory reads as zeros until written.
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  AdviseHugePages(p, size);
  data_ = p;
  size_ = size;
}

MappedBytes::~MappedBytes() {
  if (data_) ::munmap(data_, size_);
}

MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void MappedBytes::Shrink(size_t size) {
  if (size >= size_) return;
  if (size == 0) {
    *this = MappedBytes();
    return;
  }
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Unmapping works in whole pages, so the size is rounded up: with 4096-byte pages, 5000 gives
  // (5000 + 4095) / 4096 * 4096 = 8192, which size() then reports.
  const size_t keep = (size + page - 1) / page * page;
  if (keep < size_) {
    ::munmap(static_cast<char*>(data_) + keep, size_ - keep);
    size_ = keep;
  }
}

RecordBlock::RecordBlock(size_t count) {
  if (count == 0) return;
  // Otherwise the product below could wrap, and the block would count more records than its
  // mapping holds.
  if (count > SIZE_MAX / sizeof(PointRecord)) throw std::bad_alloc();
  mapped_ = MappedBytes(count * sizeof(PointRecord));
  // PointRecord is an aggregate of numbers: the records come into being
  // as they are written.
  data_ = reinterpret_cast<PointRecord*>(mapped_.data());
  size_ = count;
}

RecordBlock::RecordBlock(std::vector<PointRecord> records)
    : vector_(std::move(records)), data_(vector_.data()), size_(vector_.size()) {}

RecordBlock::~RecordBlock() = default;

RecordBlock::RecordBlock(RecordBlock&& other) noexcept
    : vector_(std::move(other.vector_)),
      mapped_(std::move(other.mapped_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {
  // A moved vector keeps its buffer, so data_ still points into it.
}

RecordBlock& RecordBlock::operator=(RecordBlock&& other) noexcept {
  if (this != &other) {
    Release();
    vector_ = std::move(other.vector_);
    mapped_ = std::move(other.mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void RecordBlock::Release() noexcept {
  mapped_ = MappedBytes();
  std::vector<PointRecord>().swap(vector_);
  data_ = nullptr;
  size_ = 0;
}

void RecordBlock::Shrink(size_t count) {
  if (count >= size_) return;
  size_ = count;
  if (mapped_.size() == 0) {
    vector_.resize(count);
    data_ = vector_.data();
    return;
  }
  // Shrinking the mapping to nothing unmaps it, so data_ must be cleared with it.
  if (count == 0) {
    Release();
    return;
  }
  mapped_.Shrink(count * sizeof(PointRecord));
}

std::vector<PointRecord> RecordBlock::ToVector() && {
  std::vector<PointRecord> out;
  if (mapped_.size() == 0) {
    out = std::move(vector_);
  } else {
    out.assign(data_, data_ + size_);
  }
  Release();
  return out;
}

}  // namespace dtm
