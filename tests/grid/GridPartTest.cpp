// Part files of banded runs: the checksum they rest on, what a part keeps
// of each node, every cut and every damaged byte refused, the checks that
// keep parts of different runs apart, the parts streamed back into the
// sinks of a whole run, and the bands a plan cuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "GridFixtures.h"
#include "grid/BandedGrid.h"
#include "formats/DtmFile.h"
#include "grid/BandPlan.h"
#include "formats/GridPart.h"
#include "formats/PartMerge.h"
#include "grid/GridRun.h"
#include "base/Failure.h"

namespace dtm::testing {
namespace {

// Feeds the bytes to the hash in slices whose sizes run through `chunks` in a circle; with no
// chunks they go in at once. Empty input never enters the loop, so Final is then called on a hash
// that was given nothing. A chunk of 0 would never move `at` forward and must not be passed.
std::string Hex(const std::string& bytes, const std::vector<size_t>& chunks = {}) {
  Sha256 hash;
  size_t at = 0, k = 0;
  while (at < bytes.size()) {
    // The last slice is cut to what is left: 65 bytes with slices of 3 and 64 go in as 3 and then
    // 62, not 64.
    const size_t n = chunks.empty() ? bytes.size() : std::min(chunks[k++ % chunks.size()], bytes.size() - at);
    hash.Update(bytes.data() + at, n);
    at += n;
  }
  const Sha256::Digest digest = hash.Final();
  return HexText(digest);
}

TEST(Sha256, KnownDigestsWhateverTheSlicesTheBytesComeIn) {
  struct Case {
    std::string bytes, digest;
  };
  // In SHA-256 a byte of padding and 8 bytes of length follow the message. 55 bytes are the most
  // that still fit one block (55 + 1 + 8 = 64), 56 need a second, and 119 = 64 + 55 is the same
  // edge one block later.
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Around the block of 64 bytes and the 8 bytes of the length.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes.size()) + " bytes");
    EXPECT_EQ(Hex(c.bytes), c.digest);
    EXPECT_EQ(Hex(c.bytes, {1}), c.digest);
    // These slices meet the 64-byte block in different ways: 3 + 64 runs over the end of a block,
    // 3 + 64 + 61 = 128 stops right on one, and the 200 that follow start on a boundary and span
    // several blocks.
    EXPECT_EQ(Hex(c.bytes, {3, 64, 61, 200, 7}), c.digest);
  }
}

// A grid of 23 x 21 nodes (so rows begin inside lines of ten values) with
// points anywhere, some on nodes, and a hole whose nodes have empty blocks.
class PartFixture : public ::testing::Test {
 protected:
  // Nodes, not cells: there are 22 rows of 20 cells between them, which is why cell arithmetic
  // below uses kColumns - 1.
  static constexpr int32_t kRows = 23, kColumns = 21;

  // GoogleTest builds a new fixture for each test, so a test may overwrite or damage grid.raf
  // without disturbing the others.
  void SetUp() override {
    Make(dir.File("grid.raf"), 0);
    OpenInto(state, platform, dir.File("grid.raf"));
  }

  static std::vector<SurveyPoint> Points(double shift) {
    // The seed is fixed, so two calls give the same points apart from what `shift` does to point
    // 2. A database made with another shift therefore differs in that single elevation.
    std::mt19937 rng(4242);
    std::uniform_real_distribution<double> x(0, kColumns - 1), y(0, kRows - 1), z(100, 180);
    std::vector<SurveyPoint> points;
    // The first two points sit on opposite corners of the grid. Point 2, the one that `shift`
    // moves, is at 150, well inside the 100 to 180 the random elevations are drawn from, so a
    // small shift gives neither a new lowest nor a new highest point.
    points.push_back({1, 0, 0, 120});
    points.push_back({2, kColumns - 1, kRows - 1, 150 + shift});
    for (int i = 0; i < 900; ++i) {
      SurveyPoint p{i + 3, x(rng), y(rng), z(rng)};
      // Every fifth point is put exactly on a node, the case where a point's distance to a node is
      // zero.
      if (i % 5 == 0) p.X = static_cast<double>(rng() % kColumns), p.Y = static_cast<double>(rng() % kRows);
      // The hole is 8 wide and 7 high, larger than a search block of 4 x 4 or 6 x 6 cells, so some
      // blocks lie wholly inside it. Points are dropped only after their numbers are drawn, so the
      // hole does not change the points that follow.
      if (p.X > 6 && p.X < 14 && p.Y > 8 && p.Y < 15) continue;
      points.push_back(p);
    }
    return points;
  }
  void Make(const std::string& path, double shift) {
    WriteGridDatabase(path, GridHeader(0, kColumns - 1, 0, kRows - 1, kRows, kColumns), Points(shift));
  }

  GridRequest Request(int32_t first, int32_t last, double exponent = 2, int32_t block = 4) {
    return GridRequest{*state.Database, GridShapeOf(state), IdwMethod(exponent, block), 2, first, last};
  }
  // What a band of rows first..last of the fixture's database says of it.
  PartSource Source(int32_t first = 1, int32_t last = 5, double exponent = 2, int32_t block = 4) {
    // The file is opened afresh, so the identity and the digest describe what is on disk at the
    // time of the call, while the header used to find the records is the one read in SetUp.
    const RecordFile file = RecordFile::Open(dir.File("grid.raf"), RecordFile::Mode::ReadOnly);
    const RecordRange records = BandRecordRange(file, state.Database->Header(), first, last, block);
    // DigestRecordRanges takes a list of ranges and gives one result for each; with a list of one,
    // front() is the digest of this band's records.
    const RecordRange ranges[] = {records};
    return {IdwMethod(exponent, block), state.PointCount, IdentifyDatabase(file), state.Zmax, "", dir.File("grid.raf"), records,
            DigestRecordRanges(file, ranges).front().digest};
  }
  // The part of rows first..last at `path`, computed as a band job does,
  // from the database at `db` (the fixture's when empty).
  std::string Part(const std::string& name, int32_t first, int32_t last, double exponent = 2, int32_t block = 4,
                   const std::string& db = {}, const std::string& crs = {}) {
    const std::string path = dir.File(name), database = db.empty() ? dir.File("grid.raf") : db;
    // The database is opened into a state of its own and not taken from the fixture, so that a
    // part made from another file carries that file's header and grid shape.
    ProgramState opened;
    OpenInto(opened, platform, database);
    const RecordFile file = RecordFile::Open(database, RecordFile::Mode::ReadOnly);
    WriteBandPart({file, opened.Database->Header(), GridShapeOf(opened), IdwMethod(exponent, block), 2, first, last, 0, crs},
                  path);
    return path;
  }
  // A part of rows first..last of the fixture's database whose header
  // `change` alters: what a band of another database, or of a damaged one,
  // would say.
  std::string AlteredPart(const std::string& name, int32_t first, int32_t last,
                          const std::function<void(PartSource&)>& change) {
    const std::string path = dir.File(name);
    PartSource source = Source(first, last);
    // The change is made before the writer sees the source, so the part is well formed and its
    // checksum fits the altered header. Reading it finds nothing wrong; only a comparison with the
    // database can.
    change(source);
    PartWriter writer(path, source);
    GridSink* sinks[] = {&writer};
    // The node values still come from the fixture's database, whatever the header now says.
    RunGrid(Request(first, last), sinks);
    return path;
  }
  static void ReadAll(const std::string& path, std::vector<double>* values = nullptr,
                      std::vector<uint8_t>* flags = nullptr, size_t slice = 7) {
    PartReader reader(path);
    std::vector<double> v(slice);
    std::vector<uint8_t> f(slice);
    // Read returns how many nodes it put in the buffers and 0 at the end. Only the first n entries
    // belong to this call; the rest of a buffer may be left from the one before, so no more than n
    // are appended.
    while (const size_t n = reader.Read(v, f)) {
      if (values) values->insert(values->end(), v.begin(), v.begin() + static_cast<long>(n));
      if (flags) flags->insert(flags->end(), f.begin(), f.begin() + static_cast<long>(n));
    }
  }

