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
#include "interpolation/BandedGrid.h"
#include "interpolation/DtmFile.h"
#include "interpolation/GridPart.h"
#include "interpolation/RunGrid.h"
#include "state/Failure.h"

namespace dtm::testing {
namespace {

// Feeds the bytes to the hash in slices whose sizes are taken from `chunks` in turn, starting
// again at the first when the list is used up; without a list they go in at once. Sizes must be
// above zero, or the loop would not advance.
std::string Hex(const std::string& bytes, const std::vector<size_t>& chunks = {}) {
  Sha256 hash;
  size_t at = 0, k = 0;
  while (at < bytes.size()) {
    // The last slice is cut to what is left: 119 bytes by {3, 64, 61, ...} go in as 3, 64 and 52.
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
  // The padding is a marker byte and the length: 55 + 1 + 8 fills one block of 64 bytes exactly,
  // while 56 needs a second one, and 119 + 1 + 8 fills two.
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
    // The first three slices end together on a block's end, 3 + 64 + 61 = 128, and the next one of
    // 200 covers three blocks and a piece of a fourth.
    EXPECT_EQ(Hex(c.bytes, {3, 64, 61, 200, 7}), c.digest);
  }
}

// A grid of 23 x 21 nodes (so rows begin inside lines of ten values) with
// points anywhere, some on nodes, and a hole whose nodes have empty blocks.
class PartFixture : public ::testing::Test {
 protected:
  // The grid spans 0 to 20 by 0 to 22, so the nodes lie one unit apart on whole coordinates.
  static constexpr int32_t kRows = 23, kColumns = 21;

  // The file has to exist before it can be opened, and the tests make their parts from the same
  // file on disk.
  void SetUp() override {
    Make(dir.File("grid.raf"), 0);
    OpenInto(state, platform, dir.File("grid.raf"));
  }

  // The seed is fixed, so two calls give the same points. `shift` changes the elevation of point 2
  // and nothing else, which makes a second database that differs in a single value.
  static std::vector<SurveyPoint> Points(double shift) {
    std::mt19937 rng(4242);
    std::uniform_real_distribution<double> x(0, kColumns - 1), y(0, kRows - 1), z(100, 180);
    std::vector<SurveyPoint> points;
    // These two points stand in opposite corners, on the limits that Make gives to the header.
    points.push_back({1, 0, 0, 120});
    points.push_back({2, kColumns - 1, kRows - 1, 150 + shift});
    for (int i = 0; i < 900; ++i) {
      // Braces evaluate from left to right, so x, y and z are drawn in this order on any compiler.
      SurveyPoint p{i + 3, x(rng), y(rng), z(rng)};
      // Every fifth point moves onto a node. The comma keeps both assignments under the one
      // condition.
      if (i % 5 == 0) p.X = static_cast<double>(rng() % kColumns), p.Y = static_cast<double>(rng() % kRows);
      // Tested after the move, so a point moved into the hole is dropped too. The numbering goes
      // on past dropped points and has gaps. With block 4, a node at (10, 12) reaches from 8 to 12
      // and from 10 to 14, all inside the hole, and gathers nothing.
      if (p.X > 6 && p.X < 14 && p.Y > 8 && p.Y < 15) continue;
      points.push_back(p);
    }
    return points;
  }
  void Make(const std::string& path, double shift) {
    WriteGridDatabase(path, GridHeader(0, kColumns - 1, 0, kRows - 1, kRows, kColumns), Points(shift));
  }

