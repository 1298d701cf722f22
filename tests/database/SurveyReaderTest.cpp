// Reading a coordinate file in slices must give exactly the points that
// reading it from the start gives, or decline so the caller can do that.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "survey/SurveyReader.h"
#include "base/ProgressGate.h"
#include "base/Failure.h"
#include "survey/FieldReader.h"
#include "support/ScriptedPlatform.h"
#include "support/PieceSource.h"
#include "support/PipeWriter.h"
#include "support/TempDir.h"

namespace dtm {
namespace {

// The builder's reading from the start: the first group always, then up to
// the first group whose point number is 0; nullopt when there is none.
std::optional<std::vector<PointRecord>> ReadFromStart(const std::string& text) {
  try {
    FieldReader reader(text, "survey.txt");
    std::vector<PointRecord> points;
    PointGroup g;
    for (size_t n = 0;; ++n) {
      if (!reader.ReadGroup(g)) return std::nullopt;
      if (n > 0 && g.Id == 0) return points;
      points.push_back({g.Id, g.X, g.Y, g.Z, 0, 0});
    }
  } catch (const Failure&) {
    return std::nullopt;
  }
}

std::string Line(std::mt19937& rng, int id) {
  std::uniform_real_distribution<double> coord(-1000, 1000);
  char buffer[128];
  const char* formats[] = {"%d,%.3f,%.3f,%.2f", "%d, %.3f , %.3f,%.2f", "%d %.3f\t%.3f %.2f",
                           "%d,%.3f,%.3f,%.2f,"};
  std::snprintf(buffer, sizeof buffer, formats[rng() % 4], id, coord(rng), coord(rng), coord(rng));
  return buffer;
}

std::string Ending(std::mt19937& rng) { return rng() % 3 == 0 ? "\n" : "\r\n"; }

TEST(SurveyReader, RegularFilesReadInSlicesGiveThePointsOfReadingFromTheStart) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    std::string text;
    int count = 1 + static_cast<int>(rng() % 400);
    for (int i = 0; i < count; ++i) {
      if (rng() % 50 == 0) text += "   " + Ending(rng);  // blank lines never end the list
      // Point number 0 only as the first group, which is a point all the same.
      text += Line(rng, i == 0 && rng() % 5 == 0 ? 0 : 1 + static_cast<int>(rng() % 100000)) + Ending(rng);
    }
    text += "0,0,0,0";
    if (rng() % 3 == 0) {
      text += Ending(rng) + "17,1,2,3\r\nwhatever follows is never read\r\n1,2\r\n";
    } else if (rng() % 2) {
      text += Ending(rng);
    }
    auto expected = ReadFromStart(text);
    ASSERT_TRUE(expected) << text;
    for (int threads : {1, 2, 3, 7}) {
      auto sliced = ReadRegularSurvey(text, "survey.txt", threads);
      ASSERT_TRUE(sliced) << "trial " << trial << " threads " << threads << "\n" << text.substr(0, 300);
      EXPECT_EQ(*sliced, *expected) << "trial " << trial << " threads " << threads;
    }
  }
}

TEST(SurveyReader, AnyOtherFileIsDeclinedOrReadTheSame) {
  const std::vector<std::string> oddities = {
      "1,2,3,4,5,6,7,8",          // two groups on one line
      "9,10,11\r\n12",             // a group across two lines
      "9,ten,11,12",               // a field that is not a number
      "4294967296,1,2,3",          // a point number beyond 32 bits
      "9,1e999,2,3",               // a coordinate beyond the doubles
      "9,,2,3",                    // an empty field
  };
  std::mt19937 rng(5);
  for (size_t kind = 0; kind < oddities.size(); ++kind) {
    for (int trial = 0; trial < 40; ++trial) {
      std::string text;
      int count = 1 + static_cast<int>(rng() % 200);
      int odd = static_cast<int>(rng() % static_cast<unsigned>(count + 3));
      for (int i = 0; i < count; ++i) {
        text += (i == odd ? oddities[kind] : Line(rng, 1 + i)) + Ending(rng);
      }
      if (rng() % 4) text += "0,0,0,0\r\n";  // sometimes no terminator at all
      if (odd >= count) text += oddities[kind] + "\r\n";  // only behind the terminator
      auto expected = ReadFromStart(text);
      for (int threads : {1, 2, 5}) {
        auto sliced = ReadRegularSurvey(text, "survey.txt", threads);
        if (sliced) {
          ASSERT_TRUE(expected) << "kind " << kind << " trial " << trial;
          EXPECT_EQ(*sliced, *expected) << "kind " << kind << " trial " << trial;
        }
      }
    }
  }
}

