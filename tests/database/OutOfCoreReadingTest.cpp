// Reading a coordinate file a piece at a time, as a build in bands does:
// for every text and every size of piece, the points handed on, their
// order and indexes, the end of the list and every failure are those of
// reading the whole file.
#include "database/OutOfCoreReading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/RecordFile.h"
#include "survey/SurveyReader.h"
#include "survey/TextSlices.h"
#include "base/ProgressGate.h"
#include "base/Failure.h"
#include "base/SafeFile.h"
#include "support/ScriptedPlatform.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

// Compares two ways of reading a coordinate file, in pieces and as a stream, with reading it
// whole. A SurveyText is written to a temporary file, Whole reads that file with ReadSurveyFile
// for reference, and InPieces or ReadSurveyStream reads the same bytes again. Points, failure text
// and notices end up in a Reading, which the tests compare field by field. The stream test also
// keeps a copy of the bytes and reads that copy in pieces.
struct SurveyText {
  const char* what;
  std::string text;
};

// Both ends are included, and from greater than to gives an empty text. The line for i = 1 is
// "1,1003.25,2007,1.5": 3 % 17 is added to 1000, 7 % 23 to 2000. Calls here start at 1 or later,
// so no generated line has the point number 0.
std::string Lines(int from, int to, const char* end = "\n") {
  std::string text;
  for (int i = from; i <= to; ++i)
    text += std::to_string(i) + "," + std::to_string(1000 + i * 3 % 17) + ".25," + std::to_string(2000 + i * 7 % 23) +
            "," + std::to_string(i % 5) + ".5" + end;
  return text;
}

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// A new entry is picked up by both the piece test and the stream test; its expected result comes
// from Whole, so none needs to be written down.
const std::vector<SurveyText>& Texts() {
  static const std::vector<SurveyText> texts = {
      {"lines", Lines(1, 40) + "0,0,0,0\n"},
      {"CR LF", Lines(1, 30, "\r\n") + "0,0,0,0\r\n"},
      {"no line end after the terminator", Lines(1, 25) + "0,0,0,0"},
      {"a byte-order mark", "\xEF\xBB\xBF" + Lines(1, 12) + "0,0,0,0\n"},
      {"a byte-order mark inside", Lines(1, 6) + "\xEF\xBB\xBF" + Lines(7, 12) + "0,0,0,0\n"},
      {"blank lines", Lines(1, 5) + "\n\n   \n\t\n" + Lines(6, 9) + "\n\n\n\n\n\n\n\n\n\n" + Lines(10, 20) +
                          "0,0,0,0\n"},
      {"lines after the terminator", Lines(1, 15) + "0,0,0,0\n" + Lines(16, 30) + "\n  \nnot a number\n"},
      {"the terminator on the first line of a later piece", Lines(1, 3) + "0,1,2,3\n" + Lines(4, 9)},
      {"the first group numbered 0", "0,5,6,7\n" + Lines(1, 10) + "0,0,0,0\n"},
      {"only the first group", "0,5,6,7\n"},
      {"two groups on a line", Lines(1, 8) + "9,1,2,3,10,4,5,6\n" + Lines(11, 20) + "0,0,0,0\n"},
      {"a group over two lines", Lines(1, 8) + "9,1,\n2,3\n" + Lines(10, 20) + "0,0,0,0\n"},
      {"blanks between the fields", "1 2 3 4\n2\t5 6 7\n3 , 8 , 9 , 10\n0 0 0 0\n"},
      {"a field that is not a number", Lines(1, 17) + "18,1,x2,3\n" + Lines(19, 30) + "0,0,0,0\n"},
      {"no terminator", Lines(1, 22)},
      {"no terminator, no line end", Lines(1, 22) + "23,1,2,3"},
      {"a last group cut short", Lines(1, 22) + "23,1,2"},
      {"a point number beyond 32 bits", Lines(1, 5) + "4294967296,1,2,3\n0,0,0,0\n"},
      {"old Mac line ends", "1,2,3,4\r2,3,4,5\r3,4,5,6\r0,0,0,0\r"},
      {"empty fields", "1,,,\n2,1,2,3\n3,,,\n0,0,0,0\n"},
  };
  return texts;
}

// An empty failure means that nothing was thrown. After a failure the points are not comparable: a
// reading in batches may have handed some on already, while Whole fills them only once the file
// has been read to its end.
struct Reading {
  std::vector<PointRecord> points;
  std::string failure;
  std::vector<std::string> notices;
};

Reading Whole(const std::string& path) {
  Reading r;
  ScriptedPlatform platform;
  try {
    RecordBlock block = ReadSurveyFile(path, platform);
    // The points are copied out because the block goes away at the end of the try.
    r.points.assign(block.data(), block.data() + block.size());
  } catch (const Failure& f) {
    r.failure = f.what();
  }
  // Taken after the catch, so notices given before a failure are kept too.
  r.notices = platform.notices;
  return r;
}