  // Asks for the nodes of rows first..last from the fixture's open database. The request uses that
  // database directly, so `state` has to stay as it is while a run is on.
  GridRequest Request(int32_t first, int32_t last, double exponent = 2, int32_t block = 4) {
    return GridRequest{*state.Database, GridShapeOf(state), exponent, 2, block, first, last};
  }
  // What a PartWriter needs when a test uses it without WriteBandPart. The identity is taken anew
  // from the file on each call.
  PartSource Source(double exponent = 2, int32_t block = 4) {
    return {exponent, block, state.PointCount, IdentifyDatabase(dir.File("grid.raf")), state.Zmax, "", {}};
  }
  // The part of rows first..last at `path`, computed as a band job does,
  // from the database at `db` (the fixture's when empty).
  std::string Part(const std::string& name, int32_t first, int32_t last, double exponent = 2, int32_t block = 4,
                   const std::string& db = {}, const std::string& crs = {}) {
    const std::string path = dir.File(name), database = db.empty() ? dir.File("grid.raf") : db;
    // The database is opened into a state of its own, so a part of another database leaves the
    // fixture's state alone.
    ProgramState opened;
    OpenInto(opened, platform, database);
    const RecordFile file = RecordFile::Open(database, RecordFile::Mode::ReadOnly);
    WriteBandPart({file, opened.Database->Header(), GridShapeOf(opened), exponent, 2, block, first, last, 0, crs},
                  path);
    return path;
  }
  // A part of rows first..last of the fixture's database whose reading of
  // the database `change` alters: what a band of another database, or of
  // a damaged one, would say.
  std::string AlteredPart(const std::string& name, int32_t first, int32_t last,
                          const std::function<void(PartReading&)>& change) {
    // A genuine part is made first, since its reading is the starting point for the change.
    const std::string genuine = Part(name + ".genuine", first, last);
    PartReader reader(genuine);
    std::vector<double> v(64);
    std::vector<uint8_t> f(64);
    // The reading of the database is stored behind the nodes, so these are read through before
    // Reading() is asked.
    while (reader.Read(v, f) > 0) {
    }
    PartReading reading = reader.Reading();
    change(reading);
    const std::string path = dir.File(name);
    PartSource source = Source();
    // The reading is captured by value, as the writer asks for it later, while it finishes the
    // part.
    source.reading = [reading] { return reading; };
    PartWriter writer(path, source);
    GridSink* sinks[] = {&writer};
    // The nodes are computed as usual and the writer puts a matching checksum on the altered
    // reading. Such a part reads without a failure by itself and can be refused only by comparing
    // it with other parts or with its header.
    RunGrid(Request(first, last), sinks);
    return path;
  }
  // Reads in slices of 7 nodes unless told otherwise, a third of a row, so the reader has to carry
  // its place across calls.
  static void ReadAll(const std::string& path, std::vector<double>* values = nullptr,
                      std::vector<uint8_t>* flags = nullptr, size_t slice = 7) {
    PartReader reader(path);
    std::vector<double> v(slice);
    std::vector<uint8_t> f(slice);
    while (const size_t n = reader.Read(v, f)) {
      // The last slice may be short; only its first n entries belong to this call, the others are
      // left from the one before.
      if (values) values->insert(values->end(), v.begin(), v.begin() + static_cast<long>(n));
      if (flags) flags->insert(flags->end(), f.begin(), f.begin() + static_cast<long>(n));
    }
  }

