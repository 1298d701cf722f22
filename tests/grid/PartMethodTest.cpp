// The method a part carries: version 4 names it, version 3 parts (which
// hold none) still read as IDW with their exponent and block, and a part
// of a method or version this program does not have is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "GridFixtures.h"
#include "base/Failure.h"
#include "base/Sha256.h"
#include "formats/GridPart.h"
#include "grid/GridRun.h"
#include "methods/Method.h"

namespace dtm::testing {
namespace {

constexpr int32_t kPartRows = 9, kPartColumns = 11;

uint32_t U32At(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return v;
}
void PutU32At(std::string& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}
std::string DigestOf(const std::string& bytes, size_t from, size_t size) {
  Sha256 sha;
  sha.Update(bytes.data() + from, size);
  const Sha256::Digest d = sha.Final();
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// The header's checksum and the whole part's made again after an edit, as
// a writer of that header would have made them (GridPart.h).
std::string Reseal(std::string part) {
  const size_t h = U32At(part, 12);
  part.replace(h - 32, 32, DigestOf(part, 0, h - 32));
  const size_t nodes = part.size() - 32 - h;
  std::string checksum = part.substr(0, h);
  for (size_t at = 0; at < nodes; at += kPartPiece)
    checksum += DigestOf(part, h + at, std::min(kPartPiece, nodes - at));
  part.replace(part.size() - 32, 32, DigestOf(checksum, 0, checksum.size()));
  return part;
}

// The same part as a version 3 writer made it: no method's field.
std::string AsVersion3(std::string part) {
  part.erase(192, 4);
  PutU32At(part, 8, 3);
  PutU32At(part, 12, U32At(part, 12) - 4);
  return Reseal(part);
}

struct ReadPart {
  PartHeader header;
  std::vector<double> values;
  std::vector<uint8_t> flags;
};
ReadPart ReadWhole(const std::string& path) {
  PartReader reader(path);
  ReadPart r{reader.Header(), {}, {}};
  std::vector<double> v(64);
  std::vector<uint8_t> f(64);
  for (size_t n; (n = reader.Read(v, f)) > 0;) {
    r.values.insert(r.values.end(), v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
    r.flags.insert(r.flags.end(), f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return r;
}
std::string FailureOf(const std::string& path) {
  try {
    ReadWhole(path);
  } catch (const Failure& f) {
    return f.what();
  }
  return {};
}

TEST(PartMethod, VersionFourNamesTheMethodAndVersionThreeReadsAsIdw) {
  TempDir dir;
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> x(0, kPartColumns - 1), y(0, kPartRows - 1), z(10, 60);
  std::vector<SurveyPoint> points;
  for (int i = 0; i < 150; ++i) points.push_back({i + 1, x(rng), y(rng), z(rng)});
  const std::string db = dir.File("m.raf");
  WriteGridDatabase(db, GridHeader(0, kPartColumns - 1, 0, kPartRows - 1, kPartRows, kPartColumns), points);
  ProgramState state;
  ScriptedPlatform platform;
  OpenInto(state, platform, db);
  const RecordFile file = RecordFile::Open(db, RecordFile::Mode::ReadOnly);

  struct Case {
    double exponent;
    int32_t block;
  } cases[] = {{2, 4}, {0.5, 6}, {-1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE("exponent " + std::to_string(c.exponent) + ", block " + std::to_string(c.block));
    const std::string path = dir.File("band.part");
    WriteBandPart({file, state.Database->Header(), GridShapeOf(state), IdwMethod(c.exponent, c.block), 1, 3, 7, 0, ""},
                  path);
    const std::string v4 = ReadFile(path);
    ASSERT_EQ(U32At(v4, 8), 4u);
    EXPECT_EQ(U32At(v4, 192), static_cast<uint32_t>(MethodKind::Idw));
    const ReadPart four = ReadWhole(path);
    EXPECT_EQ(four.header.method, IdwMethod(c.exponent, c.block));

    const std::string old = dir.File("old.part");
    WriteFile(old, AsVersion3(v4));
    const ReadPart three = ReadWhole(old);
    EXPECT_EQ(three.header.method, IdwMethod(c.exponent, c.block));
    EXPECT_EQ(three.header.firstRow, 3);
    EXPECT_EQ(three.header.databasePath, four.header.databasePath);
    ASSERT_EQ(three.values.size(), four.values.size());
    EXPECT_EQ(std::memcmp(three.values.data(), four.values.data(), four.values.size() * sizeof(double)), 0);
    EXPECT_EQ(three.flags, four.flags);

    // A method number no method of this program has, sealed as a writer
    // would: refused by name, not read as IDW.
    std::string unknown = v4;
    PutU32At(unknown, 192, 9);
    WriteFile(old, Reseal(unknown));
    EXPECT_NE(FailureOf(old).find("(rows 3 to 7) was computed by a method this dtmgrid does not have"),
              std::string::npos)
        << FailureOf(old);
    // A later version of the format.
    std::string later = v4;
    PutU32At(later, 8, 5);
    WriteFile(old, Reseal(later));
    EXPECT_NE(FailureOf(old).find("is of version 5 of the part format; this dtmgrid reads versions 3 to 4"),
              std::string::npos)
        << FailureOf(old);
  }
}

}  // namespace
}  // namespace dtm::testing