  // Members are destroyed in reverse order, so `dir`, declared first, outlives the state that was
  // opened from a file inside it. Keep it first.
  TempDir dir;
  ProgramState state;
  ScriptedPlatform platform;
};

// Keeps what a run delivers.
class KeepingSink : public GridSink {
 public:
  void Begin(const GridShape&, int64_t firstNode, int64_t) override { first = firstNode; }
  // The node number is ignored and the values are appended as they arrive, so comparing two of
  // these sinks also compares the order of delivery.
  void Values(int64_t, std::span<const double> v, std::span<const uint8_t> f) override {
    values.insert(values.end(), v.begin(), v.end());
    flags.insert(flags.end(), f.begin(), f.end());
  }
  void Commit() override { committed = true; }
  void Abandon() noexcept override { abandoned = true; }
  int64_t first = 0;
  std::vector<double> values;
  std::vector<uint8_t> flags;
  // Two flags and not one, so that a test can tell a run that ended in neither call, or in both,
  // from one that ended properly.
  bool committed = false, abandoned = false;
};

TEST_F(PartFixture, APartKeepsEveryNodeBitForBitWithItsFlagAndWhereItComesFrom) {
  struct Band {
    int32_t first, last;
  };
  // The whole grid, the first row, a band through the hole and the last row. The outer ones have
  // blocks that reach over the edge of the grid.
  for (const Band band : {Band{1, kRows}, Band{1, 1}, Band{9, 15}, Band{kRows, kRows}}) {
    SCOPED_TRACE("rows " + std::to_string(band.first) + " to " + std::to_string(band.last));
    // Exponent 3 and block 6 differ from the helpers' defaults of 2 and 4, so a header that did
    // not carry the method through would show.
    const std::string path = Part("band.part", band.first, band.last, 3, 6, {}, "LOCAL_CS[\"site\"]");
    KeepingSink kept;
    GridSink* sinks[] = {&kept};
    // The same rows are gridded straight into memory with the same method; this is what the part's
    // nodes are compared with below.
    RunGrid(Request(band.first, band.last, 3, 6), sinks);

    PartReader reader(path);
    const PartHeader& h = reader.Header();
    EXPECT_EQ(h.firstRow, band.first);
    EXPECT_EQ(h.lastRow, band.last);
    EXPECT_EQ(h.grid.Nr, kRows);
    EXPECT_EQ(h.grid.Nc, kColumns);
    EXPECT_EQ(h.grid.NodeCount, int64_t{kRows} * kColumns);
    EXPECT_EQ(h.grid.Zmin, state.Zmin);
    EXPECT_EQ(h.grid.Dx, GridShapeOf(state).Dx);
    EXPECT_EQ(h.method.exponent, 3);
    EXPECT_EQ(h.method.block, 6);
    EXPECT_EQ(h.pointCount, state.PointCount);
    EXPECT_EQ(h.crs, "LOCAL_CS[\"site\"]");
    EXPECT_EQ(h.database.size, std::filesystem::file_size(dir.File("grid.raf")));
    EXPECT_EQ(h.zmax, state.Zmax);
    EXPECT_EQ(h.databasePath, dir.File("grid.raf"));
    // Every record of the cell rows the band's blocks reach, and their digest.
    uint64_t before = 0, inRows = 0;
    for (const PointRecord& r : state.Database->Body()) {
      // Cells are numbered from 1, 20 to a row: cell 20 gives 19 / 20 + 1 = 1 and cell 21 gives 20
      // / 20 + 1 = 2.
      const int32_t cellRow = (r.Cell - 1) / (kColumns - 1) + 1;
      // With a block of 6, node row r reaches cell rows r - 3 to r + 2, so the band of rows 9 to
      // 15 reads cell rows 6 to 17. Counting the records of earlier cell rows gives the index of
      // the first one read because the body is in order of cells.
      if (cellRow < band.first - 3) ++before;
      else if (cellRow <= band.last + 2) ++inRows;
    }
    EXPECT_EQ(h.records, (RecordRange{before, inRows}));
    const std::string db = ReadFile(dir.File("grid.raf"));
    // The digest is made in two steps: the records of a piece are hashed, then the digests of the
    // pieces are hashed together. Even a single piece goes through both, so its own digest is not
    // the result.
    Sha256 piece, whole;
    // The two header records come before the body, so body record `before` starts at byte (before
    // + 2) * kRecordSize.
    piece.Update(db.data() + (before + 2) * kRecordSize, inRows * kRecordSize);
    const Sha256::Digest pieceDigest = piece.Final();  // fewer records than a piece
    whole.Update(pieceDigest.data(), pieceDigest.size());
    EXPECT_TRUE(h.recordsDigest == whole.Final());
    // The file is a header of 228 bytes plus its two strings, then kPartNodeSize bytes for each
    // node of the band, then 32 bytes at the end. A change of the format has to change this sum,
    // and the header sizes worked out in the tests below.
    EXPECT_EQ(std::filesystem::file_size(path), h.crs.size() + h.databasePath.size() + 228 +
                                                    static_cast<size_t>(h.Nodes()) * kPartNodeSize + 32);
    std::vector<double> values;
    std::vector<uint8_t> flags;
    ReadAll(path, &values, &flags);
    ASSERT_EQ(values.size(), kept.values.size());
    // Bits are compared and not numbers: == would take -0.0 for 0.0 and would reject a NaN that
    // was kept exactly.
    for (size_t i = 0; i < values.size(); ++i)
      ASSERT_EQ(std::memcmp(&values[i], &kept.values[i], sizeof(double)), 0) << "node " << i;
    EXPECT_TRUE(flags == kept.flags);
  }
  // The hole's nodes are there to be flagged.
  std::vector<uint8_t> flags;
  ReadAll(Part("all.part", 1, kRows), nullptr, &flags);
  // Flag 1 marks a node whose block held no point. Without this check the comparison of flags
  // above could pass on a grid that has none.
  EXPECT_GT(std::count(flags.begin(), flags.end(), 1), 3);
}

