// The 36-byte record on disk, record numbering from 1, and files that are
// created when missing and never truncated.
#include "database/RecordFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/Failure.h"
#include "support/TempDir.h"

namespace dtm::testing {
namespace {

// Writes two digits per byte, high half first, in storage order, so the bytes 0x02 0x01 give
// "0201".
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned matters here: where plain char is signed, a byte such as 0xf0 would be negative and
  // index outside digits.
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(PointRecord, IsThirtySixLittleEndianBytesWithoutPadding) {
  // Id 0x01020304, X 1.0, Y -2.0, Z 0.5, Cell 258, Placed -1.
  PointRecord r{0x01020304, 1.0, -2.0, 0.5, 258, -1};
  unsigned char bytes[kRecordSize];
  EncodeRecord(r, bytes);
  // The length is passed explicitly because the encoding contains zero bytes, which would end a C
  // string early.
  std::string text(reinterpret_cast<char*>(bytes), kRecordSize);
  // Low bytes come first: 258 is 0x0102, hence 02 01 00 00. The widths 4 + 3 * 8 + 4 + 4 add up to
  // 36, leaving no room for padding.
  EXPECT_EQ(Hex(text),
            "04030201"           // Id
            "000000000000f03f"   // X = 1
            "00000000000000c0"   // Y = -2
            "000000000000e03f"   // Z = 0.5
            "02010000"           // Cell = 258
            "ffffffff");         // Placed = -1
  EXPECT_EQ(DecodeRecord(bytes), r);
}

TEST(RecordFile, NumbersRecordsFromOneAndExtendsTheFileOnWrite) {
  TempDir dir;
  std::string path = dir.File("points.raf");
  {
    // The inner block ends this object's life before ReadFile examines the bytes on disk.
    RecordFile file = RecordFile::Open(path, RecordFile::Mode::OpenOrCreate);
    EXPECT_EQ(file.SizeBytes(), 0u) << "a missing file is created empty";
    file.WriteRecord(3, PointRecord{7, 1, 2, 3, 4, 1});
    EXPECT_EQ(file.SizeBytes(), 3u * kRecordSize);
    // Filling bytes 0 to 35 afterwards leaves record 2, bytes 36 to 71, as the only gap.
    file.WriteRecord(1, PointRecord{1, 0, 0, 0, 0, 0});
    PointRecord r;
    ASSERT_TRUE(file.ReadRecord(3, r));
    EXPECT_EQ(r, (PointRecord{7, 1, 2, 3, 4, 1}));
    EXPECT_FALSE(file.ReadRecord(4, r)) << "a record behind the end cannot be read";
    EXPECT_FALSE(file.ReadRecord(0, r));
  }
  std::string bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), 108u);
  EXPECT_EQ(bytes[72], 7) << "record 3 starts at byte 72";
  EXPECT_EQ(bytes.substr(36, 36), std::string(36, '\0')) << "the gap before record 3 reads as zeros";
}

TEST(RecordFile, OpeningNeverTruncatesAndAPartRecordIsNotRead) {
  TempDir dir;
  std::string path = dir.File("old.raf");
  // This makes 190 bytes: five whole records up to byte 180, then 10 bytes of a sixth that would
  // need 216.
  std::string old(5 * kRecordSize + 10, 'x');
  WriteFile(path, old);
  {
    RecordFile file = RecordFile::Open(path, RecordFile::Mode::OpenOrCreate);
    file.WriteRecord(1, PointRecord{});
    PointRecord r;
    EXPECT_TRUE(file.ReadRecord(5, r));
    EXPECT_FALSE(file.ReadRecord(6, r)) << "only 10 bytes of record 6 exist";
  }
  std::string now = ReadFile(path);
  ASSERT_EQ(now.size(), old.size());
  // Only the first 36 bytes may differ; the other 154, part record included, must survive the
  // write.
  EXPECT_EQ(now.substr(kRecordSize), old.substr(kRecordSize));
}

TEST(RecordFile, CreateExclusiveRefusesAnExistingFileAndLeavesIt) {
  TempDir dir;
  std::string path = dir.File("taken.scr");
  WriteFile(path, "somebody's file");
  try {
    RecordFile::Open(path, RecordFile::Mode::CreateExclusive);
    FAIL() << "an existing file was opened";
  } catch (const Failure& f) {
    // The message must contain the path, so that the user can tell which file was refused.
    EXPECT_NE(std::string(f.what()).find(path), std::string::npos) << f.what();
  }
  EXPECT_EQ(ReadFile(path), "somebody's file");
}

}  // namespace
}  // namespace dtm::testing
