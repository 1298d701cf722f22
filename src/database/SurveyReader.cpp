#include "database/SurveyReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "database/FileSource.h"
#include "platform/Platform.h"
#include "platform/Progress.h"
#include "state/ErrnoFailure.h"
#include "state/Failure.h"
#include "state/FieldReader.h"
#include "state/Parallel.h"
#include "state/Paths.h"

namespace dtm {

namespace {

std::string Points(size_t count) { return std::to_string(count) + (count == 1 ? " point" : " points"); }

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A line this long is no line of a regular survey (four numbers of at most
// 1 MiB each and their separators); it is left to the reading from the
// start rather than held.
constexpr size_t kLongestLine = size_t{16} << 20;

bool OnlyBlanks(std::string_view rest) {
  return std::all_of(rest.begin(), rest.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// Reads [from, to) of `bytes` window by window and hands each window to
// `use`. False when the bytes end early: the file shrank meanwhile.
template <typename Use>
bool ForEachWindow(const SurveyBytes& bytes, uint64_t from, uint64_t to, size_t window, Use&& use) {
  MappedBytes buffer(static_cast<size_t>(std::min<uint64_t>(window, to > from ? to - from : 1)));
  for (uint64_t at = from; at < to;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), to - at));
    const size_t got = bytes.ReadAt(at, buffer.data(), want);
    use(std::string_view(buffer.data(), got));
    if (got < want) return false;
    at += got;
  }
  return true;
}

// The lines of a slice, counted before it is read: every line holding
// anything but blanks and carriage returns may hold one group at most when
// the slice is regular, so they give each slice its room and its place.
struct LineCounts {
  uint64_t newlines = 0;
  uint64_t solid = 0;  // lines ended by a line feed, or by the end, holding more than blanks
};

inline bool Solid(char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; }

// The line feeds of q[0, m), and whether a line that begins after one of
// them, inside q, begins with a blank, a carriage return or a line feed:
// sixteen bytes at a time where the processor has the instructions that
// every x86-64 has, or nullopt for the line by line counting.
std::optional<uint64_t> LineFeedsIfLinesBeginSolid(const unsigned char* q, size_t m) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n'), blank = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'),
                cr = _mm_set1_epi8('\r'), zero = _mm_setzero_si128();
  uint64_t feeds = 0;
  __m128i unclear = zero;
  size_t i = 1;  // the bytes q[i] and the bytes q[i - 1] before them
  while (i + 16 <= m) {
    // Byte counters, summed before any of them can pass 255.
    __m128i counted = zero;
    for (int k = 0; k < 255 && i + 16 <= m; ++k, i += 16) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i));
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i - 1));
      const __m128i afterFeed = _mm_cmpeq_epi8(before, lf);
      const __m128i notSolid = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(here, blank), _mm_cmpeq_epi8(here, tab)),
                                            _mm_or_si128(_mm_cmpeq_epi8(here, cr), _mm_cmpeq_epi8(here, lf)));
      unclear = _mm_or_si128(unclear, _mm_and_si128(afterFeed, notSolid));
      counted = _mm_sub_epi8(counted, afterFeed);
    }
    const __m128i sums = _mm_sad_epu8(counted, zero);
    feeds += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  bool any = _mm_movemask_epi8(unclear) != 0;
  for (; i < m; ++i) {
    feeds += q[i - 1] == '\n';
    any = any || (q[i - 1] == '\n' && !Solid(static_cast<char>(q[i])));
  }
  if (any) return std::nullopt;
  return feeds + (m > 0 && q[m - 1] == '\n');
#else
  (void)q;
  (void)m;
  return std::nullopt;
#endif
}