TEST_F(PartFixture, TheDatabaseIdentityIsItsSizeAndItsHeaderRecords) {
  const DatabaseIdentity original = IdentifyDatabase(dir.File("grid.raf"));
  const std::string bytes = ReadFile(dir.File("grid.raf"));
  EXPECT_EQ(original.size, bytes.size());
  // The header is two records of 36 bytes, so it fills bytes 0 to 71. The three tried are its
  // first, one in the second record and its last; byte 72, changed further down, is the first of
  // the body.
  for (size_t at : {size_t{0}, size_t{40}, size_t{71}}) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 1);
    WriteFile(dir.File("changed.raf"), changed);
    EXPECT_FALSE(IdentifyDatabase(dir.File("changed.raf")) == original) << "byte " << at;
  }
  // One more record of zeros leaves the header bytes as they were, so the size alone must tell the
  // two files apart.
  WriteFile(dir.File("longer.raf"), bytes + std::string(36, '\0'));
  EXPECT_FALSE(IdentifyDatabase(dir.File("longer.raf")) == original);
  // The body is the records' digests' business, which the bands read.
  std::string body = bytes;
  body[72] = static_cast<char>(body[72] ^ 1);
  WriteFile(dir.File("body.raf"), body);
  EXPECT_TRUE(IdentifyDatabase(dir.File("body.raf")) == original);
  EXPECT_THROW(IdentifyDatabase(dir.File("missing.raf")), Failure);
  // 71 bytes is one short of the two header records.
  WriteFile(dir.File("short.raf"), bytes.substr(0, 71));
  EXPECT_THROW(IdentifyDatabase(dir.File("short.raf")), Failure);
}

TEST(RecordDigest, PiecesOfAnyRangeHashedSideBySideGiveTheDigestOfThePieces) {
  TempDir dir;
  // 150,000 records of bytes that differ: more than two pieces.
  const uint64_t records = 150000;
  // The two header records are left room for but are never made valid: opening the file and
  // digesting its ranges do not depend on what they hold.
  std::string bytes((records + 2) * kRecordSize, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 11);
  for (uint64_t r = 0; r < records; ++r) {
    // The elevation, at byte 20 of a record, is overwritten with a real number, as the pattern
    // could form a NaN or an infinity there and spoil the lowest and highest. The values run from
    // -500 to 499: record 0 gets -500 and record 1 gets 919 - 500 = 419.
    const double z = static_cast<double>((r * 7919) % 1000) - 500;
    std::memcpy(bytes.data() + (r + 2) * kRecordSize + 20, &z, sizeof z);
  }
  WriteFile(dir.File("db.raf"), bytes);
  const RecordFile file = RecordFile::Open(dir.File("db.raf"), RecordFile::Mode::ReadOnly);
  // A plain reference, one piece after the other on one thread, that the threaded digests must
  // equal. For an empty range it hashes nothing and leaves the lowest and highest at the values a
  // new RangeDigest has.
  auto plain = [&](RecordRange range) {
    Sha256 whole;
    RangeDigest expected;
    // Pieces are counted from the start of the range and not of the file, so a range starting at
    // record 1000 has its first piece start there too. The last piece takes what is left.
    for (uint64_t at = 0; at < range.count; at += kDigestPieceRecords) {
      const uint64_t n = std::min(kDigestPieceRecords, range.count - at);
      Sha256 piece;
      piece.Update(bytes.data() + (range.first + at + 2) * kRecordSize, n * kRecordSize);
      const Sha256::Digest d = piece.Final();
      whole.Update(d.data(), d.size());
    }
    for (uint64_t r = range.first; r < range.first + range.count; ++r) {
      double z;
      std::memcpy(&z, bytes.data() + (r + 2) * kRecordSize + 20, sizeof z);
      expected.lowest = std::min(expected.lowest, z);
      expected.highest = std::max(expected.highest, z);
    }
    expected.digest = whole.Final();
    return expected;
  };
  // All records, none, a single one, exactly one piece that starts off a piece boundary of the
  // file, a range that overlaps others, and the last three records. They are digested in one call,
  // so results must also come back in the order of the ranges.
  const std::vector<RecordRange> ranges = {{0, records},       {0, 0},          {5, 1},
                                           {1000, kDigestPieceRecords}, {70000, 70001}, {records - 3, 3}};
  for (int threads : {1, 3, 0}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    uint64_t heard = 0;
    const std::vector<RangeDigest> digests = DigestRecordRanges(file, ranges, threads, [&](uint64_t done, uint64_t) {
      // The largest count is kept, so the check does not rest on the calls coming in rising order.
      // Returning true lets the work go on; the last check of this test returns false and expects
      // Cancelled.
      heard = std::max(heard, done);
      return true;
    });
    ASSERT_EQ(digests.size(), ranges.size());
    for (size_t k = 0; k < ranges.size(); ++k) {
      const RangeDigest expected = plain(ranges[k]);
      EXPECT_TRUE(digests[k].digest == expected.digest) << "range " << k;
      EXPECT_EQ(digests[k].lowest, expected.lowest) << "range " << k;
      EXPECT_EQ(digests[k].highest, expected.highest) << "range " << k;
    }
    EXPECT_GT(heard, 0u);
  }
  // The first starts just past the last record, the second ends one past it, and the third is
  // empty but starts beyond the end: a range with no records still needs a start within the file.
  for (const RecordRange outside : {RecordRange{records, 1}, RecordRange{1, records}, RecordRange{records + 5, 0}}) {
    const RecordRange one[] = {outside};
    EXPECT_THROW(DigestRecordRanges(file, one), Failure) << outside.first << " " << outside.count;
  }
  const RecordRange all[] = {{0, records}};
  EXPECT_THROW(DigestRecordRanges(file, all, 2, [](uint64_t, uint64_t) { return false; }), Cancelled);
}

