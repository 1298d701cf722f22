#include "database/OutOfCoreReading.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/Cores.h"
#include "base/ProgressGate.h"
#include "base/Failure.h"
#include "base/Parallel.h"

namespace dtm {

namespace {

std::string Points(uint64_t count) { return std::to_string(count) + (count == 1 ? " point" : " points"); }

[[noreturn]] void ThrowNoTerminator(const std::string& name, uint64_t count) {
  throw Failure("the coordinate file " + name + " ends before its terminating 0,0,0,0 group (" + Points(count) +
                " read)");
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes read one after the other from a file's start.
class BytesSource : public TextSource {
 public:
  explicit BytesSource(const SurveyBytes& bytes) : bytes_(bytes) {}
  size_t Read(char* buffer, size_t size) override {
    const size_t got = bytes_.ReadAt(at_, buffer, size);
    at_ += got;
    return got;
  }

 private:
  const SurveyBytes& bytes_;
  uint64_t at_ = 0;
};

// A piece [begin, end) of a file, followed by a terminating group of its
// own: the reading of the piece then ends at the piece's end, or at a
// terminating group of the file's within it. The group stands on a line of
// its own, behind a line feed, so a last line without one keeps its fields.
class PieceBytes : public SurveyBytes {
 public:
  static constexpr std::string_view kEnd = "\n0,0,0,0\n";
  PieceBytes(const SurveyBytes& bytes, uint64_t begin, uint64_t end) : bytes_(bytes), begin_(begin), end_(end) {}
  uint64_t Length() const { return end_ - begin_; }
  uint64_t Size() const override { return Length() + kEnd.size(); }
  size_t ReadAt(uint64_t offset, char* buffer, size_t size) const override {
    size_t n = 0;
    if (offset < Length()) {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(size, Length() - offset));
      const size_t got = bytes_.ReadAt(begin_ + offset, buffer, k);
      if (got < k) return got;  // the file shrank: the reading says so
      n = got;
      offset += got;
    }
    if (n < size && offset >= Length() && offset - Length() < kEnd.size()) {
      const size_t at = static_cast<size_t>(offset - Length());
      const size_t k = std::min(size - n, kEnd.size() - at);
      std::memcpy(buffer + n, kEnd.data() + at, k);
      n += k;
    }
    return n;
  }

 private:
  const SurveyBytes& bytes_;
  uint64_t begin_, end_;
};

// The start of the first line that begins at or after `from`: just behind
// the first line feed at or after from - 1, or the end of the file.
uint64_t LineStartFrom(const SurveyBytes& bytes, uint64_t from) {
  const uint64_t size = bytes.Size();
  if (from == 0) return 0;
  char piece[1 << 14];
  for (uint64_t at = from - 1; at < size;) {
    const size_t got = bytes.ReadAt(at, piece, static_cast<size_t>(std::min<uint64_t>(sizeof piece, size - at)));
    if (got == 0) break;
    if (const void* lf = std::memchr(piece, '\n', got)) return at + static_cast<uint64_t>(static_cast<const char*>(lf) - piece) + 1;
    at += got;
  }
  return size;
}

bool HoldsOnlyBlanks(const SurveyBytes& bytes, uint64_t begin, uint64_t end) {
  char piece[1 << 14];
  for (uint64_t at = begin; at < end;) {
    const size_t got = bytes.ReadAt(at, piece, static_cast<size_t>(std::min<uint64_t>(sizeof piece, end - at)));
    if (got == 0) return false;
    if (!std::all_of(piece, piece + got, IsBlank)) return false;
    at += got;
  }
  return true;
}

bool StartsWithByteOrderMark(const SurveyBytes& bytes, uint64_t at) {
  char mark[3];
  return bytes.ReadAt(at, mark, 3) == 3 && std::string_view(mark, 3) == "\xEF\xBB\xBF";
}

// The offset just behind the first group of the piece from `begin`, whose
// groups each stand on a line of their own: the first line that holds more
// than blanks, read as the reading from the start reads it.
std::optional<uint64_t> BehindFirstGroup(const SurveyBytes& bytes, uint64_t begin, uint64_t end,
                                         const std::string& name) {
  std::string text;
  char piece[1 << 14];
  bool solid = false;
  for (uint64_t at = begin; at < end;) {
    const size_t got = bytes.ReadAt(at, piece, static_cast<size_t>(std::min<uint64_t>(sizeof piece, end - at)));
    if (got == 0) return std::nullopt;
    size_t take = got;
    for (size_t i = 0; i < got; ++i) {
      if (!IsBlank(piece[i])) solid = true;
      if (piece[i] == '\n' && solid) {
        take = i + 1;
        break;
      }
    }
    text.append(piece, take);
    at += take;
    if (take < got || (solid && text.back() == '\n')) break;
  }
  try {
    FieldReader reader(text, name);
    PointGroup g;
    if (!reader.ReadGroup(g)) return std::nullopt;
    return begin + reader.Offset();
  } catch (const Failure&) {
    return std::nullopt;
  }
}

// The reading from the start: the groups of `reader` up to the terminating
// one, as ReadSurveyFromStart reads them, in batches.
uint64_t ReadFromStart(FieldReader& reader, const std::string& name, size_t batchPoints, ProgressGate& progress,
                       const PointBatch& use) {
  batchPoints = std::max<size_t>(1, batchPoints);
  std::vector<PointRecord> batch;
  batch.reserve(batchPoints);
  uint64_t count = 0;
  PointGroup g;
  for (int64_t counter = 1;; ++counter) {
    if (!reader.ReadGroup(g)) ThrowNoTerminator(name, count);
    if (counter > 1 && g.Id == 0) break;
    CheckPointCount(static_cast<size_t>(count + 1), name);
    batch.push_back({g.Id, g.X, g.Y, g.Z, 0, 0});
    ++count;
    if (batch.size() == batchPoints) {
      use(batch, count - batch.size());
      batch.clear();
    }
    if ((counter & 0xffff) == 0) progress.Step(reader.Offset());
  }
  if (!batch.empty()) use(batch, count - batch.size());
  return count;
}

}  // namespace

uint64_t ReadSurveyStream(TextSource& source, const std::string& name, size_t batchPoints, ProgressGate& progress,
                          const PointBatch& use) {
  FieldReader reader(source, name);
  return ReadFromStart(reader, name, batchPoints, progress, use);
}

PiecesRead ReadSurveyInPieces(const SurveyBytes& bytes, const std::string& name, const PieceReading& how,
                              bool fromStart, ProgressGate& progress, const PointBatch& use,
                              const std::function<void()>& startOver) {
  const uint64_t size = bytes.Size();
  const uint64_t pieceBytes = std::max<uint64_t>(1, how.pieceBytes);
  PiecesRead read;
  auto readFromStart = [&] {
    BytesSource source(bytes);
    FieldReader reader(source, name);
    read = {};
    read.fromStart = true;
    read.points = ReadFromStart(reader, name, how.batchPoints, progress, use);
    read.listEnd = reader.Offset();
    return read;
  };
  if (fromStart || size == 0) return readFromStart();
  // The points of a piece are handed to `use` on a thread of their own
  // while the next piece is read, one piece at a time and in order: the
  // reading keeps all cores busy while the caller sorts out a piece. Every
  // way out waits for it first (a failure of `use` comes out there).
  std::future<void> using_;
  auto finishUse = [&] {
    if (using_.valid()) using_.get();
  };
  struct Waits {
    std::future<void>& pending;
    ~Waits() {
      if (pending.valid()) pending.wait();
    }
  } waits{using_};
  auto giveUp = [&] {
    finishUse();
    if (startOver) startOver();
    return readFromStart();
  };
  uint64_t count = 0;
  for (uint64_t begin = 0;;) {
    if (begin >= size) ThrowNoTerminator(name, count);
    const uint64_t end = LineStartFrom(bytes, std::min(size, begin + pieceBytes));
    // A byte-order mark is skipped only at the very start of the file;
    // anywhere else it is a field that is not a number.
    if (begin > 0 && StartsWithByteOrderMark(bytes, begin)) return giveUp();
    PieceBytes piece(bytes, begin, end);
    std::optional<SlicedSurvey> slices = ReadSurveyInSlices(piece, name, how.slicing);
    if (!slices) {
      // A piece of blank lines holds no point (its reading took the piece's
      // own terminating group for the file's first point).
      if (begin > 0 && HoldsOnlyBlanks(bytes, begin, end)) {
        progress.Step(end);
        begin = end;
        continue;
      }
      return giveUp();
    }
    // The file's first group is a point whatever its number, the first
    // group of a later piece is not: numbered 0, it ends the list there.
    if (begin > 0 && !slices->points.empty() && slices->points[0].Id == 0) {
      const std::optional<uint64_t> behind = BehindFirstGroup(bytes, begin, end, name);
      if (!behind) return giveUp();
      finishUse();
      read.points = count;
      read.listEnd = *behind;
      return read;
    }
    // The piece's own group begins behind its line feed; a group of the
    // file's that ends the piece may have taken that line feed as its own.
    const bool listEnds = slices->end.offset <= piece.Length() + 1;
    const uint64_t listEnd = std::min(size, begin + slices->end.offset);
    if (!slices->points.empty()) {
      CheckPointCount(static_cast<size_t>(count + slices->points.size()), name);
      finishUse();
      auto points = std::make_shared<RecordBlock>(std::move(slices->points));
      // Used beside the reading of the next piece, under the same limit on
      // threads; on one thread, when the next one is read.
      const int limit = CurrentThreadLimit();
      using_ = std::async(ThreadBudget() > 1 ? std::launch::async : std::launch::deferred,
                          [&use, points, at = count, limit] {
                            const ThreadLimit inherited(limit);
                            use(points->Span(), at);
                          });
      count += points->size();
    }
    progress.Step(end);
    if (listEnds) {
      finishUse();
      read.points = count;
      read.listEnd = listEnd;
      return read;
    }
    if (end >= size) {
      finishUse();
      ThrowNoTerminator(name, count);
    }
    begin = end;
  }
}

size_t CopyingSource::Read(char* buffer, size_t size) {
  const size_t got = source_.Read(buffer, size);
  if (got > 0 && failed_.empty()) {
    try {
      copy_.WriteBytes(copied_, buffer, got);
      copied_ += got;
    } catch (const Failure& f) {
      failed_ = f.what();
      copy_.Close();
    }
  }
  return got;
}

size_t OpenFileBytes::ReadAt(uint64_t offset, char* buffer, size_t size) const {
  if (offset >= size_) return 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(size, size_ - offset));
  file_.ReadBytes(offset, buffer, n);
  return n;
}

