/*
 * Reads and writes fixed-size records through one file descriptor, each call naming its own
 * offset. The record calls turn numbers from 1 into byte offsets and pass through the two byte
 * calls, which repeat until the whole size is done or throw. The object owns the descriptor alone:
 * a move leaves the source closed, and -1 marks a file that is not open.
 */
#include "database/RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/ErrnoFailure.h"
#include "base/Failure.h"
#include "base/HugePages.h"

namespace dtm {

RecordFile::~RecordFile() { Close(); }

RecordFile::RecordFile(RecordFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

RecordFile RecordFile::Open(const std::string& path, Mode mode) {
  if (path.empty()) throw Failure("no file name was given");
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::OpenOrCreate: flags |= O_RDWR | O_CREAT; break;
    case Mode::CreateExclusive: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    case Mode::ReadOnly: flags |= O_RDONLY; break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Kept at once, as building the messages may change errno.
    int err = errno;
    if (mode == Mode::CreateExclusive && err == EEXIST)
      throw Failure("the file " + path + " already exists; remove or rename it first");
    ThrowErrno("cannot open", path, err);
  }
  struct stat st;
  // A folder can be opened for reading without an error, so it is told apart here rather than by a
  // puzzling read failure later.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw Failure("cannot open " + path + ": it is a folder");
  }
  RecordFile file;
  // The descriptor gets its owner before the path is copied, so it is closed even if that copy
  // throws.
  file.fd_ = fd;
  file.path_ = path;
  return file;
}

RecordFile RecordFile::OpenNameless(const std::string& folder, const std::string& namePrefix,
                                    const std::string& shown, std::string* nameUsed) {
  RecordFile file;
  file.fd_ = CreateNamelessFile(folder, namePrefix, shown, nameUsed);
  file.path_ = shown;
  return file;
}

void RecordFile::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Makes a second Close, or the destructor after it, do nothing; path_ stays for messages.
    fd_ = -1;
  }
}

uint64_t RecordFile::SizeBytes() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) ThrowErrno("cannot read", path_, errno);
  return static_cast<uint64_t>(st.st_size);
}

void RecordFile::ReadBytes(uint64_t offset, void* buffer, size_t size) const {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    // pread leaves the descriptor's position alone, so several threads can read one file at once,
    // as DigestRecordRanges does. It may return fewer bytes than asked, hence the loop.
    ssize_t got = ::pread(fd_, p, size, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("cannot read", path_, errno);
    }
    // Zero means the end of the file; without this the loop would never finish.
    if (got == 0) throw Failure("cannot read " + path_ + ": the file ends early");
    p += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
}

void RecordFile::WriteBytes(uint64_t offset, const void* buffer, size_t size) {
  CheckInjectedWriteFault(path_, size);
  const auto* p = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t put = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("cannot write", path_, errno);
    }
    p += put;
    size -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
}

bool RecordFile::ReadRecord(int64_t n, PointRecord& record) const {
  if (n < 1) return false;
  uint64_t offset = static_cast<uint64_t>(n - 1) * kRecordSize;
  // The record must fit whole: record 3 starts at byte 72 and needs a file of at least 108 bytes.
  // The size is asked of the system each time, so records appended meanwhile are found.
  if (offset + kRecordSize > SizeBytes()) return false;
  unsigned char bytes[kRecordSize];
  ReadBytes(offset, bytes, kRecordSize);
  record = DecodeRecord(bytes);
  return true;
}

void RecordFile::WriteRecord(int64_t n, const PointRecord& record) {
  if (n < 1) throw Failure("record numbers start at 1");
  unsigned char bytes[kRecordSize];
  EncodeRecord(record, bytes);
  WriteBytes(static_cast<uint64_t>(n - 1) * kRecordSize, bytes, kRecordSize);
}

void RecordFile::ReadRecords(int64_t first, int64_t count, std::vector<PointRecord>& out) const {
  out.clear();
  if (count <= 0) return;
  if (first < 1) throw Failure("record numbers start at 1");
  // Room for all records is taken once, so the push_backs below never move them. A read that fails
  // midway leaves the records decoded so far in `out`.
  ReserveWithHugePages(out, static_cast<size_t>(count));
  constexpr int64_t kChunk = 1 << 16;  // records per read
  std::vector<unsigned char> bytes(static_cast<size_t>(std::min(count, kChunk)) * kRecordSize);
  for (int64_t done = 0; done < count;) {
    int64_t n = std::min(kChunk, count - done);
    ReadBytes(static_cast<uint64_t>(first - 1 + done) * kRecordSize, bytes.data(),
              static_cast<size_t>(n) * kRecordSize);
    for (int64_t i = 0; i < n; ++i) out.push_back(DecodeRecord(bytes.data() + i * kRecordSize));
    done += n;
  }
}

void RecordFile::WriteRecords(int64_t first, std::span<const PointRecord> records) {
  if (records.empty()) return;
  if (first < 1) throw Failure("record numbers start at 1");
  constexpr size_t kChunk = 1 << 16;
  std::vector<unsigned char> bytes(std::min(records.size(), kChunk) * kRecordSize);
  for (size_t done = 0; done < records.size();) {
    size_t n = std::min(kChunk, records.size() - done);
    for (size_t i = 0; i < n; ++i) EncodeRecord(records[done + i], bytes.data() + i * kRecordSize);
    // Each chunk goes to the file before the next is encoded, so a failure can leave the earlier
    // chunks written.
    WriteBytes(static_cast<uint64_t>(first - 1 + static_cast<int64_t>(done)) * kRecordSize,
               bytes.data(), n * kRecordSize);
    done += n;
  }
}

void RecordFile::Sync() {
  // Some files cannot be synced at all and answer EINVAL or EROFS; that is not taken as lost data,
  // while any other error is.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) ThrowErrno("cannot write", path_, errno);
}

}  // namespace dtm