// Reading the whole of `path`; the failure's message, or empty.
std::string ReadFailure(const std::string& path) {
  // Opening and reading are both inside the try, since a fault may be found in the header at once
  // or only when the nodes are read. Other exceptions pass through and fail the test.
  try {
    PartReader reader(path);
    std::vector<double> v(16);
    std::vector<uint8_t> f(16);
    while (reader.Read(v, f) > 0) {
    }
  } catch (const Failure& failure) {
    return failure.what();
  }
  return {};
}

TEST_F(PartFixture, EveryCutAndEveryDamagedByteIsRefused) {
  // Two rows of 21 nodes and a coordinate system: small enough to try every
  // byte, long enough to have every field.
  const std::string path = Part("small.part", 4, 5, 2, 4, {}, "EPSG:2193");
  const std::string good = ReadFile(path);
  // The undamaged part has to read without complaint first, or the refusals below would prove
  // nothing.
  ASSERT_EQ(ReadFailure(path), "");
  const std::string broken = dir.File("broken.part");
  const size_t header = 228 + 9 + dir.File("grid.raf").size();  // with "EPSG:2193" and the database's path
  // Sizes from 0 to one byte short of the whole, so cuts inside the header, between nodes and
  // inside the 32 closing bytes are all tried.
  for (size_t size = 0; size < good.size(); ++size) {
    WriteFile(broken, good.substr(0, size));
    const std::string why = ReadFailure(broken);
    ASSERT_NE(why, "") << "cut to " << size << " bytes";
    // Once the header is whole, the message names the rows.
    if (size >= header) {
      ASSERT_NE(why.find("(rows 4 to 5) is cut short"), std::string::npos) << why;
    }
  }
  WriteFile(broken, good + "x");
  EXPECT_NE(ReadFailure(broken).find("(rows 4 to 5) has 1 bytes more"), std::string::npos);
  for (size_t at = 0; at < good.size(); ++at) {
    // The lowest and the highest bit of the byte, each flipped on a fresh copy, so exactly one bit
    // of the file is wrong at a time.
    for (unsigned char flip : {0x01, 0x80}) {
      std::string damaged = good;
      damaged[at] = static_cast<char>(damaged[at] ^ flip);
      WriteFile(broken, damaged);
      const std::string why = ReadFailure(broken);
      ASSERT_NE(why, "") << "byte " << at << " flipped by " << int{flip};
      // Damage inside the header may hit the row numbers themselves, so there only a refusal is
      // asked for. From the first node on, closing bytes included, the header is intact and the
      // message must name the rows.
      if (at >= header) {
        ASSERT_NE(why.find("(rows 4 to 5) is damaged"), std::string::npos) << why;
      }
    }
  }
  // This text is also shorter than a header, but the message must say it is no part file and not
  // that a part was cut short.
  WriteFile(broken, "not a part at all, only text\n");
  EXPECT_NE(ReadFailure(broken).find("is not a part file"), std::string::npos);
}

// An empty result means the parts passed. Only Failure is turned into text; anything else ends the
// test.
std::string CheckFailure(const PartSet& set, const std::string& db) {
  try {
    CheckPartsAgainstDatabase(set, db);
  } catch (const Failure& f) {
    return f.what();
  }
  return {};
}

TEST_F(PartFixture, PartsOfAnotherRunOrThatDoNotCoverTheRowsOnceAreRefusedNamingThem) {
  // Together a, b and c cover rows 1 to 23 once. The parts made after them each break that cover
  // or differ from it in one respect.
  const std::string a = Part("a.part", 1, 8), b = Part("b.part", 9, 16), c = Part("c.part", 17, kRows);
  const std::string overlap = Part("overlap.part", 6, 12), startsLate = Part("late.part", 2, 8);
  const std::string lastRowShort = Part("short.part", 17, kRows - 1);
  const std::string exponent = Part("exponent.part", 9, 16, 3), block = Part("block.part", 9, 16, 2, 6);
  Make(dir.File("other.raf"), 0.01);  // one elevation differs
  const std::string otherDb = Part("otherdb.part", 1, 8, 2, 4, dir.File("other.raf"));
  const std::string otherCrs = Part("crs.part", 9, 16, 2, 4, {}, "EPSG:2193");
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    std::vector<std::string> says;  // each in the message
  };
  // The overlap case is given out of order: in row order `overlap` (6 to 12) follows a (1 to 8),
  // so the first clash is rows 6 to 8, ahead of the one with b in rows 9 to 12. A path given twice
  // must be reported as such and not as an overlap.
  const std::vector<Case> cases = {
      {"a gap in the middle", {a, c}, {"no part covers rows 9 to 16", "between the part " + a + " (rows 1 to 8) and the part " + c}},
      {"a gap at the top", {startsLate, b, c}, {"no part covers row 1 of", "before the part " + startsLate}},
      {"a gap at the bottom", {a, b, lastRowShort}, {"no part covers row 23 of the grid's 23 rows", "after the part " + lastRowShort}},
      {"an overlap", {a, overlap, c, b}, {"overlap in rows 6 to 8", "the part " + overlap + " (rows 6 to 12)"}},
      {"a part given twice", {a, b, c, b}, {"the part " + b + " (rows 9 to 16) is given twice"}},
      {"another exponent", {a, exponent, c}, {"computed with the exponent 3, the part " + a + " (rows 1 to 8) with 2"}},
      {"another block", {a, block, c}, {"(rows 9 to 16) was computed with a search block of 6 x 6 cells"}},
      {"another coordinate system", {a, otherCrs, c}, {"carries another coordinate system"}},
      {"not a part", {a, dir.File("grid.raf"), c}, {"grid.raf is not a part file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      CheckParts(c.parts);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& f) {
      for (const std::string& text : c.says) EXPECT_NE(std::string(f.what()).find(text), std::string::npos) << f.what();
    }
  }
  // A database of the same size and header is found out by the records
  // its bands read: its parts name it, and checked against the fixture's
  // its records differ (point 2, in the north cell row, is another).
  const PartSet mixed = CheckParts({otherDb, b, c});
  EXPECT_THROW(DatabaseOfParts(mixed), Failure);
  // Rows 1 to 8 with a block of 4 reach cell rows -1 to 9, which the edge of the grid clips to 1
  // to 9.
  EXPECT_NE(CheckFailure(mixed, dir.File("grid.raf")).find("the part " + otherDb + " (rows 1 to 8) read cell rows 1 to 9, whose records differ"),
            std::string::npos) << CheckFailure(mixed, dir.File("grid.raf"));
  // One of another size or header is named before a record is read.
  WriteFile(dir.File("longer.raf"), ReadFile(dir.File("grid.raf")) + std::string(36, '\0'));
  // The part is made from the fixture's own points, but its header claims the identity of the
  // longer file.
  const std::string longer = AlteredPart("longer.part", 9, 16, [&](PartSource& s) { s.database = IdentifyDatabase(dir.File("longer.raf")); });
  const std::string why = CheckFailure(CheckParts({a, longer, c}), dir.File("grid.raf"));
  EXPECT_NE(why.find("the part " + longer + " (rows 9 to 16) read cell rows 7 to 17, when the database had " +
                     std::to_string(IdentifyDatabase(dir.File("longer.raf")).size) + " bytes; it has"),
            std::string::npos) << why;
  EXPECT_NE(why.find("; run those bands again"), std::string::npos) << why;
  // The same parts in any order are one set, in row order.
  const PartSet set = CheckParts({c, a, b});
  EXPECT_EQ(set.paths, (std::vector<std::string>{a, b, c}));
  EXPECT_EQ(set.whole.firstRow, 1);
  EXPECT_EQ(set.whole.lastRow, kRows);
}