TEST(SurveyReader, AByteOrderMarkInsideTheFileIsNoMarkToASlice) {
  // Only the file's first bytes may be a byte-order mark; anywhere else they
  // make a point number that is not a number, which the reading from the
  // start reports. A slice beginning on such a line must not skip them.
  const std::vector<std::string> lines = {"1,0,0,1", "2,30,0,6", "3,0,20,7", "4,5,5,5", "5,9,9,9"};
  for (size_t marked = 1; marked < lines.size(); ++marked) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i == marked ? "\xEF\xBB\xBF" : "") + lines[i] + "\n";
    text += "0,0,0,0\n";
    ASSERT_FALSE(ReadFromStart(text)) << "the marked line " << marked + 1 << " reads";
    for (int threads = 2; threads <= 8; ++threads) {
      EXPECT_FALSE(ReadRegularSurvey(text, "survey.txt", threads)) << "line " << marked << ", threads " << threads;
    }
  }
  // At the very start it is a mark, and the slices read the file.
  auto marked = ReadRegularSurvey("\xEF\xBB\xBF" "1,0,0,1\n2,30,0,6\n0,0,0,0\n", "survey.txt", 2);
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->size(), 2u);
}

TEST(SurveyReader, AFileWithoutTerminatorIsLeftToTheReaderThatNamesIt) {
  EXPECT_FALSE(ReadRegularSurvey("1,2,3,4\r\n2,3,4,5\r\n", "survey.txt", 2));
  EXPECT_FALSE(ReadRegularSurvey("0,0,0,0\r\n", "survey.txt", 2));
  auto single = ReadRegularSurvey("0,1,2,3\r\n0,0,0,0", "survey.txt", 3);
  ASSERT_TRUE(single);
  ASSERT_EQ(single->size(), 1u);
  EXPECT_EQ((*single)[0].X, 1);
}

// ------------------------------------------------------------ as a stream

// The points of a reading, or the message that ended it.
struct Reading {
  std::vector<PointRecord> points;
  std::string failure;
  bool operator==(const Reading&) const = default;
};

void PrintTo(const Reading& r, std::ostream* out) {
  *out << r.points.size() << " points" << (r.failure.empty() ? "" : ", failure: " + r.failure);
}

template <typename Read>
Reading Take(Read read) {
  Reading r;
  try {
    read(r.points);
  } catch (const Failure& f) {
    r.failure = f.what();
  }
  return r;
}

Reading FromText(const std::string& text) {
  testing::ScriptedPlatform platform;
  ProgressGate progress(platform, "Reading", text.size());
  return Take([&](std::vector<PointRecord>& points) {
    FieldReader reader(text, "survey.txt");
    ReadSurveyFromStart(reader, "survey.txt", points, progress);
  });
}

// A random survey, now and then with one of the lines that a reading must
// refuse, and sometimes without its terminator.
std::string RandomSurvey(std::mt19937& rng) {
  const std::vector<std::string> oddities = {
      "9,ten,11,12", "l3,1,2,3", "9,1e999,2,3", "4294967296,1,2,3", "9,nan,1,1", "9,10,11\r\n12",
      "1,2,3,4,5,6,7,8", "9,,2,3", "  \t ", "", "\xEF\xBB\xBF" "7,1,2,3", std::string("5,\0,1,1", 7)};
  std::string text = rng() % 4 == 0 ? "\xEF\xBB\xBF" : "";
  int count = 1 + static_cast<int>(rng() % 60);
  for (int i = 0; i < count; ++i) {
    text += (rng() % 25 == 0 ? oddities[rng() % oddities.size()] : Line(rng, 1 + i)) + Ending(rng);
    if (rng() % 30 == 0) text += "\r";  // an old Mac line end
  }
  if (rng() % 5) text += "0,0,0,0";
  if (rng() % 2) text += Ending(rng);
  if (rng() % 3 == 0) text += "whatever follows, ten,11\r\n";
  return text;
}