uint64_t CountLineFeeds(const SurveyBytes& bytes) {
  const uint64_t size = bytes.Size();
  constexpr uint64_t kWindow = uint64_t{1} << 20;
  const int parts = ThreadsFor(static_cast<size_t>(size / kWindow), 4);
  std::vector<uint64_t> counts(static_cast<size_t>(parts), 0);
  RunParts(parts, [&](int t) {
    std::vector<char> window(kWindow);
    uint64_t lines = 0;
    const uint64_t end = PartBegin(size, parts, t + 1);
    for (uint64_t at = PartBegin(size, parts, t); at < end;) {
      const size_t got = bytes.ReadAt(at, window.data(), static_cast<size_t>(std::min(kWindow, end - at)));
      if (got == 0) break;
      lines += static_cast<uint64_t>(std::count(window.data(), window.data() + got, '\n'));
      at += got;
    }
    counts[static_cast<size_t>(t)] = lines;
  });
  uint64_t lines = 0;
  for (uint64_t n : counts) lines += n;
  return lines;
}

std::string LinesLeftUnreadNote(const ListEnd& end, const std::string& path) {
  const int64_t after = end.linesAfter, line = end.line;
  if (after == 0) return {};
  return "the coordinate file " + path + " ends its list at line " + std::to_string(line) +
         " with a point numbered 0; the " + std::to_string(after) + (after == 1 ? " line" : " lines") +
         " after it were not read (a point numbered 0 ends the list: renumber that point if the survey goes on)";
}

}  // namespace dtm