// The record of the fixture's database at `index` (from 0, in the body)
// with its elevation moved by `dz`, written in place.
void MoveElevation(const std::string& db, uint64_t index, double dz) {
  std::string bytes = ReadFile(db);
  double z;
  std::memcpy(&z, bytes.data() + (index + 2) * kRecordSize + 20, sizeof z);
  z += dz;
  // The new elevation goes back to the same 8 bytes, so the file keeps its size and its header
  // records. The identity stays equal and only a digest of the records can notice the move.
  std::memcpy(bytes.data() + (index + 2) * kRecordSize + 20, &z, sizeof z);
  WriteFile(db, bytes);
}

// The first record (from 0) of cell row `row` that is neither the lowest
// nor the highest point, so that moving it a little keeps the header true.
uint64_t RecordOfCellRow(const ProgramState& state, int32_t row) {
  const auto body = state.Database->Body();
  // A margin of 1 on either side is more than the largest move the tests make, 0.5, so the moved
  // point cannot become a new lowest or highest.
  for (size_t i = 0; i < body.size(); ++i)
    if ((body[i].Cell - 1) / (state.Nc - 1) + 1 == row && body[i].Z > state.Zmin + 1 && body[i].Z < state.Zmax - 1)
      return i;
  // Thrown so that a test stops here and does not go on to change some other record.
  throw Failure("no such record");
}