class LineCounter {
 public:
  void Feed(std::string_view text) {
    // The line that goes on from the window before, up to its line feed.
    const void* found = std::memchr(text.data(), '\n', text.size());
    const size_t first = found ? static_cast<size_t>(static_cast<const char*>(found) - text.data()) + 1 : text.size();
    Lines(text.substr(0, first));
    if (first < text.size()) Rest(text.substr(first));
  }
  LineCounts Finish() {
    counts_.solid += seen_;
    seen_ = false;
    return counts_;
  }

 private:
  // Lines that all begin in `text`, the first at its first byte: mostly
  // each begins with a digit, a sign or a comma, and then every line feed
  // ends a line that holds more than blanks; any other line start sends
  // the text to the counting line by line.
  void Rest(std::string_view text) {
    const auto* q = reinterpret_cast<const unsigned char*>(text.data());
    const std::optional<uint64_t> feeds =
        Solid(text[0]) ? LineFeedsIfLinesBeginSolid(q, text.size()) : std::nullopt;
    if (!feeds) {
      Lines(text);
      return;
    }
    counts_.newlines += *feeds;
    counts_.solid += *feeds;
    // The last line goes on into the next window, begun with a solid byte.
    seen_ = text.back() != '\n';
  }

  void Lines(std::string_view text) {
    const char* p = text.data();
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
      const void* found = std::memchr(p + i, '\n', n - i);
      const size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - p) : n;
      // Mostly the first byte of a line says it: a digit, a sign, a comma.
      for (size_t k = i; !seen_ && k < end; ++k) seen_ = !(p[k] == ' ' || p[k] == '\t' || p[k] == '\r');
      if (!found) return;
      ++counts_.newlines;
      counts_.solid += seen_;
      seen_ = false;
      i = end + 1;
    }
  }

  LineCounts counts_;
  bool seen_ = false;
};

// LinesAfter's count over [from, to): lines end at a line feed or a
// carriage return, and count when they hold anything but blanks.
int64_t CountLinesAfter(const SurveyBytes& bytes, uint64_t from, uint64_t to, size_t window) {
  int64_t lines = 0;
  bool blank = true;
  ForEachWindow(bytes, from, to, window, [&](std::string_view text) {
    for (const char c : text) {
      if (c == '\n' || c == '\r') {
        if (!blank) ++lines;
        blank = true;
      } else if (c != ' ' && c != '\t') {
        blank = false;
      }
    }
  });
  return lines + (blank ? 0 : 1);
}

uint64_t CountNewlines(const SurveyBytes& bytes, uint64_t from, uint64_t to, size_t window) {
  uint64_t lines = 0;
  ForEachWindow(bytes, from, to, window,
                [&](std::string_view text) { lines += static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')); });
  return lines;
}

// `offset` moved back over the line ends in front of it: the reader may
// have taken the line end behind the terminating group as well.
uint64_t BackOverLineEnds(const SurveyBytes& bytes, uint64_t offset) {
  char piece[64];
  while (offset > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof piece, offset));
    if (bytes.ReadAt(offset - n, piece, n) < n) break;
    size_t k = n;
    while (k > 0 && (piece[k - 1] == '\n' || piece[k - 1] == '\r')) --k;
    offset -= n - k;
    if (k > 0) break;
  }
  return offset;
}

// The first line start in (from, to]: just behind the first line feed at
// or after `from` and before `to`.
std::optional<uint64_t> LineStartIn(const SurveyBytes& bytes, uint64_t from, uint64_t to, size_t window) {
  MappedBytes buffer(static_cast<size_t>(std::min<uint64_t>(window, to > from ? to - from : 1)));
  for (uint64_t at = from; at < to;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), to - at));
    const size_t got = bytes.ReadAt(at, buffer.data(), want);
    if (const void* lf = std::memchr(buffer.data(), '\n', got))
      return at + static_cast<uint64_t>(static_cast<const char*>(lf) - buffer.data()) + 1;
    if (got < want) return std::nullopt;
    at += got;
  }
  return std::nullopt;
}