  // Declared first and therefore destroyed last, so the directory outlives the state that has a
  // database in it open.
  TempDir dir;
  ProgramState state;
  ScriptedPlatform platform;
};

// Keeps what a run delivers.
class KeepingSink : public GridSink {
 public:
  void Begin(const GridShape&, int64_t firstNode, int64_t) override { first = firstNode; }
  void Values(int64_t, std::span<const double> v, std::span<const uint8_t> f) override {
    values.insert(values.end(), v.begin(), v.end());
    flags.insert(flags.end(), f.begin(), f.end());
  }
  void Commit() override { committed = true; }
  void Abandon() noexcept override { abandoned = true; }
  int64_t first = 0;
  std::vector<double> values;
  std::vector<uint8_t> flags;
  // Two flags and not one, so that a test can tell a run that was abandoned from one that did
  // neither.
  bool committed = false, abandoned = false;
};

TEST_F(PartFixture, APartKeepsEveryNodeBitForBitWithItsFlagAndWhereItComesFrom) {
  struct Band {
    int32_t first, last;
  };
  // The whole grid, the first and the last row alone, and a band with neighbours on both sides.
  for (const Band band : {Band{1, kRows}, Band{1, 1}, Band{9, 15}, Band{kRows, kRows}}) {
    SCOPED_TRACE("rows " + std::to_string(band.first) + " to " + std::to_string(band.last));
    const std::string path = Part("band.part", band.first, band.last, 3, 6, {}, "LOCAL_CS[\"site\"]");
    KeepingSink kept;
    GridSink* sinks[] = {&kept};
    // The same rows, exponent and block, run straight into memory, are the measure for what the
    // part holds.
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
    EXPECT_EQ(h.exponent, 3);
    EXPECT_EQ(h.block, 6);
    EXPECT_EQ(h.pointCount, state.PointCount);
    EXPECT_EQ(h.crs, "LOCAL_CS[\"site\"]");
    EXPECT_EQ(h.database.size, std::filesystem::file_size(dir.File("grid.raf")));
    EXPECT_EQ(h.zmax, state.Zmax);
    // The file is a header of 176 bytes and the coordinate system's text, the nodes, a reading of
    // 16 bytes with 36 more for each cell row shared with another band, and 32 bytes of checksum.
    const size_t shared = SharedCellRows(band.first, band.last, kRows, 6).size();
    EXPECT_EQ(std::filesystem::file_size(path), h.crs.size() + 176 + static_cast<size_t>(h.Nodes()) * kPartNodeSize +
                                                    16 + shared * 36 + 32);
    std::vector<double> values;
    std::vector<uint8_t> flags;
    ReadAll(path, &values, &flags);
    ASSERT_EQ(values.size(), kept.values.size());
    for (size_t i = 0; i < values.size(); ++i)
      ASSERT_EQ(std::memcmp(&values[i], &kept.values[i], sizeof(double)), 0) << "node " << i;
    EXPECT_TRUE(flags == kept.flags);
  }
  // The hole's nodes are there to be flagged.
  std::vector<uint8_t> flags;
  ReadAll(Part("all.part", 1, kRows), nullptr, &flags);
  // Makes sure that the comparison of the flags above had set ones to compare.
  EXPECT_GT(std::count(flags.begin(), flags.end(), 1), 3);
}

TEST_F(PartFixture, TheDatabaseIdentityFollowsTheBytesOfASmallFileAndTheHeaderAndStretchesOfALargeOne) {
  const DatabaseIdentity original = IdentifyDatabase(dir.File("grid.raf"));
  std::string bytes = ReadFile(dir.File("grid.raf"));
  EXPECT_EQ(original.size, bytes.size());
  // One bit changes and the size stays, so the difference has to come from the content.
  for (size_t at : {size_t{0}, size_t{40}, bytes.size() / 2, bytes.size() - 1}) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 1);
    WriteFile(dir.File("changed.raf"), changed);
    EXPECT_FALSE(IdentifyDatabase(dir.File("changed.raf")) == original) << "byte " << at;
  }
  WriteFile(dir.File("longer.raf"), bytes + std::string(36, '\0'));
  EXPECT_FALSE(IdentifyDatabase(dir.File("longer.raf")) == original);
  WriteFile(dir.File("same.raf"), bytes);
  EXPECT_TRUE(IdentifyDatabase(dir.File("same.raf")) == original);
  EXPECT_THROW(IdentifyDatabase(dir.File("missing.raf")), Failure);

