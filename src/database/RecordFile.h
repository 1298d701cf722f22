#pragma once
// Random access by record number to a file of 36-byte records. Opening
// creates a missing file and never truncates an existing one.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "database/PointRecord.h"
#include "base/SafeFile.h"

namespace dtm {

class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile();
  RecordFile(RecordFile&& other) noexcept;
  RecordFile& operator=(RecordFile&& other) noexcept;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  enum class Mode {
    OpenOrCreate,     // read and write; created when missing, never truncated
    CreateExclusive,  // read and write; fails when the file already exists
    ReadOnly,         // read only; fails when missing
  };
  // Throws Failure with a message naming the path and the reason.
  static RecordFile Open(const std::string& path, Mode mode);
  // A file in `folder` that no other process can see and that is gone as
  // soon as it is closed, or its process ends however it ends: for the
  // scratch copy of a build (CreateNamelessFile in base/SafeFile.h says
  // how, and what `namePrefix` is for). `shown` names it in messages;
  // `nameUsed` gets the name it had for a moment, or empty.
  static RecordFile OpenNameless(const std::string& folder, const std::string& namePrefix,
                                 const std::string& shown, std::string* nameUsed = nullptr);

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  void Close();

  // Size of the file in bytes, and the number of whole records in it.
  uint64_t SizeBytes() const;
  int64_t RecordCount() const { return static_cast<int64_t>(SizeBytes() / kRecordSize); }

  // Reads record n (from 1). Returns false when the record does not lie
  // wholly within the file; throws Failure on an I/O error.
  bool ReadRecord(int64_t n, PointRecord& record) const;
  // Writes record n, extending the file when n lies behind its end.
  void WriteRecord(int64_t n, const PointRecord& record);

  // Bulk forms for the sequential passes: `count` records from record
  // `first`. ReadRecords throws when any of them lies outside the file.
  void ReadRecords(int64_t first, int64_t count, std::vector<PointRecord>& out) const;
  void WriteRecords(int64_t first, std::span<const PointRecord> records);

  // Raw byte access, used to carry the tail of an older, longer file over.
  void ReadBytes(uint64_t offset, void* buffer, size_t size) const;
  void WriteBytes(uint64_t offset, const void* buffer, size_t size);

  // Forces written data to the disk (before a file replaces another).
  void Sync();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace dtm