TEST_F(PartFixture, OnlyTheDatabaseTheBandsReadAsTheyReadItPassesTheCheck) {
  // Bands of rows 1-8, 9-16 and 17-23 read cell rows 1-9, 7-17 and 15-22.
  const std::string a = Part("a.part", 1, 8), b = Part("b.part", 9, 16), c = Part("c.part", 17, kRows);
  const PartSet set = CheckParts({a, b, c});
  const std::string db = dir.File("grid.raf"), original = ReadFile(db);
  EXPECT_EQ(DatabaseOfParts(set), db);
  EXPECT_EQ(CheckFailure(set, db), "");
  // A copy elsewhere is the same database.
  WriteFile(dir.File("copy.raf"), original);
  // The path a part names is not compared; what counts is the size, the header records and the
  // records read.
  EXPECT_EQ(CheckFailure(set, dir.File("copy.raf")), "");

  const std::string named = "the part " + a + " (rows 1 to 8) read cell rows 1 to 9";
  const std::string middle = "the part " + b + " (rows 9 to 16) read cell rows 7 to 17";
  struct Case {
    const char* name;
    std::function<void()> change;
    // `doesNotSay` holds the parts that did not read the changed record: naming them would send
    // the user to run bands that are still good.
    std::vector<std::string> says, doesNotSay;
  };
  // The cell row changed picks the bands to be named: row 4 is read by a alone, row 9 by a and b,
  // row 16 by b and c. A changed size or header concerns every band, so there the advice is to run
  // every band again and not just those named.
  const std::vector<Case> cases = {
      {"an elevation in the band's own rows", [&] { MoveElevation(db, RecordOfCellRow(state, 4), 0.01); },
       {"the database " + db + " changed after these bands ran: " + named + ", whose records differ now",
        "run those bands again"},
       {middle}},
      {"an elevation in the half block it read below its rows", [&] { MoveElevation(db, RecordOfCellRow(state, 9), -0.01); },
       {named, middle}, {"the part " + c}},
      {"an elevation of a row two bands read", [&] { MoveElevation(db, RecordOfCellRow(state, 16), 0.5); },
       {middle, "the part " + c + " (rows 17 to 23) read cell rows 15 to 22"}, {named}},
      {"the last record's elevation", [&] { MoveElevation(db, static_cast<uint64_t>(state.PointCount) - 1, 0.001); },
       {"the part " + c}, {named}},
      {"a record added",
       [&] { WriteFile(db, original + original.substr(original.size() - kRecordSize)); },
       {"changed after these bands ran: " + named + ", when the database had", "bytes; it has",
        "run every band again on the database as it is now"},
       {}},
      {"a record taken away", [&] { WriteFile(db, original.substr(0, original.size() - kRecordSize)); },
       {"when the database had", "run every band again"}, {}},
      {"a byte of the header records",
       [&] {
         std::string bytes = original;
         // The size stays the same, so this reaches the message about other header records and not
         // the one about bytes.
         bytes[3] = static_cast<char>(bytes[3] ^ 1);
         WriteFile(db, bytes);
       },
       {named + ", when the database had other header records (", "run every band again"}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The original is put back before each change, so no case sees the damage of the one before.
    WriteFile(db, original);
    k.change();
    const std::string why = CheckFailure(set, db);
    EXPECT_NE(why, "");
    for (const std::string& text : k.says) EXPECT_NE(why.find(text), std::string::npos) << why;
    for (const std::string& text : k.doesNotSay) EXPECT_EQ(why.find(text), std::string::npos) << why;
  }
  WriteFile(db, original);

  // Parts whose headers say what no band of this database read.
  const std::string otherRange = AlteredPart("range.part", 9, 16, [](PartSource& s) { ++s.records.count; });
  const std::string otherDigest = AlteredPart("digest.part", 9, 16, [](PartSource& s) { s.recordsDigest[3] ^= 1; });
  const std::string elsewhere = AlteredPart("elsewhere.part", 9, 16, [&](PartSource& s) { s.databasePath = dir.File("x.raf"); });
  const RecordRange records = Source(9, 16).records;
  // Messages count records of the file from 1 with the two header records included, so body index
  // 0 is record 3; hence first + 3.
  EXPECT_NE(CheckFailure(CheckParts({a, otherRange, c}), db)
                .find("the part " + otherRange + " (rows 9 to 16) read cell rows 7 to 17, " +
                      std::to_string(records.count + 1) + " records from record " + std::to_string(records.first + 3) +
                      ", which are " + std::to_string(records.count) + " from record " +
                      std::to_string(records.first + 3) + " now"),
            std::string::npos)
      << CheckFailure(CheckParts({a, otherRange, c}), db);
  EXPECT_NE(CheckFailure(CheckParts({a, otherDigest, c}), db)
                .find("the part " + otherDigest + " (rows 9 to 16) read cell rows 7 to 17, whose records differ"),
            std::string::npos);
  // A database whose header's highest elevation is no point's, gridded in
  // bands (which read the header alone and their own records): the merge
  // reads every record, and finds it out.
  std::string damaged = original;
  // The header's second record carries the highest elevation where a point has its own, at byte
  // 20, hence 36 + 20. One more than the true highest is a value that no point has.
  const double higher = state.Zmax + 1;
  std::memcpy(damaged.data() + 36 + 20, &higher, sizeof higher);
  WriteFile(dir.File("damaged.raf"), damaged);
  {
    const RecordFile file = RecordFile::Open(dir.File("damaged.raf"), RecordFile::Mode::ReadOnly);
    PointRecord first, second;
    ASSERT_TRUE(file.ReadRecord(1, first) && file.ReadRecord(2, second));
    // The header is read from the damaged file, so the bands are gridded with its false highest
    // elevation and agree with the file in identity and digests. What gives it away is the highest
    // elevation over all the records.
    const DatabaseHeader header = DatabaseHeader::FromRecords(first, second);
    for (const auto& [name, rows] : {std::pair{"d1.part", std::pair{1, 12}}, std::pair{"d2.part", std::pair{13, kRows}}})
      WriteBandPart({file, header, GridShapeOf(state), IdwMethod(2), 2, rows.first, rows.second, 0, ""}, dir.File(name));
  }
  EXPECT_NE(CheckFailure(CheckParts({dir.File("d1.part"), dir.File("d2.part")}), dir.File("damaged.raf"))
                .find("the database " + dir.File("damaged.raf") + " is damaged: its header gives the elevations"),
            std::string::npos);
  // Parts that name two databases need to be told which.
  const PartSet two = CheckParts({a, elsewhere, c});
  try {
    DatabaseOfParts(two);
    ADD_FAILURE() << "two databases taken for one";
  } catch (const Failure& f) {
    EXPECT_NE(std::string(f.what()).find("name the database to check them against with --db"), std::string::npos) << f.what();
  }
  // A database named by the caller settles the question, whatever paths the parts hold, and the
  // parts then pass because their records are the same.
  EXPECT_EQ(DatabaseOfParts(two, db), db);
  EXPECT_EQ(CheckFailure(two, db), "");
}

TEST_F(PartFixture, PartsStreamedIntoTheSinksGiveTheWholeRunsBytes) {
  struct Case {
    std::vector<std::pair<int32_t, int32_t>> bands;
    double exponent;
    int32_t block;
  };
  // One part for each of the 23 rows, the most parts this grid can be cut into.
  std::vector<std::pair<int32_t, int32_t>> rowByRow;
  for (int32_t r = 1; r <= kRows; ++r) rowByRow.push_back({r, r});
  const std::vector<Case> cases = {
      {{{1, kRows}}, 2, 4},
      {{{1, 1}, {2, 11}, {12, 12}, {13, kRows}}, 2, 4},
      {rowByRow, 2, 4},
      {{{1, 10}, {11, kRows}}, 1.5, 6},
      {{{1, 3}, {4, 20}, {21, kRows}}, -1, 2},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bands.size()) + " bands, exponent " + std::to_string(c.exponent));
    DtmWriter whole(dir.File("whole.dtm"));
    KeepingSink wholeValues;
    GridSink* wholeSinks[] = {&wholeValues, &whole};
    // One run feeds both sinks, so the file and the values kept in memory come from the same
    // computation.
    RunGrid(Request(1, kRows, c.exponent, c.block), wholeSinks);

    std::vector<std::string> parts;
    for (const auto& [first, last] : c.bands)
      parts.push_back(Part(std::to_string(first) + ".part", first, last, c.exponent, c.block));
    // The parts are handed over in a mixed order, so the merge is right only if CheckParts sorts
    // them by row. The seed is fixed, which makes a failure repeatable.
    std::shuffle(parts.begin(), parts.end(), rng);
    const PartSet set = CheckParts(parts);
    DtmWriter merged(dir.File("merged.dtm"));
    KeepingSink mergedValues;
    GridSink* sinks[] = {&mergedValues, &merged};
    const GridFigures figures = WriteParts(set, sinks);
    // The files are compared byte for byte, so the merged one must also agree in whatever the
    // writer puts around the values.
    EXPECT_TRUE(ReadFile(dir.File("merged.dtm")) == ReadFile(dir.File("whole.dtm")));
    // Nodes are numbered from 1, and the sinks see one run over the whole grid, not one for each
    // part.
    EXPECT_EQ(mergedValues.first, 1);
    EXPECT_TRUE(mergedValues.values == wholeValues.values);
    EXPECT_TRUE(mergedValues.flags == wholeValues.flags);
    EXPECT_TRUE(mergedValues.committed && !mergedValues.abandoned);
    // The figures of the merge are checked against the whole run's values; the lowest and highest
    // include the values given to nodes with empty blocks.
    EXPECT_EQ(figures.nodes, int64_t{kRows} * kColumns);
    EXPECT_EQ(figures.emptyBlocks, std::count(wholeValues.flags.begin(), wholeValues.flags.end(), 1));
    EXPECT_EQ(figures.lowest, *std::min_element(wholeValues.values.begin(), wholeValues.values.end()));
    EXPECT_EQ(figures.highest, *std::max_element(wholeValues.values.begin(), wholeValues.values.end()));
    // A part is named by its first row alone, so 1.part comes back in each case. Removing the
    // parts keeps one case from reading those of another.
    for (const std::string& part : parts) std::filesystem::remove(part);
  }
}