TEST(SurveyReader, AStreamGivesThePointsOrTheFailureOfTheSameBytesInAFile) {
  std::mt19937 rng(2024);
  testing::ScriptedPlatform platform;
  for (int trial = 0; trial < 1500; ++trial) {
    const std::string text = RandomSurvey(rng);
    const Reading expected = FromText(text);
    const size_t largest = trial % 3 == 0 ? 1 : trial % 3 == 1 ? 7 : 300;
    // Pieces whose sizes come from `rng`, as a pipe hands out what its
    // writer wrote.
    testing::PieceSource source(text, [&rng, largest] { return 1 + rng() % largest; });
    size_t offset = 0;
    ProgressGate progress(platform, "Reading", 0);
    Reading streamed = Take([&](std::vector<PointRecord>& points) {
      FieldReader reader(source, "survey.txt");
      ReadSurveyFromStart(reader, "survey.txt", points, progress);
      offset = reader.Offset();
    });
    ASSERT_EQ(streamed, expected) << "trial " << trial << ", pieces up to " << largest << "\n" << text;
    // Nothing behind the terminator is read: the last piece was needed to
    // see a byte of the terminating group or the one right behind it.
    if (expected.failure.empty()) {
      EXPECT_LE(source.LastStart(), offset) << "trial " << trial << "\n" << text;
    }
  }
}


Reading FromStream(const std::string& path) {
  testing::ScriptedPlatform platform;
  ProgressGate progress(platform, "Reading", 0);
  return Take([&](std::vector<PointRecord>& points) { points = ReadStreamSurvey(path, progress); });
}

// The reading with the file's name in its message put as "%"; a failed
// one keeps no points.
Reading Unnamed(Reading r, const std::string& path) {
  size_t at = r.failure.find(path);
  if (at != std::string::npos) r.failure.replace(at, path.size(), "%");
  if (!r.failure.empty()) r.points.clear();
  return r;
}

TEST(SurveyReader, PipesAndFifosReadAsTheirBytesWouldInAFile) {
  std::mt19937 rng(99);
  std::string large;
  for (int i = 0; i < 20000; ++i) large += Line(rng, 1 + i) + Ending(rng);
  const std::vector<std::string> texts = {
      large + "0,0,0,0\r\n",
      large + "0,0,0,0\r\n" + large,  // the writer is left with bytes nobody reads
      large,                          // no terminator
      "1,2,3,4\n2,5,nan,1\n0,0,0,0\n",
      "\xEF\xBB\xBF" "1,2,3,4\r5,6,7,8\r0,0,0,0\r",
  };
  testing::TempDir dir;
  const std::string fifo = dir.File("survey.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  for (size_t i = 0; i < texts.size(); ++i) {
    // The messages name the file as the user gave it.
    const Reading expected = Unnamed(FromText(texts[i]), "survey.txt");
    {
      testing::PipeWriter writer(texts[i], fifo);
      EXPECT_EQ(Unnamed(FromStream(fifo), fifo), expected) << "FIFO, text " << i;
    }
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string path = "/dev/fd/" + std::to_string(ends[0]);
    {
      testing::PipeWriter writer(texts[i], "", ends[1]);
      Reading streamed = FromStream(path);
      // With no reader left, a writer stuck on a full pipe gives up.
      ::close(ends[0]);
      EXPECT_EQ(Unnamed(streamed, path), expected) << "pipe, text " << i;
    }
  }
}

