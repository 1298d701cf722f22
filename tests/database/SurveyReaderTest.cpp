// Reading a coordinate file in slices must give exactly the points that
// reading it from the start gives, or decline so the caller can do that.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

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

#include "database/SurveyReader.h"
#include "platform/Progress.h"
#include "state/Failure.h"
#include "state/FieldReader.h"
#include "support/ScriptedPlatform.h"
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

// A text handed out in pieces whose sizes come from `rng`, as a pipe hands
// out what its writer wrote; it keeps where its last piece began.
class PieceSource : public TextSource {
 public:
  PieceSource(const std::string& text, std::mt19937& rng, size_t largest) : text_(text), rng_(rng), largest_(largest) {}
  size_t Read(char* buffer, size_t size) override {
    size_t n = std::min({size, 1 + rng_() % largest_, text_.size() - at_});
    std::memcpy(buffer, text_.data() + at_, n);
    lastStart_ = at_;
    at_ += n;
    return n;
  }
  size_t LastStart() const { return lastStart_; }

 private:
  const std::string& text_;
  std::mt19937& rng_;
  size_t largest_;
  size_t at_ = 0, lastStart_ = 0;
};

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
    PieceSource source(text, rng, largest);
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

}  // namespace
}  // namespace dtm