TEST_F(PartFixture, APartReplacedAfterTheCheckOrAFailedWriteLeavesTheOldOutputsAndNoHalfPart) {
  const std::string a = Part("a.part", 1, 10), b = Part("b.part", 11, kRows);
  const PartSet set = CheckParts({a, b});
  // Replaced by a part of the same rows of another run between the check
  // and the copy.
  const std::string other = Part("other.part", 11, kRows, 3);
  std::filesystem::rename(other, b);
  WriteFile(dir.File("old.dtm"), "the old DTM\r\n");
  {
    DtmWriter text(dir.File("old.dtm"));
    KeepingSink kept;
    GridSink* sinks[] = {&kept, &text};
    try {
      WriteParts(set, sinks);
      ADD_FAILURE() << "a changed part was copied";
    } catch (const Failure& f) {
      EXPECT_NE(std::string(f.what()).find("(rows 11 to 23) changed after it was checked"), std::string::npos)
          << f.what();
    }
    // The sinks may already have taken nodes when the change is found, so the run must end in
    // Abandon and never reach Commit.
    EXPECT_TRUE(kept.abandoned && !kept.committed);
  }
  EXPECT_EQ(ReadFile(dir.File("old.dtm")), "the old DTM\r\n");

  // A band run that fails on its way keeps the old part and leaves no other.
  WriteFile(dir.File("kept.part"), "an old part");
  // The names in the directory are taken before the failing run. A temporary file left behind
  // would turn up as an additional name in `after`.
  const std::set<std::string> before = [&] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) names.insert(entry.path().filename());
    return names;
  }();
  class FailingSink : public KeepingSink {
   public:
    // It fails on the first values delivered, after Begin, so the run breaks off while it is under
    // way.
    void Values(int64_t, std::span<const double>, std::span<const uint8_t>) override { throw Failure("disk full"); }
  } failing;
  {
    PartWriter writer(dir.File("kept.part"), Source());
    // The part writer shares the run with the sink that fails. The fault is not its own, and it
    // still has to leave the old part in place.
    GridSink* sinks[] = {&writer, &failing};
    EXPECT_THROW(RunGrid(Request(1, 5), sinks), Failure);
  }
  EXPECT_EQ(ReadFile(dir.File("kept.part")), "an old part");
  std::set<std::string> after;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) after.insert(entry.path().filename());
  EXPECT_EQ(after, before);
}

// Parts of more than one piece of the checksum (65,536 nodes): one ending
// right on a piece's end, and one of two pieces; checked, merged and damaged in their
// second piece, read whole first or while the outputs are written.
TEST(LargeParts, PartsOfSeveralPiecesMergeToTheWholeRunAndADamagedPieceIsRefused) {
  TempDir dir;
  ProgramState state;
  ScriptedPlatform platform;
  // 256 rows of 256 nodes are 65,536, exactly one piece.
  constexpr int32_t kRows = 300, kColumns = 256;  // rows 1..256: 65,536 nodes
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> x(0, kColumns - 1), y(0, kRows - 1), z(10, 90);
  std::vector<SurveyPoint> points{{1, 0, 0, 50}, {2, kColumns - 1, kRows - 1, 60}};
  for (int i = 0; i < 20000; ++i) points.push_back({i + 3, x(rng), y(rng), z(rng)});
  WriteGridDatabase(dir.File("large.raf"), GridHeader(0, kColumns - 1, 0, kRows - 1, kRows, kColumns), points);
  OpenInto(state, platform, dir.File("large.raf"));
  const RecordFile file = RecordFile::Open(dir.File("large.raf"), RecordFile::Mode::ReadOnly);
  auto part = [&](const std::string& name, int32_t first, int32_t last) {
    WriteBandPart({file, state.Database->Header(), GridShapeOf(state), IdwMethod(2), 2, first, last, 0, ""}, dir.File(name));
    return dir.File(name);
  };
  // North fills one piece exactly. South has 44 rows, 11,264 nodes, and is a single short piece.
  const std::string north = part("north.part", 1, 256), south = part("south.part", 257, kRows);
  // `most` has 290 * 256 = 74,240 nodes, one full piece and 8,704 more; `rest` has the last ten
  // rows.
  const std::string most = part("most.part", 1, 290), rest = part("rest.part", 291, kRows);
  // A part that ends right on a piece's end must not count an empty second piece.
  EXPECT_EQ(PartReader(north).Pieces(), 1u);
  EXPECT_EQ(PartReader(most).Pieces(), 2u);
  {
    DtmWriter writer(dir.File("whole.dtm"));
    GridSink* sinks[] = {&writer};
    // Without a first and last row the request covers the whole grid.
    RunGrid({*state.Database, GridShapeOf(state), IdwMethod(2), 2}, sinks);
  }
  // The first pair is given south before north, so the order is put right for large parts as well.
  for (const auto& set : {std::vector<std::string>{south, north}, std::vector<std::string>{most, rest}}) {
    // With true CheckParts reads the nodes of the parts itself; with false they are first read
    // while WriteParts copies them. A sound set must give the same file either way.
    for (bool readThrough : {true, false}) {
      DtmWriter writer(dir.File("merged.dtm"));
      GridSink* sinks[] = {&writer};
      WriteParts(CheckParts(set, {}, readThrough), sinks);
      EXPECT_TRUE(ReadFile(dir.File("merged.dtm")) == ReadFile(dir.File("whole.dtm")));
    }
  }
  // One byte of node 70,000 of the larger part, in its second piece.
  std::string bytes = ReadFile(most);
  // The length of the header is found from the end of the file, by taking off the closing 32 bytes
  // and the nodes, so it holds for a path of any length.
  const size_t header = bytes.size() - 32 - size_t{290} * kColumns * kPartNodeSize;
  // Node 70,000 has index 69,999, past the 65,536 of the first piece, so the first piece still
  // reads correctly and the fault appears only in the second.
  bytes[header + 69999 * kPartNodeSize + 3] ^= 0x20;
  WriteFile(dir.File("damaged.part"), bytes);
  for (bool readThrough : {true, false}) {
    SCOPED_TRACE(readThrough ? "read through first" : "read while written");
    WriteFile(dir.File("old.dtm"), "the old DTM");
    try {
      DtmWriter writer(dir.File("old.dtm"));
      GridSink* sinks[] = {&writer};
      // The check stands inside the try with the copy, because the failure comes from CheckParts
      // when the parts are read through and from WriteParts when they are not. The message must be
      // the same, and the old output must survive both.
      WriteParts(CheckParts({dir.File("damaged.part"), rest}, {}, readThrough), sinks);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& f) {
      EXPECT_NE(std::string(f.what()).find("(rows 1 to 290) is damaged: its checksum does not match"),
                std::string::npos)
          << f.what();
    }
    EXPECT_EQ(ReadFile(dir.File("old.dtm")), "the old DTM");
  }
}