  // Beyond 64 stretches of 4 KiB only the header records and the stretches
  // are read: the band jobs of a large database read a few hundred KiB of
  // it for its identity, not the whole file.
  std::string large(size_t{1} << 20, '\0');
  // The product is shifted before the cast, which gives bytes that vary along the file, so a
  // stretch read at the wrong place would hardly look the same.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 2654435761u >> 13);
  WriteFile(dir.File("large.raf"), large);
  const DatabaseIdentity big = IdentifyDatabase(dir.File("large.raf"));
  // 64 stretches have 63 gaps between their starts, and the last one ends with the file: (1048576
  // - 4096) / 63 = 16579.
  const size_t stretch = (large.size() - 4096) / 63;  // where the second one starts
  // The first two places lie in the header records, the third inside the second stretch and the
  // last in the final stretch.
  for (size_t at : {size_t{3}, size_t{71}, stretch + 100, large.size() - 1}) {
    std::string changed = large;
    changed[at] = static_cast<char>(changed[at] ^ 4);
    WriteFile(dir.File("changed.raf"), changed);
    EXPECT_FALSE(IdentifyDatabase(dir.File("changed.raf")) == big) << "byte " << at;
  }
  std::string between = large;
  // Byte 16479 lies behind the first 4096 bytes and before the second stretch at 16579, so
  // changing it leaves the identity as it was.
  between[stretch - 100] = static_cast<char>(between[stretch - 100] ^ 4);
  WriteFile(dir.File("between.raf"), between);
  EXPECT_TRUE(IdentifyDatabase(dir.File("between.raf")) == big);
}

// Reading the whole of `path`; the failure's message, or empty.
std::string ReadFailure(const std::string& path) {
  // Opening and reading are both inside the try, so a refusal counts whichever of them makes it.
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
  // The whole file has to read without a failure first, or the refusals below would prove nothing.
  ASSERT_EQ(ReadFailure(path), "");
  const std::string broken = dir.File("broken.part");
  const size_t header = 176 + 9;  // with "EPSG:2193"
  // Size 0, the empty file, is among the cuts, and the last one lacks a single byte.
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
    // The lowest and the highest bit of the byte: a small change and a large one.
    for (unsigned char flip : {0x01, 0x80}) {
      std::string damaged = good;
      damaged[at] = static_cast<char>(damaged[at] ^ flip);
      WriteFile(broken, damaged);
      const std::string why = ReadFailure(broken);
      ASSERT_NE(why, "") << "byte " << at << " flipped by " << int{flip};
      // Damage in the header may hit the row numbers themselves, so the message is held to name
      // the rows only for bytes behind it.
      if (at >= header) {
        ASSERT_NE(why.find("(rows 4 to 5) is damaged"), std::string::npos) << why;
      }
    }
  }
  WriteFile(broken, "not a part at all, only text\n");
  EXPECT_NE(ReadFailure(broken).find("is not a part file"), std::string::npos);
}