TEST(SurveyReader, AnEndlessDeviceIsAFailureNotAnEndlessRead) {
  Reading r = FromStream("/dev/zero");
  EXPECT_TRUE(r.points.empty());
  EXPECT_EQ(r.failure.rfind("/dev/zero line 1: the point number \"\\x00\\x00", 0), 0u) << r.failure;
  EXPECT_NE(r.failure.find("is not a number"), std::string::npos) << r.failure;
  Reading missing = FromStream("/no/such/device");
  EXPECT_EQ(missing.failure, "cannot open /no/such/device: No such file or directory");
}

// ------------------------------------------------------------ window by window

// Where reading from the start ends the list: the offset behind the
// terminating group, the line it stands on (the line feeds before its last
// field, plus one) and the lines behind it that hold anything but blanks
// (a line ends at a line feed or a carriage return).
struct EndSeen {
  uint64_t offset = 0;
  int64_t line = 0;
  int64_t after = 0;
};

std::optional<EndSeen> EndFromStart(const std::string& text) {
  try {
    FieldReader reader(text, "survey.txt");
    PointGroup g;
    for (size_t n = 0;; ++n) {
      if (!reader.ReadGroup(g)) return std::nullopt;
      if (n > 0 && g.Id == 0) break;
    }
    EndSeen end;
    end.offset = reader.Offset();
    std::string line;
    for (size_t i = end.offset; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
        if (line.find_first_not_of(" \t") != std::string::npos) ++end.after;
        line.clear();
      } else {
        line += text[i];
      }
    }
    size_t groupEnd = end.offset;
    while (groupEnd > 0 && (text[groupEnd - 1] == '\n' || text[groupEnd - 1] == '\r')) --groupEnd;
    end.line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(groupEnd), '\n');
    return end;
  } catch (const Failure&) {
    return std::nullopt;
  }
}

// A survey with one group a line in the ways files write them: LF and
// CR LF, blanks and tabs between the numbers, blank lines, lines long
// enough to outgrow a small window, perhaps a byte-order mark (alone on
// the first line, or in front of the first group), perhaps no line end
// after the last line, and now and then lines behind the terminator.
std::string WindowedSurvey(std::mt19937& rng) {
  std::string text;
  switch (rng() % 6) {
    case 0: text = "\xEF\xBB\xBF"; break;
    case 1: text = "\xEF\xBB\xBF" + Ending(rng); break;  // the mark alone on its line
    default: break;
  }
  const int count = 1 + static_cast<int>(rng() % 120);
  for (int i = 0; i < count; ++i) {
    if (rng() % 15 == 0) text += (rng() % 2 ? " \t " : "") + Ending(rng);
    std::string line = Line(rng, i == 0 && rng() % 4 == 0 ? 0 : 1 + static_cast<int>(rng() % 100000));
    if (rng() % 40 == 0) line.insert(line.find_first_of(", \t"), std::string(1 + rng() % 300, ' '));
    text += line + Ending(rng);
  }
  text += rng() % 4 == 0 ? "0,0,0,0," : "0,0,0,0";
  switch (rng() % 5) {
    case 0: break;  // the last line has no line end
    case 1: text += Ending(rng) + "   " + Ending(rng) + "17,1,2,3\r\nwhatever follows\r\n1,2"; break;
    case 2: text += Ending(rng) + "\r\n\r\n"; break;
    default: text += Ending(rng); break;
  }
  return text;
}

