#pragma once
// The bytes of a file as they arrive, for the readers that take their text
// in pieces. A regular file is read straight on; a pipe, a FIFO or a device
// is opened without waiting for its writer, and every wait, for the writer
// or for its next bytes, is a poll that looks up every so often, so that a
// stop asked for meanwhile (Ctrl-C, the window's cancel) is heard even when
// the writer never comes or never writes again. Until a writer has come, a
// FIFO shows neither bytes nor an end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "survey/FieldReader.h"

namespace dtm {

class ProgressGate;

class FileSource : public TextSource {
 public:
  // Throws Failure naming `path` when it cannot be opened or is a folder.
  explicit FileSource(const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // The size of a regular file; 0 for anything else.
  uint64_t Size() const { return size_; }
  // Waits are reported to `progress`, which may stop the reading.
  void SetProgress(ProgressGate& progress) { progress_ = &progress; }

  size_t Read(char* buffer, size_t size) override;

 private:
  void Waiting();

  std::string path_;
  int fd_ = -1;
  bool regular_ = false;
  uint64_t size_ = 0, read_ = 0;
  ProgressGate* progress_ = nullptr;
};

}  // namespace dtm