TEST_F(PartFixture, PartsOfAnotherRunOrThatDoNotCoverTheRowsOnceAreRefusedNamingThem) {
  // These three cover rows 1 to 23 once. The cases below replace, drop or add one part at a time.
  const std::string a = Part("a.part", 1, 8), b = Part("b.part", 9, 16), c = Part("c.part", 17, kRows);
  const std::string overlap = Part("overlap.part", 6, 12), startsLate = Part("late.part", 2, 8);
  const std::string lastRowShort = Part("short.part", 17, kRows - 1);
  // Same rows as `b` and the same database, but another exponent or another block, so nothing
  // except the settings sets them apart.
  const std::string exponent = Part("exponent.part", 9, 16, 3), block = Part("block.part", 9, 16, 2, 6);
  Make(dir.File("other.raf"), 0.01);  // one elevation differs
  const std::string otherDb = Part("otherdb.part", 9, 16, 2, 4, dir.File("other.raf"));
  const std::string otherCrs = Part("crs.part", 9, 16, 2, 4, {}, "EPSG:2193");
  // Parts whose fingerprints agree but whose bands read the database
  // differently: it changed between two band runs where the fingerprint
  // does not look, or the header's elevations are not its points'.
  const std::string sharedRowDiffers = AlteredPart("row.part", 9, 16, [](PartReading& r) {
    // With block 4, node row 8 reaches cell rows 6 to 9 and node row 9 reaches 7 to 10, so the
    // bands share cell rows 7 to 9. The first of them is changed, and the message has to name cell
    // row 7.
    r.sharedRows.front().digest[5] ^= 1;
  });
  // The part claims to have read a point one unit above the highest elevation that the header
  // gives.
  const std::string higher = AlteredPart("higher.part", 9, 16, [&](PartReading& r) { r.highest = state.Zmax + 1; });
  // Infinity is the minimum over no points at all, so this part vouches for no point at the
  // header's lowest elevation.
  const std::string noLowest = AlteredPart("nolowest.part", 1, 8, [](PartReading& r) { r.lowest = INFINITY; });
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    std::vector<std::string> says;  // each in the message
  };
  // The parts are named by their paths, and the expected texts name the offending part together
  // with the one it was compared with.
  const std::vector<Case> cases = {
      {"a gap in the middle", {a, c}, {"no part covers rows 9 to 16", "between the part " + a + " (rows 1 to 8) and the part " + c}},
      {"a gap at the top", {startsLate, b, c}, {"no part covers row 1 of", "before the part " + startsLate}},
      {"a gap at the bottom", {a, b, lastRowShort}, {"no part covers row 23 of the grid's 23 rows", "after the part " + lastRowShort}},
      {"an overlap", {a, overlap, c, b}, {"overlap in rows 6 to 8", "the part " + overlap + " (rows 6 to 12)"}},
      {"a part given twice", {a, b, c, b}, {"the part " + b + " (rows 9 to 16) is given twice"}},
      {"another database", {a, otherDb, c}, {"the part " + otherDb + " (rows 9 to 16) comes from another database than the part " + a}},
      {"another exponent", {a, exponent, c}, {"computed with the exponent 3, the part " + a + " (rows 1 to 8) with 2"}},
      {"another block", {a, block, c}, {"(rows 9 to 16) was computed with a search block of 6 x 6 cells"}},
      {"another coordinate system", {a, otherCrs, c}, {"carries another coordinate system"}},
      {"not a part", {a, dir.File("grid.raf"), c}, {"grid.raf is not a part file"}},
      {"a shared cell row read differently",
       {a, sharedRowDiffers, c},
       {"(rows 9 to 16) and the part " + a + " (rows 1 to 8) read different records of the database for cell row 7",
        "it changed between their runs"}},
      {"points above the header's highest elevation",
       {a, higher, c},
       {"the database of these parts is damaged: its header gives the elevations"}},
      {"no point at the header's lowest elevation", {noLowest, b, c}, {"is damaged"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      CheckParts(c.parts);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& f) {
      // All the texts have to be in the same message, which may say more.
      for (const std::string& text : c.says) EXPECT_NE(std::string(f.what()).find(text), std::string::npos) << f.what();
    }
  }
  // The same parts in any order are one set, in row order.
  const PartSet set = CheckParts({c, a, b});
  EXPECT_EQ(set.paths, (std::vector<std::string>{a, b, c}));
  EXPECT_EQ(set.whole.firstRow, 1);
  EXPECT_EQ(set.whole.lastRow, kRows);
}