// --- Plans ---

// The best largest band over every way to cut `work` into `bands`, tried
// one by one.
int64_t BestLargestBand(const std::vector<int64_t>& work, size_t bands) {
  // Needs between 1 and work.size() bands. For the work {5, 1, 4} in two bands it tries 5 | 1 + 4,
  // whose largest is 5, and 5 + 1 | 4, whose largest is 6, and returns 5.
  int64_t best = std::numeric_limits<int64_t>::max();
  std::function<void(size_t, size_t, int64_t)> cut = [&](size_t from, size_t left, int64_t largest) {
    // The last band has no choice: it takes the rows that are left.
    if (left == 1) {
      best = std::min(best, std::max(largest, std::accumulate(work.begin() + static_cast<long>(from), work.end(), int64_t{0})));
      return;
    }
    int64_t load = 0;
    // The end stops early enough to leave one row for each of the left - 1 bands still to come,
    // and starts at from + 1 so that no band is empty.
    for (size_t end = from + 1; end + left - 1 <= work.size(); ++end) {
      load += work[end - 1];
      cut(end, left - 1, std::max(largest, load));
    }
  };
  cut(0, bands, 0);
  return best;
}

TEST(PlanBands, CoverEveryRowOnceWithTheSmallestLargestBand) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 300; ++trial) {
    // At most 9 rows, since the reference tries every cut and their number grows quickly.
    const size_t rows = 1 + rng() % 9;
    std::vector<int64_t> work(rows);
    // The work is at least 1. One trial in three draws from a wide range, where a single heavy row
    // can decide the result; the others draw small numbers, where equally good cuts are common.
    for (int64_t& w : work) w = 1 + static_cast<int64_t>(rng() % (trial % 3 == 0 ? 1000 : 20));
    for (int64_t jobs : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{5}, int64_t{12}}) {
      SCOPED_TRACE("trial " + std::to_string(trial) + ", jobs " + std::to_string(jobs));
      const std::vector<RowBand> plan = PlanBands(work, jobs);
      // Twelve jobs are more than the rows there can be, so the plan then has one band for each
      // row and no empty ones.
      ASSERT_EQ(plan.size(), std::min<size_t>(rows, static_cast<size_t>(jobs)));
      int32_t next = 1;
      int64_t largest = 0;
      for (const RowBand& band : plan) {
        // Each band starts where the last one ended and holds at least one row; with the check of
        // `next` after the loop this proves that the rows are covered once, without gap or
        // overlap.
        ASSERT_EQ(band.first, next);
        ASSERT_GE(band.last, band.first);
        // Bands count rows from 1 and include the last, so rows 2 to 4 are the entries 1 to 3 of
        // `work`, the half-open range from first - 1 to last.
        largest = std::max(largest, std::accumulate(work.begin() + band.first - 1, work.begin() + band.last, int64_t{0}));
        next = band.last + 1;
      }
      ASSERT_EQ(next, static_cast<int32_t>(rows) + 1);
      // The load of the largest band is compared and not the cuts, as several plans can be equally
      // good.
      ASSERT_EQ(largest, BestLargestBand(work, plan.size()));
    }
  }
  EXPECT_TRUE(PlanBands(std::vector<int64_t>{5, 5, 5}, 3) == (std::vector<RowBand>{{1, 1}, {2, 2}, {3, 3}}));
  EXPECT_THROW(PlanBands(std::vector<int64_t>{1}, 0), Failure);
}

TEST_F(PartFixture, TheWorkOfARowIsItsNodesAndThePointsItsBlocksGather) {
  // Counted plainly from the records: the cell row of each, and for each
  // node row the cell rows its block reaches.
  for (int32_t block : {2, 4, 6}) {
    SCOPED_TRACE("block " + std::to_string(block));
    // Indexed by cell row, 1 to 22; entry 0 stays unused.
    std::vector<int64_t> perCellRow(kRows, 0);
    for (const PointRecord& r : state.Database->Body()) ++perCellRow[static_cast<size_t>((r.Cell - 1) / (kColumns - 1) + 1)];
    const std::vector<int64_t> work = RowWork(state.Database->Index(), kRows, kColumns, block);
    ASSERT_EQ(work.size(), static_cast<size_t>(kRows));
    // The plan's way, from the file by bisection, counts the same.
    const RecordFile file = RecordFile::Open(dir.File("grid.raf"), RecordFile::Mode::ReadOnly);
    EXPECT_EQ(RowWork(CellRowPoints(file, state.Database->Header()), kRows, kColumns, block), work);
    for (int32_t row = 1; row <= kRows; ++row) {
      // Cell rows outside the grid are left out: with a block of 4, row 1 reaches -1 to 2 and
      // counts 1 and 2, and row 23 reaches 21 to 24 and counts 21 and 22.
      int64_t points = 0;
      for (int32_t cellRow = row - block / 2; cellRow < row + block / 2; ++cellRow)
        if (cellRow >= 1 && cellRow < kRows) points += perCellRow[static_cast<size_t>(cellRow)];
      // A point counts `block` times because its cell lies in the blocks of up to that many
      // neighbouring nodes of the row; the edges are not treated separately. With a block of 4 and
      // 10 points in reach the work is 21 + 4 * 10 = 61.
      EXPECT_EQ(work[static_cast<size_t>(row) - 1], kColumns + block * points) << "row " << row;
    }
  }
}

}  // namespace
}  // namespace dtm::testing
