#include "survey/TextSlices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "database/RecordBlock.h"
#include "base/ProgressGate.h"
#include "base/ErrnoFailure.h"
#include "base/Failure.h"
#include "base/Parallel.h"

namespace dtm {

namespace {

// A line this long is no line of a regular survey (four numbers of at most
// 1 MiB each and their separators) or of a table (rows of at most 1 MiB);
// it is left to the reading from the start rather than held.
constexpr size_t kLongestLine = size_t{16} << 20;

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

bool ForEachWindow(const SurveyBytes& bytes, uint64_t from, uint64_t to, size_t window,
                   const std::function<void(std::string_view)>& use) {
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

std::vector<uint64_t> LineSlices(const SurveyBytes& bytes, uint64_t from, int threads, size_t window) {
  const uint64_t size = bytes.Size();
  threads = std::max(1, threads);
  window = std::max<size_t>(1, window);
  const auto share = [&](int k) {
    return from + (size - std::min(from, size)) * static_cast<uint64_t>(k) / static_cast<uint64_t>(threads);
  };
  std::vector<std::optional<uint64_t>> starts(static_cast<size_t>(threads));
  starts[0] = std::min(from, size);
  RunParts(threads - 1, [&](int part) {
    const int k = part + 1;
    if (k >= threads) return;
    const std::optional<uint64_t> start = LineStartIn(bytes, share(k), share(k + 1), window);
    if (start && *start < size) starts[static_cast<size_t>(k)] = start;
  });
  std::vector<uint64_t> bounds;
  for (const auto& start : starts)
    if (start && (bounds.empty() || *start > bounds.back())) bounds.push_back(*start);
  bounds.push_back(size);
  return bounds;
}

std::optional<std::vector<LineCounts>> CountSliceLines(const SurveyBytes& bytes, const std::vector<uint64_t>& bounds,
                                                       size_t window, bool quotes) {
  const size_t slices = bounds.size() - 1;
  std::vector<LineCounts> lines(slices);
  std::atomic<bool> shrank{false};
  RunParts(static_cast<int>(slices), [&](int part) {
    const size_t i = static_cast<size_t>(part);
    LineCounter counter;
    bool quoted = false;
    if (!ForEachWindow(bytes, bounds[i], bounds[i + 1], std::max<size_t>(1, window), [&](std::string_view text) {
          counter.Feed(text);
          if (quotes && !quoted) quoted = std::memchr(text.data(), '"', text.size()) != nullptr;
        }))
      shrank = true;
    LineCounts counts = counter.Finish();
    counts.quotes = quoted;
    lines[i] = counts;
  });
  if (shrank) return std::nullopt;
  return lines;
}

LinesRead ForEachLines(const SurveyBytes& bytes, uint64_t begin, uint64_t end, size_t window,
                       const std::atomic<bool>& halt, std::atomic<uint64_t>& bytesRead, ProgressGate* progress,
                       const std::function<bool(std::string_view text, uint64_t offset)>& use) {
  window = std::max<size_t>(1, window);
  MappedBytes buffer;
  size_t carried = 0;          // bytes of an unfinished line at the front of the buffer
  uint64_t textStart = begin;  // file offset of the buffer's first byte
  for (uint64_t at = begin; at < end;) {
    if (halt.load(std::memory_order_relaxed)) return LinesRead::kHalted;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(window, end - at));
    if (buffer.size() < carried + want) {
      MappedBytes larger(std::max(carried + want, 2 * buffer.size()));
      if (carried > 0) std::memcpy(larger.data(), buffer.data(), carried);
      buffer = std::move(larger);
    }
    const size_t got = bytes.ReadAt(at, buffer.data() + carried, want);
    // The file is shorter than it was when the lines were counted.
    if (got < want) return LinesRead::kShort;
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
        if (carried > kLongestLine) return LinesRead::kTooLong;
        continue;
      }
    }
    if (!use(std::string_view(buffer.data(), whole), textStart)) return LinesRead::kStopped;
    std::memmove(buffer.data(), buffer.data() + whole, held - whole);
    carried = held - whole;
    textStart += whole;
  }
  return LinesRead::kDone;
}

}  // namespace dtm