struct SliceResult {
  size_t count = 0;  // points written, a terminating group included
  bool regular = true;
  bool terminated = false;
  uint64_t end = 0;  // file offset just behind the terminating group
};

// Reads the slice [begin, end) window by window into out[0, room); `first`
// tells whether it begins the file, whose first group is a point whatever
// its number. Stops at its first terminating group.
void ReadSliceInto(const SurveyBytes& bytes, uint64_t begin, uint64_t end, bool first, PointRecord* out,
                   size_t room, const std::string& name, size_t window, const std::atomic<bool>& stop,
                   std::atomic<uint64_t>& bytesRead, ProgressGate* progress, SliceResult& slice) {
  MappedBytes buffer;
  size_t carried = 0;         // bytes of an unfinished line at the front of the buffer
  uint64_t textStart = begin;  // file offset of the buffer's first byte
  PointGroup g;
  for (uint64_t at = begin; at < end;) {
    if (stop.load(std::memory_order_relaxed)) {
      slice.regular = false;
      return;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(window, end - at));
    if (buffer.size() < carried + want) {
      MappedBytes larger(std::max(carried + want, 2 * buffer.size()));
      if (carried > 0) std::memcpy(larger.data(), buffer.data(), carried);
      buffer = std::move(larger);
    }
    const size_t got = bytes.ReadAt(at, buffer.data() + carried, want);
    if (got < want) {
      // The file is shorter than it was when the lines were counted.
      slice.regular = false;
      return;
    }
    at += got;
    bytesRead.fetch_add(got, std::memory_order_relaxed);
    if (progress) progress->Step(bytesRead.load(std::memory_order_relaxed));
    const size_t held = carried + got;
    // Whole lines only, but for the slice's last bytes (the end of the file
    // when it has no final line feed).
    size_t whole = held;
    if (at < end) {
      // The carried bytes hold no line feed: only the new ones are looked at.
      const char* data = buffer.data();
      size_t k = held;
      while (k > carried && data[k - 1] != '\n') --k;
      whole = k > carried ? k : 0;
      if (whole == 0) {
        carried = held;
        if (carried > kLongestLine) {
          slice.regular = false;
          return;
        }
        continue;
      }
    }
    const std::string_view text(buffer.data(), whole);
    // The reader skips a byte-order mark at the start of its text; anywhere
    // but the start of the file those bytes are a field that is not a
    // number, which the reading from the start reports.
    if (!(first && textStart == 0) && text.substr(0, 3) == kByteOrderMark) {
      slice.regular = false;
      return;
    }
    try {
      FieldReader reader(text, name);
      for (;;) {
        const size_t before = reader.Offset();
        if (!reader.ReadGroup(g)) {
          if (!OnlyBlanks(text.substr(std::min(before, text.size())))) {
            slice.regular = false;
            return;
          }
          break;
        }
        // One group a line: it began on a line of its own and its last field
        // ended that line (or the text).
        const bool endsLine = reader.Line() == g.line + 1 || reader.Offset() >= text.size();
        if (!endsLine || slice.count == room) {
          slice.regular = false;
          return;
        }
        out[slice.count++] = {g.Id, g.X, g.Y, g.Z, 0, 0};
        // Nothing behind a terminator is read: it may hold anything.
        if (g.Id == 0 && !(first && slice.count == 1)) {
          slice.terminated = true;
          slice.end = textStart + reader.Offset();
          return;
        }
      }
    } catch (const Failure&) {
      slice.regular = false;
      return;
    }
    std::memmove(buffer.data(), buffer.data() + whole, held - whole);
    carried = held - whole;
    textStart += whole;
  }
}

// The slice's result is counted apart from the other slices' results, which
// share cache lines with it, and handed over at the end.
void ReadSlice(const SurveyBytes& bytes, uint64_t begin, uint64_t end, bool first, PointRecord* out, size_t room,
               const std::string& name, size_t window, const std::atomic<bool>& stop,
               std::atomic<uint64_t>& bytesRead, ProgressGate* progress, SliceResult& result) {
  SliceResult slice;
  ReadSliceInto(bytes, begin, end, first, out, room, name, window, stop, bytesRead, progress, slice);
  result = slice;
}

}  // namespace