TEST(SurveyReader, SlicesReadInWindowsOfAnySizeGiveThePointsAndTheEndOfReadingFromTheStart) {
  std::mt19937 rng(1871);
  for (int trial = 0; trial < 60; ++trial) {
    const std::string text = WindowedSurvey(rng);
    const auto expected = ReadFromStart(text);
    const auto end = EndFromStart(text);
    ASSERT_TRUE(expected && end) << text;
    const HeldSurveyBytes bytes(text);
    for (size_t window : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{8}, size_t{13}, size_t{64}, size_t{1000}}) {
      for (int threads : {1, 2, 3, 7}) {
        SCOPED_TRACE("trial " + std::to_string(trial) + ", window " + std::to_string(window) + ", threads " +
                     std::to_string(threads));
        const std::optional<SlicedSurvey> sliced = ReadSurveyInSlices(bytes, "survey.txt", {threads, window});
        ASSERT_TRUE(sliced) << text;
        ASSERT_TRUE(std::equal(sliced->points.Span().begin(), sliced->points.Span().end(), expected->begin(),
                               expected->end()))
            << sliced->points.size() << " points, from the start " << expected->size() << "\n" << text;
        EXPECT_EQ(sliced->end.offset, end->offset);
        EXPECT_EQ(sliced->end.linesAfter, end->after);
        if (end->after > 0) {
          EXPECT_EQ(sliced->end.line, end->line);
        }
      }
    }
  }
}

// A file that is shorter than it said when its lines were counted, or
// shrinks between the counting and the reading, is left to the reading
// from the start.
class ShrinkingBytes : public SurveyBytes {
 public:
  ShrinkingBytes(const std::string& text, uint64_t claimed, bool shrinks)
      : text_(text), claimed_(claimed), shrinks_(shrinks) {}
  uint64_t Size() const override { return claimed_; }
  size_t ReadAt(uint64_t offset, char* buffer, size_t size) const override {
    // Once a read has reached its end, the file holds only its first half.
    const size_t held = shrunk_ ? text_.size() / 2 : text_.size();
    if (offset + size >= text_.size() && shrinks_) shrunk_ = true;
    if (offset >= held) return 0;
    const size_t n = std::min<size_t>(size, held - static_cast<size_t>(offset));
    std::memcpy(buffer, text_.data() + offset, n);
    return n;
  }

 private:
  const std::string& text_;
  uint64_t claimed_;
  bool shrinks_;
  mutable std::atomic<bool> shrunk_{false};
};

TEST(SurveyReader, AFileThatShrinksUnderTheReadingIsDeclined) {
  std::string text;
  for (int i = 1; i <= 200; ++i) text += std::to_string(i) + ",1.5,2.5," + std::to_string(i) + "\r\n";
  text += "0,0,0,0\r\n";
  ASSERT_TRUE(ReadFromStart(text));
  for (int threads : {1, 3}) {
    for (size_t window : {size_t{7}, size_t{4096}}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", window " + std::to_string(window));
      EXPECT_TRUE(ReadSurveyInSlices(ShrinkingBytes(text, text.size(), false), "s", {threads, window}));
      // Longer than it is.
      EXPECT_FALSE(ReadSurveyInSlices(ShrinkingBytes(text, text.size() + 100, false), "s", {threads, window}));
      // Whole while its lines are counted, half of it when they are read.
      EXPECT_FALSE(ReadSurveyInSlices(ShrinkingBytes(text, text.size(), true), "s", {threads, window}));
    }
  }
}

// The builder's reading of a coordinate file at a path, with every file
// read in slices of small windows against the reading from the start: the
// same points, the same failure (its line too) and the same notes, whatever
// line a window edge cuts.
struct FileReading {
  std::vector<PointRecord> points;
  std::string failure;
  std::vector<std::string> notices;
  bool operator==(const FileReading&) const = default;
};

void PrintTo(const FileReading& r, std::ostream* out) {
  *out << r.points.size() << " points" << (r.failure.empty() ? "" : ", failure: " + r.failure);
  for (const std::string& n : r.notices) *out << ", notice: " << n;
}

FileReading ReadAtPath(const std::string& path, const SurveyFileReading& how) {
  testing::ScriptedPlatform platform;
  FileReading r;
  try {
    RecordBlock points = ReadSurveyFile(path, platform, how);
    r.points = std::move(points).ToVector();
  } catch (const Failure& f) {
    r.failure = f.what();
  }
  r.notices = platform.notices;
  return r;
}