TEST_F(PartFixture, PartsStreamedIntoTheSinksGiveTheWholeRunsBytes) {
  struct Case {
    std::vector<std::pair<int32_t, int32_t>> bands;
    double exponent;
    int32_t block;
  };
  // Twenty-three parts of one row of 21 values. Row 2 starts with node 22, the second value of a
  // line of ten, so the writer has to continue a line from one part into the next.
  std::vector<std::pair<int32_t, int32_t>> rowByRow;
  for (int32_t r = 1; r <= kRows; ++r) rowByRow.push_back({r, r});
  // The bands differ in number and size, and the last two cases bring a fractional and a negative
  // exponent and blocks other than 4.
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
    // Both sinks are fed by one run, so the values in memory and the text belong together.
    GridSink* wholeSinks[] = {&wholeValues, &whole};
    RunGrid(Request(1, kRows, c.exponent, c.block), wholeSinks);

    std::vector<std::string> parts;
    // The names repeat from case to case, which is why the parts are removed at the end of each.
    for (const auto& [first, last] : c.bands)
      parts.push_back(Part(std::to_string(first) + ".part", first, last, c.exponent, c.block));
    // CheckParts has to find the row order by itself; WriteParts then follows the set it returns.
    std::shuffle(parts.begin(), parts.end(), rng);
    const PartSet set = CheckParts(parts);
    DtmWriter merged(dir.File("merged.dtm"));
    KeepingSink mergedValues;
    GridSink* sinks[] = {&mergedValues, &merged};
    const GridFigures figures = WriteParts(set, sinks);
    // Compared inside EXPECT_TRUE, so that a difference does not print two whole files.
    EXPECT_TRUE(ReadFile(dir.File("merged.dtm")) == ReadFile(dir.File("whole.dtm")));
    // Merged parts start at node 1 like a whole run, not at the first node of some band.
    EXPECT_EQ(mergedValues.first, 1);
    EXPECT_TRUE(mergedValues.values == wholeValues.values);
    EXPECT_TRUE(mergedValues.flags == wholeValues.flags);
    EXPECT_TRUE(mergedValues.committed && !mergedValues.abandoned);
    EXPECT_EQ(figures.nodes, int64_t{kRows} * kColumns);
    EXPECT_EQ(figures.emptyBlocks, std::count(wholeValues.flags.begin(), wholeValues.flags.end(), 1));
    // The figures of the merge are checked against the values of the whole run, across the borders
    // of the parts.
    EXPECT_EQ(figures.lowest, *std::min_element(wholeValues.values.begin(), wholeValues.values.end()));
    EXPECT_EQ(figures.highest, *std::max_element(wholeValues.values.begin(), wholeValues.values.end()));
    for (const std::string& part : parts) std::filesystem::remove(part);
  }
}

TEST_F(PartFixture, APartReplacedAfterTheCheckOrAFailedWriteLeavesTheOldOutputsAndNoHalfPart) {
  const std::string a = Part("a.part", 1, 10), b = Part("b.part", 11, kRows);
  // The set is checked while `b` is still the part of this run; the exchange comes afterwards.
  const PartSet set = CheckParts({a, b});
  // Replaced by a part of the same rows of another run between the check
  // and the copy.
  const std::string other = Part("other.part", 11, kRows, 3);
  // The new part is sound in itself and covers the same rows, so only a comparison with what was
  // checked can give it away.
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
    // Rows 1 to 10 come from an unchanged part and may have been delivered already, so the sink
    // has to be told to drop them.
    EXPECT_TRUE(kept.abandoned && !kept.committed);
  }
  // Read after the block, when the writer is gone, so whatever its destructor does has happened.
  EXPECT_EQ(ReadFile(dir.File("old.dtm")), "the old DTM\r\n");

  // A band run that fails on its way keeps the old part and leaves no other.
  WriteFile(dir.File("kept.part"), "an old part");
  // Names go into a set because a directory is listed in no particular order.
  const std::set<std::string> before = [&] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) names.insert(entry.path().filename());
    return names;
  }();
  // Fails on the first values it is given, as a full disk would during a run.
  class FailingSink : public KeepingSink {
   public:
    void Values(int64_t, std::span<const double>, std::span<const uint8_t>) override { throw Failure("disk full"); }
  } failing;
  {
    PartWriter writer(dir.File("kept.part"), Source());
    // The part writer shares the run with the failing sink, so the failure has to reach it through
    // RunGrid.
    GridSink* sinks[] = {&writer, &failing};
    EXPECT_THROW(RunGrid(Request(1, 5), sinks), Failure);
  }
  EXPECT_EQ(ReadFile(dir.File("kept.part")), "an old part");
  std::set<std::string> after;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) after.insert(entry.path().filename());
  // A temporary file left behind would show as an extra name.
  EXPECT_EQ(after, before);
}

