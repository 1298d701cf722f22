#pragma once
// Large text files read in slices side by side, window by window: where the
// slices begin (at line starts), how many lines each holds, and its lines
// handed on whole, a window at a time, so that no thread holds more than
// its window and the line it is in, and the file is never held whole.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dtm {

class ProgressGate;

// The bytes of a survey's file by offset: a regular file, read with pread
// where it is needed, or a text held whole.
class SurveyBytes {
 public:
  virtual ~SurveyBytes() = default;
  virtual uint64_t Size() const = 0;
  // Puts up to `size` bytes from `offset` into `buffer` and returns how
  // many: fewer only at the end. Throws Failure when it cannot read.
  virtual size_t ReadAt(uint64_t offset, char* buffer, size_t size) const = 0;
};

class HeldSurveyBytes : public SurveyBytes {
 public:
  explicit HeldSurveyBytes(std::string_view text) : text_(text) {}
  uint64_t Size() const override { return text_.size(); }
  size_t ReadAt(uint64_t offset, char* buffer, size_t size) const override;

 private:
  std::string_view text_;
};

class FileSurveyBytes : public SurveyBytes {
 public:
  // Throws Failure naming `path` when it cannot be opened or is a folder,
  // in the words of reading a whole file.
  explicit FileSurveyBytes(const std::string& path);
  ~FileSurveyBytes() override;
  FileSurveyBytes(const FileSurveyBytes&) = delete;
  FileSurveyBytes& operator=(const FileSurveyBytes&) = delete;
  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, char* buffer, size_t size) const override;

 private:
  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Hands [from, to) of `bytes` to `use` a window at a time. False when the
// bytes end early: the file shrank meanwhile.
bool ForEachWindow(const SurveyBytes& bytes, uint64_t from, uint64_t to, size_t window,
                   const std::function<void(std::string_view)>& use);

// The starts of up to `threads` slices of [from, size), each just behind a
// line feed (so no line, and no CR LF, is cut), and the end: each thread
// looks for the first line start in its share of the bytes; a share
// without one leaves its bytes to the slice before.
std::vector<uint64_t> LineSlices(const SurveyBytes& bytes, uint64_t from, int threads, size_t window);

// The lines of a slice, counted before it is read: a line that holds
// anything but blanks and carriage returns holds one record at most when
// the slice is regular, so the counts give each slice its room and its
// place among the records.
struct LineCounts {
  uint64_t newlines = 0;
  uint64_t solid = 0;    // lines ended by a line feed, or by the end, holding more than blanks
  bool quotes = false;   // a '"' stands in the slice (only when asked)
};
// The counts of the slices between `bounds`, side by side; nullopt when the
// bytes end early.
std::optional<std::vector<LineCounts>> CountSliceLines(const SurveyBytes& bytes, const std::vector<uint64_t>& bounds,
                                                       size_t window, bool quotes = false);

// How a reading of whole lines ended.
enum class LinesRead {
  kDone,      // every line of the slice was handed on
  kStopped,   // `use` asked to stop
  kShort,     // the bytes ended early
  kTooLong,   // a line longer than any a table or a survey holds
  kHalted,    // `halt` was raised (another slice failed, or a stop was asked for)
};
// Reads [begin, end) window by window and hands `use` the whole lines of
// each window (the text and the offset of its first byte), and the slice's
// last bytes when the file ends without a line feed; `use` returns false to
// stop. Each window read is added to `bytesRead` and, when given, reported
// to `progress` (which may throw Cancelled).
LinesRead ForEachLines(const SurveyBytes& bytes, uint64_t begin, uint64_t end, size_t window,
                       const std::atomic<bool>& halt, std::atomic<uint64_t>& bytesRead, ProgressGate* progress,
                       const std::function<bool(std::string_view text, uint64_t offset)>& use);

}  // namespace dtm