// The notices are not taken from the platform here but built from the list end that the reading
// returns. On a failure there is therefore no notice, and readFromStart keeps the value the caller
// gave it.
Reading InPieces(const std::string& path, const PieceReading& how, bool fromStart, int* startedOver = nullptr,
                 bool* readFromStart = nullptr) {
  Reading r;
  ScriptedPlatform platform;
  try {
    FileSurveyBytes bytes(path);
    ProgressGate progress(platform, "Reading", bytes.Size());
    const PiecesRead read = ReadSurveyInPieces(
        bytes, path, how, fromStart, progress,
        [&](std::span<PointRecord> points, uint64_t first) {
          // Batches come in order, each from where the last one ended.
          EXPECT_EQ(first, r.points.size());
          r.points.insert(r.points.end(), points.begin(), points.end());
        },
        [&] {
          // Emptying the points also resets the order check above: the first batch after starting
          // over must again begin at index 0.
          r.points.clear();
          if (startedOver) ++*startedOver;
        });
    // Counts what is left after starting over, not the batches that were dropped.
    EXPECT_EQ(read.points, r.points.size());
    if (readFromStart) *readFromStart = read.fromStart;
    // An empty note means there is nothing to tell, so it must not be added: an extra empty entry
    // would differ from the notices of the whole reading.
    const std::string note = LinesLeftUnreadNote(ListEndAt(bytes, read.listEnd), path);
    if (!note.empty()) r.notices.push_back(note);
  } catch (const Failure& f) {
    r.failure = f.what();
  }
  return r;
}

TEST(OutOfCoreReading, PiecesOfAnySizeGiveThePointsNotesAndFailuresOfTheWholeFile) {
  TempDir dir;
  const std::string path = dir.File("survey.txt");
  for (const SurveyText& t : Texts()) {
    WriteFile(path, t.text);
    const Reading whole = Whole(path);
    // From one byte, where borders fall inside numbers and between CR and LF, up to 1 MiB, which
    // holds any of these texts in one piece.
    for (uint64_t piece : {1, 2, 7, 16, 23, 64, 200, 1 << 20}) {
      for (int threads : {1, 3}) {
        // A window of 5 bytes is shorter than a generated line, so lines run over window edges;
        // 65536 bytes hold a whole text.
        for (size_t window : {size_t{5}, size_t{1} << 16}) {
          SCOPED_TRACE(std::string(t.what) + ", pieces of " + std::to_string(piece) + " bytes, " +
                       std::to_string(threads) + " threads, windows of " + std::to_string(window));
          PieceReading how;
          how.pieceBytes = piece;
          how.slicing.threads = threads;
          how.slicing.window = window;
          // Small batches give the order check in InPieces many borders to look at.
          how.batchPoints = 3;
          const Reading pieces = InPieces(path, how, false);
          EXPECT_EQ(pieces.failure, whole.failure);
          if (whole.failure.empty()) {
            EXPECT_EQ(pieces.points, whole.points);
          }
          EXPECT_EQ(pieces.notices, whole.notices);
        }
      }
    }
    SCOPED_TRACE(std::string(t.what) + ", from the start");
    // The piece size and slicing stay at their defaults here, as the reading is told to begin at
    // the start.
    PieceReading how;
    how.batchPoints = 4;
    const Reading fromStart = InPieces(path, how, true);
    EXPECT_EQ(fromStart.failure, whole.failure);
    if (whole.failure.empty()) {
      EXPECT_EQ(fromStart.points, whole.points);
    }
    EXPECT_EQ(fromStart.notices, whole.notices);
  }
}

// Lines that do not hold exactly one group of four fields force the reading back to the start.
// Runs of blank lines and a terminator in the middle do not.
TEST(OutOfCoreReading, OnlyAFileThePiecesCannotPromiseIsReadFromItsStart) {
  TempDir dir;
  const std::string path = dir.File("survey.txt");
  struct Case {
    std::string text;
    bool fromStart;
  };
  const std::vector<Case> cases = {
      {Lines(1, 40) + "0,0,0,0\n", false},
      {Lines(1, 10) + "\n\n\n\n\n\n\n\n\n\n\n\n" + Lines(11, 20) + "0,0,0,0\n", false},
      {Lines(1, 4) + "0,1,2,3\n" + Lines(4, 9), false},
      {Lines(1, 8) + "9,1,2,3,10,4,5,6\n" + Lines(11, 20) + "0,0,0,0\n", true},
      {Lines(1, 8) + "9,1,\n2,3\n" + Lines(10, 20) + "0,0,0,0\n", true},
  };
  for (const Case& c : cases) {
    WriteFile(path, c.text);
    PieceReading how;
    // A generated line is 19 or 20 bytes long with its line end, so a piece covers about two lines
    // and the odd line lies well past the first piece.
    how.pieceBytes = 40;
    how.slicing.threads = 2;
    int startedOver = 0;
    bool fromStart = false;
    const Reading r = InPieces(path, how, false, &startedOver, &fromStart);
    EXPECT_EQ(r.points, Whole(path).points);
    EXPECT_EQ(fromStart, c.fromStart) << c.text;
    // The batches handed on before the reading started over are forgotten
    // once, and only when it started over.
    EXPECT_EQ(startedOver, c.fromStart ? 1 : 0);
  }
}