// Parts of more than one piece of the checksum (65,536 nodes): one ending
// right on a piece's end, so that the reading of the database is a piece
// of its own, and one of two pieces; checked, merged and damaged in their
// second piece, read whole first or while the outputs are written.
TEST(LargeParts, PartsOfSeveralPiecesMergeToTheWholeRunAndADamagedPieceIsRefused) {
  TempDir dir;
  ProgramState state;
  ScriptedPlatform platform;
  // 256 rows of 256 nodes fill one piece exactly, which leaves 44 rows for the second part.
  constexpr int32_t kRows = 300, kColumns = 256;  // rows 1..256: 65,536 nodes
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> x(0, kColumns - 1), y(0, kRows - 1), z(10, 90);
  std::vector<SurveyPoint> points{{1, 0, 0, 50}, {2, kColumns - 1, kRows - 1, 60}};
  for (int i = 0; i < 20000; ++i) points.push_back({i + 3, x(rng), y(rng), z(rng)});
  WriteGridDatabase(dir.File("large.raf"), GridHeader(0, kColumns - 1, 0, kRows - 1, kRows, kColumns), points);
  OpenInto(state, platform, dir.File("large.raf"));
  const RecordFile file = RecordFile::Open(dir.File("large.raf"), RecordFile::Mode::ReadOnly);
  // Writes the part of rows first..last and returns its path. The record file is opened once and
  // used for all four parts.
  auto part = [&](const std::string& name, int32_t first, int32_t last) {
    WriteBandPart({file, state.Database->Header(), GridShapeOf(state), 2, 2, 4, first, last, 0, ""}, dir.File(name));
    return dir.File(name);
  };
  const std::string north = part("north.part", 1, 256), south = part("south.part", 257, kRows);
  // 290 * 256 = 74,240 nodes: one full piece and 8,704 nodes in the next.
  const std::string most = part("most.part", 1, 290), rest = part("rest.part", 291, kRows);
  EXPECT_EQ(PartReader(north).Pieces(), 2u);
  // Two as well: the second piece comes from the nodes this time, not from the reading alone.
  EXPECT_EQ(PartReader(most).Pieces(), 2u);
  {
    DtmWriter writer(dir.File("whole.dtm"));
    GridSink* sinks[] = {&writer};
    RunGrid({*state.Database, GridShapeOf(state), 2, 2, 4}, sinks);
  }
  for (const auto& set : {std::vector<std::string>{south, north}, std::vector<std::string>{most, rest}}) {
    // With true the parts are read whole before anything is written; with false their pieces are
    // checked while the outputs are written. The bytes must be the same.
    for (bool readThrough : {true, false}) {
      DtmWriter writer(dir.File("merged.dtm"));
      GridSink* sinks[] = {&writer};
      WriteParts(CheckParts(set, {}, readThrough), sinks);
      EXPECT_TRUE(ReadFile(dir.File("merged.dtm")) == ReadFile(dir.File("whole.dtm")));
    }
  }
  // One byte of node 70,000 of the larger part, in its second piece.
  std::string bytes = ReadFile(most);
  // The header's size is found from the end: the file less the checksum of 32 bytes, the reading
  // and the nodes.
  const size_t header = bytes.size() - 32 - (16 + SharedCellRows(1, 290, kRows, 4).size() * 36) -
                        size_t{290} * kColumns * kPartNodeSize;
  // Node 70,000 has the index 69,999, which is 4,463 nodes into the second piece.
  bytes[header + 69999 * kPartNodeSize + 3] ^= 0x20;
  WriteFile(dir.File("damaged.part"), bytes);
  for (bool readThrough : {true, false}) {
    SCOPED_TRACE(readThrough ? "read through first" : "read while written");
    // Written anew for each pass, so the check at its end does not lean on the pass before.
    WriteFile(dir.File("old.dtm"), "the old DTM");
    try {
      DtmWriter writer(dir.File("old.dtm"));
      GridSink* sinks[] = {&writer};
      // Read through first, the damage is found before a sink gets any values; otherwise it turns
      // up in the middle of writing. Both ways give the same message and leave the old file.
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
  // Stays at this limit if no cut is possible, so `bands` has to lie between 1 and the number of
  // rows.
  int64_t best = std::numeric_limits<int64_t>::max();
  // A std::function, so that it can call itself. `from` is the first row not yet in a band, `left`
  // the bands still to fill and `largest` the heaviest band so far.
  std::function<void(size_t, size_t, int64_t)> cut = [&](size_t from, size_t left, int64_t largest) {
    if (left == 1) {
      // The last band takes all the rows that remain. For the work {5, 1, 1} in two bands, the
      // cuts give max(5, 2) = 5 and max(6, 1) = 6, so the best is 5.
      best = std::min(best, std::max(largest, std::accumulate(work.begin() + static_cast<long>(from), work.end(), int64_t{0})));
      return;
    }
    int64_t load = 0;
    // Stops early enough to leave a row for each band still to come: of nine rows in three bands,
    // the first takes at most seven.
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
    // At most nine rows, so that trying all the cuts stays quick: five bands have 70 of them.
    const size_t rows = 1 + rng() % 9;
    std::vector<int64_t> work(rows);
    // Work is at least 1. Every third trial spreads it up to 1000, so that single rows can
    // outweigh several others.
    for (int64_t& w : work) w = 1 + static_cast<int64_t>(rng() % (trial % 3 == 0 ? 1000 : 20));
    for (int64_t jobs : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{5}, int64_t{12}}) {
      SCOPED_TRACE("trial " + std::to_string(trial) + ", jobs " + std::to_string(jobs));
      const std::vector<RowBand> plan = PlanBands(work, jobs);
      // More jobs than rows give one band a row and no empty bands.
      ASSERT_EQ(plan.size(), std::min<size_t>(rows, static_cast<size_t>(jobs)));
      int32_t next = 1;
      int64_t largest = 0;
      for (const RowBand& band : plan) {
        // Starting where the band before ended rules out gaps and overlaps together.
        ASSERT_EQ(band.first, next);
        ASSERT_GE(band.last, band.first);
        // Rows count from 1 and the end of the range is open: rows 3 to 5 add up the entries 2, 3
        // and 4.
        largest = std::max(largest, std::accumulate(work.begin() + band.first - 1, work.begin() + band.last, int64_t{0}));
        next = band.last + 1;
      }
      ASSERT_EQ(next, static_cast<int32_t>(rows) + 1);
      // Only the weight of the largest band is compared, as different cuts can reach the same
      // best.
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
    // Indexed by cell row from 1 to 22, one fewer than the node rows; entry 0 stays unused.
    std::vector<int64_t> perCellRow(kRows, 0);
    // Cells are numbered along the rows, 20 to a row: cells 1 to 20 give cell row 1 and cell 21
    // gives (21 - 1) / 20 + 1 = 2.
    for (const PointRecord& r : state.Database->Body()) ++perCellRow[static_cast<size_t>((r.Cell - 1) / (kColumns - 1) + 1)];
    const std::vector<int64_t> work = RowWork(state.Database->Index(), kRows, kColumns, block);
    ASSERT_EQ(work.size(), static_cast<size_t>(kRows));
    // The plan's way, from the file by bisection, counts the same.
    const RecordFile file = RecordFile::Open(dir.File("grid.raf"), RecordFile::Mode::ReadOnly);
    EXPECT_EQ(RowWork(CellRowPoints(file, state.Database->Header()), kRows, kColumns, block), work);
    for (int32_t row = 1; row <= kRows; ++row) {
      int64_t points = 0;
      // Half the block lies on either side of the node row: with block 4, row 9 takes cell rows 7
      // to 10. At the border the rows outside are left out, so row 1 keeps only 1 and 2 of -1 to
      // 2.
      for (int32_t cellRow = row - block / 2; cellRow < row + block / 2; ++cellRow)
        if (cellRow >= 1 && cellRow < kRows) points += perCellRow[static_cast<size_t>(cellRow)];
      // One unit for each node of the row and `block` units for each point its cell rows hold:
      // with block 4 and 10 points that makes 21 + 40 = 61. The factor is the same for points near
      // the sides of the grid.
      EXPECT_EQ(work[static_cast<size_t>(row) - 1], kColumns + block * points) << "row " << row;
    }
  }
}

}  // namespace
}  // namespace dtm::testing