TEST(SurveyReader, AFileReadInSlicesFailsAndIsNotedAsReadFromTheStart) {
  std::mt19937 rng(303);
  std::string lines;
  for (int i = 1; i <= 30; ++i) lines += Line(rng, i) + (i % 3 ? "\r\n" : "\n");
  std::vector<std::string> texts = {
      lines + "0,0,0,0",                                  // no line end at the end
      lines + "0,0,0,0\r\n",
      lines + "0,0,0,0,\r\n\r\n1,2,3,4\r\n  5 6 7 8\n",    // lines behind the terminator
      lines + "0,0,0,0\n" + lines,                        // a second survey behind it
      lines,                                              // no terminator
      lines + "0,0",                                      // a terminator cut short
      "\xEF\xBB\xBF" + lines + "0,0,0,0\r\n",
      "\xEF\xBB\xBF\r\n" + lines + "0,0,0,0\r\n",           // the mark alone on the first line
      "0,1,2,3\r\n" + lines + "0,0,0,0\r\n",                // the first group is a point all the same
      "\r\n  \r\n\n0,1,2,3\r\n" + lines + "0,0,0,0\r\n",    // and so after blank lines
      "1,2,3,4\r5,6,7,8\r0,0,0,0\r",                      // old Mac line ends
      "1" + std::string(3000, ' ') + ",2,3,4\n" + lines + "0,0,0,0\n",
  };
  // A line the reading must refuse, on every line in turn.
  const std::vector<std::string> refused = {"9,ten,11,12", "4294967296,1,2,3", "9,1e999,2,3", "\xEF\xBB\xBF" "7,1,2,3"};
  for (size_t k = 0; k < refused.size(); ++k) {
    for (size_t at = 0; at <= 31; at += 1 + k) {
      std::string text;
      size_t line = 0;
      for (size_t from = 0; from < lines.size(); ++line) {
        const size_t next = lines.find('\n', from) + 1;
        text += (line == at ? refused[k] + "\n" : "") + lines.substr(from, next - from);
        from = next;
      }
      if (at >= line) text += refused[k] + "\r\n";
      texts.push_back(text + "0,0,0,0\r\n");
    }
  }
  testing::TempDir dir;
  const std::string path = dir.File("survey.txt");
  for (size_t t = 0; t < texts.size(); ++t) {
    testing::WriteFile(path, texts[t]);
    SurveyFileReading fromStart;
    fromStart.slicedFrom = UINT64_MAX;
    const FileReading expected = ReadAtPath(path, fromStart);
    // The reading from the start of the file is that of its text.
    Reading held = FromText(texts[t]);
    EXPECT_EQ(Unnamed({expected.points, expected.failure}, path), Unnamed(held, "survey.txt")) << "text " << t;
    for (size_t window : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{7}, size_t{16}, size_t{33}, size_t{64}}) {
      for (int threads : {1, 2, 3, 5}) {
        SurveyFileReading sliced;
        sliced.slicedFrom = 0;
        sliced.slicing = {threads, window};
        EXPECT_EQ(ReadAtPath(path, sliced), expected)
            << "text " << t << ", window " << window << ", threads " << threads << "\n" << texts[t];
      }
    }
  }
}

TEST(SurveyReader, AStopAskedForWhileTheSlicesAreReadStopsTheReading) {
  std::mt19937 rng(8);
  std::string text;
  while (text.size() < (size_t{6} << 20)) text += Line(rng, 1 + static_cast<int>(text.size() % 99991)) + "\r\n";
  text += "0,0,0,0\r\n";
  testing::TempDir dir;
  const std::string path = dir.File("survey.txt");
  testing::WriteFile(path, text);
  SurveyFileReading sliced;
  sliced.slicedFrom = 0;
  sliced.slicing = {3, size_t{1} << 16};
  testing::ScriptedPlatform platform;
  platform.cancelAfter = 1;  // the opening report passes, the next one stops
  EXPECT_THROW(ReadSurveyFile(path, platform, sliced), Cancelled);
  EXPECT_EQ(platform.progressCalls, 2);
  // Without the stop the same reading goes through.
  testing::ScriptedPlatform patient;
  EXPECT_GT(ReadSurveyFile(path, patient, sliced).size(), size_t{100000});
}

}  // namespace
}  // namespace dtm