// The bytes of a survey handed on at most `piece` bytes at a time, as a
// pipe hands them on.
class PipedBytes : public TextSource {
 public:
  // Keeps a reference, so the bytes must outlive this object.
  PipedBytes(const SurveyBytes& bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
  // Moves on by what was got, not by what was asked for. With a piece of 5 and a large buffer, the
  // reads start at 0, 5, 10 and so on.
  size_t Read(char* buffer, size_t size) override {
    const size_t got = bytes_.ReadAt(at_, buffer, std::min<size_t>(size, piece_));
    at_ += got;
    return got;
  }

 private:
  const SurveyBytes& bytes_;
  size_t piece_;
  uint64_t at_ = 0;
};

// The bytes run from the file through PipedBytes and CopyingSource into ReadSurveyStream, and
// CopyingSource writes them to the copy on the way.
TEST(OutOfCoreReading, AStreamIsReadAsTheWholeFileAndCopiedByteForByte) {
  TempDir dir;
  const std::string path = dir.File("survey.txt");
  for (const SurveyText& t : Texts()) {
    SCOPED_TRACE(t.what);
    WriteFile(path, t.text);
    const Reading whole = Whole(path);
    FileSurveyBytes bytes(path);
    RecordFile copy = RecordFile::OpenNameless(dir.Path().string(), "copy-", "the copy");
    Reading r;
    ScriptedPlatform platform;
    ProgressGate progress(platform, "Reading", 0);
    PipedBytes source(bytes, 5);  // a few bytes at a time
    CopyingSource copying(source, copy);
    try {
      ReadSurveyStream(copying, path, 2, progress, [&](std::span<PointRecord> points, uint64_t first) {
        EXPECT_EQ(first, r.points.size());
        r.points.insert(r.points.end(), points.begin(), points.end());
      });
    } catch (const Failure& f) {
      r.failure = f.what();
    }
    EXPECT_EQ(r.failure, whole.failure);
    if (whole.failure.empty()) {
      EXPECT_EQ(r.points, whole.points);
    }
    ASSERT_TRUE(copying.Whole());
    // The copy holds the bytes the reading took, from the start: read
    // again, it gives the same points.
    const OpenFileBytes copied(copy, copying.Copied());
    // The copy may be shorter than the text, as a reading can end before the last byte. The
    // comparison below is therefore with the same number of bytes from the start of the text.
    ASSERT_LE(copying.Copied(), t.text.size());
    std::string again(static_cast<size_t>(copying.Copied()), '\0');
    ASSERT_EQ(copied.ReadAt(0, again.data(), again.size()), again.size());
    EXPECT_EQ(again, t.text.substr(0, again.size()));
    if (whole.failure.empty()) {
      PieceReading how;
      how.pieceBytes = 16;
      std::vector<PointRecord> reread;
      ReadSurveyInPieces(copied, path, how, false, progress,
                         [&](std::span<PointRecord> points, uint64_t) {
                           reread.insert(reread.end(), points.begin(), points.end());
                         },
                         [&] { reread.clear(); });
      EXPECT_EQ(reread, whole.points);
    }
  }
}

TEST(OutOfCoreReading, ACopyThatCannotBeWrittenIsGivenUpWithoutStoppingTheReading) {
  TempDir dir;
  const std::string path = dir.File("survey.txt");
  WriteFile(path, Lines(1, 30) + "0,0,0,0\n");
  FileSurveyBytes bytes(path);
  RecordFile copy = RecordFile::OpenNameless(dir.Path().string(), "copy-", "the copy of the survey");
  PipedBytes source(bytes, 64);
  CopyingSource copying(source, copy);
  ScriptedPlatform platform;
  ProgressGate progress(platform, "Reading", 0);
  // The text is 599 bytes long and arrives 64 at a time, so the fault strikes during the second
  // piece, with most of the survey still to be read.
  SetWriteFaultAfterBytes(100);
  uint64_t count = 0;
  ReadSurveyStream(copying, path, 1000, progress, [&](std::span<PointRecord> points, uint64_t) { count += points.size(); });
  // Switched off before the checks, so that later writes are not hit by it.
  SetWriteFaultAfterBytes(-1);
  EXPECT_EQ(count, 30u);
  EXPECT_FALSE(copying.Whole());
  EXPECT_NE(copying.Failed().find("cannot write the copy of the survey"), std::string::npos) << copying.Failed();
  EXPECT_LE(copying.Copied(), 100u);
}

// A line feed stands at every seventh byte from 0, so 100 bytes hold 15, the last at 98. In the
// largest size, a little over 3 MiB, the very last byte is a line feed as well, and size 0 must
// give 0.
TEST(OutOfCoreReading, LineFeedsAreCountedWhateverTheSize) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{100}, (size_t{3} << 20) + 17}) {
    std::string text(size, 'a');
    size_t expected = 0;
    for (size_t i = 0; i < size; i += 7) {
      text[i] = '\n';
      ++expected;
    }
    HeldSurveyBytes bytes(text);
    EXPECT_EQ(CountLineFeeds(bytes), expected) << size;
  }
}

}  // namespace
}  // namespace dtm::testing