size_t HeldSurveyBytes::ReadAt(uint64_t offset, char* buffer, size_t size) const {
  if (offset >= text_.size()) return 0;
  const size_t n = std::min<size_t>(size, text_.size() - static_cast<size_t>(offset));
  std::memcpy(buffer, text_.data() + offset, n);
  return n;
}

FileSurveyBytes::FileSurveyBytes(const std::string& path) : path_(path) {
  if (path.empty()) throw Failure("no file name was given");
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) ThrowErrno("cannot open", path, errno);
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    const int err = errno;
    ::close(fd_);
    ThrowErrno("cannot read", path, err);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd_);
    throw Failure("cannot read " + path + ": it is a folder");
  }
  size_ = static_cast<uint64_t>(st.st_size);
}

FileSurveyBytes::~FileSurveyBytes() { ::close(fd_); }

size_t FileSurveyBytes::ReadAt(uint64_t offset, char* buffer, size_t size) const {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("cannot read", path_, errno);
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

int64_t LinesAfter(std::string_view text, size_t listEnd) {
  HeldSurveyBytes bytes(text);
  const uint64_t from = std::min<uint64_t>(listEnd, text.size());
  return CountLinesAfter(bytes, from, text.size(), size_t{1} << 16);
}

ListEnd ListEndAt(const SurveyBytes& bytes, uint64_t offset) {
  constexpr size_t kWindow = size_t{1} << 20;
  ListEnd end;
  end.offset = std::min(offset, bytes.Size());
  end.linesAfter = CountLinesAfter(bytes, end.offset, bytes.Size(), kWindow);
  // The line is only named when lines follow.
  if (end.linesAfter > 0)
    end.line = static_cast<int64_t>(CountNewlines(bytes, 0, BackOverLineEnds(bytes, end.offset), kWindow)) + 1;
  return end;
}

void CheckPointCount(size_t count, const std::string& path) {
  if (count > static_cast<size_t>(INT32_MAX - 2))
    throw Failure("the coordinate file " + path + " holds more points than a database can hold");
}

void ReadSurveyFromStart(FieldReader& reader, const std::string& path, std::vector<PointRecord>& points,
                         ProgressGate& progress) {
  PointGroup g;
  for (int64_t counter = 1;; ++counter) {
    if (!reader.ReadGroup(g)) {
      throw Failure("the coordinate file " + path + " ends before its terminating 0,0,0,0 group (" +
                    Points(points.size()) + " read)");
    }
    if (counter > 1 && g.Id == 0) return;
    CheckPointCount(points.size() + 1, path);
    points.push_back({g.Id, g.X, g.Y, g.Z, 0, 0});
    if ((counter & 0xffff) == 0) progress.Step(reader.Offset());
  }
}

std::vector<PointRecord> ReadStreamSurvey(const std::string& path, ProgressGate& progress) {
  FileSource source(path);
  source.SetProgress(progress);
  FieldReader reader(source, path);
  std::vector<PointRecord> points;
  ReadSurveyFromStart(reader, path, points, progress);
  return points;
}

std::optional<SlicedSurvey> ReadSurveyInSlices(const SurveyBytes& bytes, const std::string& name,
                                               const SliceOptions& options, ProgressGate* progress) {
  const uint64_t size = bytes.Size();
  const size_t window = std::max<size_t>(1, options.window);
  const int threads =
      options.threads > 0 ? options.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (size == 0) return std::nullopt;

  // Slices end after a line feed, so no line, and no CR LF, is cut. Each
  // thread looks for the first line start in its share of the file; a share
  // without one leaves its bytes to the slice before.
  const auto share = [&](int k) { return size * static_cast<uint64_t>(k) / static_cast<uint64_t>(threads); };
  std::vector<std::optional<uint64_t>> starts(static_cast<size_t>(threads));
  starts[0] = 0;
  RunParts(threads - 1, [&](int part) {
    const int k = part + 1;
    if (k >= threads) return;
    const std::optional<uint64_t> start = LineStartIn(bytes, share(k), share(k + 1), window);
    if (start && *start < size) starts[static_cast<size_t>(k)] = start;
  });
  std::vector<uint64_t> bounds;
  for (const auto& start : starts)
    if (start) bounds.push_back(*start);
  bounds.push_back(size);
  const size_t slices = bounds.size() - 1;

  // First pass: the lines of every slice, for its room in the block.
  std::vector<LineCounts> lines(slices);
  std::atomic<bool> shrank{false};
  RunParts(static_cast<int>(slices), [&](int part) {
    const size_t i = static_cast<size_t>(part);
    LineCounter counter;
    if (!ForEachWindow(bytes, bounds[i], bounds[i + 1], window, [&](std::string_view text) { counter.Feed(text); }))
      shrank = true;
    lines[i] = counter.Finish();
  });
  if (shrank) return std::nullopt;
  std::vector<size_t> place(slices + 1, 0);
  for (size_t i = 0; i < slices; ++i) place[i + 1] = place[i] + static_cast<size_t>(lines[i].solid);
  // More lines than a database has records: the reading from the start
  // says where the points run over, or finds the terminator before.
  if (place[slices] == 0 || place[slices] > static_cast<size_t>(INT32_MAX)) return std::nullopt;

  // Second pass: every slice read straight into its place. The calling
  // thread reads the first slice and reports the bytes of all of them.
  SlicedSurvey survey;
  survey.points = RecordBlock(place[slices]);
  std::vector<SliceResult> results(slices);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> bytesRead{0};
  RunParts(static_cast<int>(slices), [&](int part) {
    const size_t i = static_cast<size_t>(part);
    try {
      ReadSlice(bytes, bounds[i], bounds[i + 1], i == 0, survey.points.data() + place[i], place[i + 1] - place[i],
                name, window, stop, bytesRead, i == 0 ? progress : nullptr, results[i]);
    } catch (...) {
      // A stop asked for, or a file that cannot be read any more: the other
      // slices need not go on.
      stop = true;
      throw;
    }
  });

  // The points up to the first group, from the second on, whose number is 0.
  size_t total = 0;
  size_t keep = slices;  // the slice that holds the terminator
  for (size_t i = 0; i < slices; ++i) {
    const SliceResult& r = results[i];
    if (!r.regular) return std::nullopt;
    // The file's first group is a point whatever its number; a later slice
    // that begins with it (the slices before hold only blank lines) took it
    // for a terminator and read no further, so its points are not all here.
    if (i > 0 && total == 0 && r.count > 0 && survey.points[place[i]].Id == 0) return std::nullopt;
    if (r.terminated) {
      total += r.count - 1;
      keep = i;
      break;
    }
    total += r.count;
  }
  // Slices behind the terminator are never looked at, and whatever they
  // hold cannot matter; only the points before it do.
  if (keep == slices) return std::nullopt;
  // A slice with fewer points than lines (a line holding nothing but a
  // byte-order mark) leaves a gap before the next slice's points.
  size_t filled = 0;
  for (size_t i = 0; i <= keep; ++i) {
    const size_t n = i == keep ? results[i].count - 1 : results[i].count;
    if (place[i] != filled) std::memmove(survey.points.data() + filled, survey.points.data() + place[i], n * sizeof(PointRecord));
    filled += n;
  }
  survey.points.Shrink(total);

  // What lies behind the terminator: the rest of its slice, and the slices
  // after it side by side.
  survey.end.offset = results[keep].end;
  const size_t after = slices - keep - 1;
  std::vector<int64_t> linesAfter(after + 1, 0);
  RunParts(static_cast<int>(after + 1), [&](int part) {
    const size_t i = keep + static_cast<size_t>(part);
    linesAfter[static_cast<size_t>(part)] =
        CountLinesAfter(bytes, part == 0 ? survey.end.offset : bounds[i], bounds[i + 1], window);
  });
  for (const int64_t n : linesAfter) survey.end.linesAfter += n;
  if (survey.end.linesAfter > 0) {
    const uint64_t groupEnd = BackOverLineEnds(bytes, survey.end.offset);
    uint64_t before = 0;
    if (groupEnd >= bounds[keep]) {
      for (size_t i = 0; i < keep; ++i) before += lines[i].newlines;
      before += CountNewlines(bytes, bounds[keep], groupEnd, window);
    } else {
      before = CountNewlines(bytes, 0, groupEnd, window);
    }
    survey.end.line = static_cast<int64_t>(before) + 1;
  }
  return survey;
}

namespace {

// A point numbered 0 ends the list wherever it stands; when lines follow
// it, the user hears how many, and where the list ended (a survey cut to
// its first points without a word is a survey lost).
void NoteLinesLeftUnread(const ListEnd& listEnd, const std::string& path, Platform& platform) {
  const int64_t after = listEnd.linesAfter, line = listEnd.line;
  if (after == 0) return;
  platform.Notice("the coordinate file " + path + " ends its list at line " + std::to_string(line) +
                  " with a point numbered 0; the " + std::to_string(after) + (after == 1 ? " line" : " lines") +
                  " after it were not read (a point numbered 0 ends the list: renumber that point if the "
                  "survey goes on)");
}

}  // namespace

RecordBlock ReadSurveyFile(const std::string& path, Platform& platform, const SurveyFileReading& how) {
  // A pipe, a FIFO or a device (standard input among them) can be read only
  // once and may never end: it is read as its text arrives, up to the
  // terminating group. Its size is unknown, and so is the progress's total.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    ProgressGate progress(platform, "Reading " + BaseName(path), 0, 1 << 20);
    std::vector<PointRecord> points = ReadStreamSurvey(path, progress);
    progress.Finish();
    return RecordBlock(std::move(points));
  }
  FileSurveyBytes bytes(path);
  ProgressGate progress(platform, "Reading " + BaseName(path), bytes.Size(), 1 << 20);
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (bytes.Size() >= how.slicedFrom && (how.slicing.threads > 0 || cores > 1)) {
    if (std::optional<SlicedSurvey> sliced = ReadSurveyInSlices(bytes, path, how.slicing, &progress)) {
      NoteLinesLeftUnread(sliced->end, path, platform);
      progress.Finish();
      return std::move(sliced->points);
    }
  }
  FileSource source(path);
  FieldReader reader(source, path);
  std::vector<PointRecord> points;
  // A rough guess of the point count saves regrowing a large vector.
  points.reserve(static_cast<size_t>(std::min<uint64_t>(bytes.Size() / 40 + 1, INT32_MAX)));
  ReadSurveyFromStart(reader, path, points, progress);
  NoteLinesLeftUnread(ListEndAt(bytes, reader.Offset()), path, platform);
  progress.Finish();
  return RecordBlock(std::move(points));
}

std::optional<std::vector<PointRecord>> ReadRegularSurvey(std::string_view text, const std::string& name,
                                                          int threads, size_t* listEnd) {
  HeldSurveyBytes bytes(text);
  SliceOptions options;
  options.threads = std::max(1, threads);
  std::optional<SlicedSurvey> survey = ReadSurveyInSlices(bytes, name, options);
  if (!survey) return std::nullopt;
  if (listEnd) *listEnd = static_cast<size_t>(survey->end.offset);
  return std::move(survey->points).ToVector();
}

}  // namespace dtm
