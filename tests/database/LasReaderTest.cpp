// LAS point clouds written here byte by byte, read back as point lists: the
// header's scale and offset applied, the class and return filters, the
// coordinate system record, and the files that must be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "survey/LasReader.h"
#include "base/Failure.h"
#include "base/Numbers.h"
#include "support/ScriptedPlatform.h"
#include "support/TempDir.h"

namespace dtm {
namespace {

// Coordinates here are the raw integers stored in a record, before the header's scale and offset.
// LasBytes packs the other fields into bit fields without masking them. Formats 0 to 5 have room
// for classes up to 31 and return numbers up to 7, formats 6 to 10 for 255 and 15. A larger value
// would spill into the neighbouring bits.
struct LasPoint {
  int32_t x = 0, y = 0, z = 0;
  int cls = 0;
  int ret = 1, of = 1;  // return number, number of returns
};

// The defaults describe a LAS 1.2 file of point format 1 in whole centimetres, with no points and
// no coordinate system. A test changes the few fields it is about and hands the rest to LasBytes
// as they are.
struct LasLayout {
  int minor = 2;
  int format = 1;
  int extraBytes = 0;  // record bytes beyond the format's own
  double scale[3] = {0.01, 0.01, 0.01};
  double offset[3] = {0, 0, 0};
  std::vector<LasPoint> points;
  std::string vlrWkt, evlrWkt;  // written with a trailing NUL when not empty
  bool geoKeys = false;
};

// Record length in bytes, indexed by point format 0 to 10. LasBytes uses the format as an index
// without a check, so a test of an unknown format must patch the finished bytes instead of setting
// LasLayout::format.
constexpr int kMinLength[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

// Overwrites in place and grows the string with NUL bytes when the value reaches past its end. The
// same function therefore both builds a file and damages a finished one without moving the fields
// around it.
void Put(std::string& bytes, size_t at, const void* value, size_t size) {
  if (bytes.size() < at + size) bytes.resize(at + size, '\0');
  std::memcpy(bytes.data() + at, value, size);  // the test machines are little-endian, as LAS is
}
// The type of the argument decides how many bytes are written, so callers cast to the width of the
// header field. A plain int literal in a 16-bit field would also overwrite the two bytes behind
// it.
template <typename T>
void Put(std::string& bytes, size_t at, T value) {
  Put(bytes, at, &value, sizeof value);
}

// Builds one variable-length record, header and data together. The two kinds differ in header
// size, 54 or 60 bytes, and in the length field at byte 20, which has 16 bits in a normal record
// and 64 in an extended one. Data for a normal record must stay below 65536 bytes, or the cast
// cuts its length. The user name has the 16 bytes from 2 to 17.
std::string Vlr(const std::string& user, uint16_t record, const std::string& data, bool extended) {
  std::string v(extended ? 60 : 54, '\0');
  Put(v, 2, user.data(), user.size());
  Put(v, 18, record);
  if (extended) {
    Put(v, 20, static_cast<uint64_t>(data.size()));
  } else {
    Put(v, 20, static_cast<uint16_t>(data.size()));
  }
  return v + data;
}

// The bytes of a LAS file: header, variable-length records, points, and
// for LAS 1.4 the extended records behind them. Bytes of a record that the
// reader must not look at (intensity, flags, GPS time, colours) are filled
// with a pattern, so that reading one of them shows.
std::string LasBytes(const LasLayout& las) {
  // Versions 1.3 and 1.4 append fields to the 227-byte header of 1.2, so the offsets used below
  // for the common fields hold for all three sizes.
  const size_t headerSize = las.minor == 4 ? 375 : las.minor == 3 ? 235 : 227;
  std::string vlrs;
  if (!las.vlrWkt.empty()) vlrs += Vlr("LASF_Projection", 2112, las.vlrWkt + '\0', false);
  if (las.geoKeys) vlrs += Vlr("LASF_Projection", 34735, std::string(16, '\1'), false);
  // A record of another user is present in every file, so the reader has to step over records it
  // does not know instead of taking the first one for a coordinate system.
  vlrs += Vlr("SomeoneElse", 7, "not a coordinate system", false);
  const uint16_t length = static_cast<uint16_t>(kMinLength[las.format] + las.extraBytes);
  const bool extended = las.format >= 6;

  std::string bytes(headerSize, '\0');
  Put(bytes, 0, "LASF", 4);
  Put(bytes, 24, static_cast<uint8_t>(1));
  Put(bytes, 25, static_cast<uint8_t>(las.minor));
  Put(bytes, 94, static_cast<uint16_t>(headerSize));
  Put(bytes, 96, static_cast<uint32_t>(headerSize + vlrs.size()));
  // Starts from all three possible records and takes off the absent ones, each bool counting as 0
  // or 1. A plain layout has 3 - 1 - 1 = 1 record, one with both WKT and keys has 3. This has to
  // agree with the records appended to vlrs above.
  Put(bytes, 100, static_cast<uint32_t>(3 - las.vlrWkt.empty() - !las.geoKeys));
  Put(bytes, 104, static_cast<uint8_t>(las.format));
  Put(bytes, 105, length);
  const uint64_t count = las.points.size();
  // For formats 6 and up in LAS 1.4 the old 32-bit count stays 0, and the number of points stands
  // in the 64-bit field at byte 247. A reader that looked here alone would find an empty file. LAS
  // 1.4 with an older format carries the count in both places.
  Put(bytes, 107, static_cast<uint32_t>(las.minor == 4 && extended ? 0 : count));
  for (int a = 0; a < 3; ++a) {
    // Three scales come first, then three offsets, 8 bytes each: X, Y and Z scales at 131, 139 and
    // 147, offsets at 155, 163 and 171. The refusal cases patch 139 and 171 by these numbers.
    Put(bytes, 131 + 8 * a, las.scale[a]);
    Put(bytes, 155 + 8 * a, las.offset[a]);
  }
  bytes += vlrs;
  for (const LasPoint& p : las.points) {
    std::string r(length, '\xA5');
    Put(r, 0, p.x);
    Put(r, 4, p.y);
    Put(r, 8, p.z);
    if (extended) {
      // Four bits each for return number and number of returns, the shift binding tighter than the
      // or. Return 9 of 9 becomes 0x99.
      Put(r, 14, static_cast<uint8_t>(p.ret | p.of << 4));
      Put(r, 15, static_cast<uint8_t>(0xFF));  // classification flags, channel, scan direction, edge
      Put(r, 16, static_cast<uint8_t>(p.cls));
    } else {
      // Three bits each here, with the two top bits set so that a reader that fails to mask them
      // gets a wrong number of returns. Return 1 of 2 becomes 1 + 16 + 192 = 0xD1.
      Put(r, 14, static_cast<uint8_t>(p.ret | p.of << 3 | 0xC0));  // scan direction, edge of line
      // The class has the low five bits and the three flags above it are set. Class 2 is stored as
      // 0xE2 and must come back as 2.
      Put(r, 15, static_cast<uint8_t>(p.cls | 0xE0));              // synthetic, key point, withheld
    }
    bytes += r;
  }
  if (las.minor == 4) {
    Put(bytes, 247, count);
    if (!las.evlrWkt.empty()) {
      // The start of the extended records is the size of the file so far, so it has to be taken
      // after the points are appended and before the first extended record is.
      Put(bytes, 235, static_cast<uint64_t>(bytes.size()));
      Put(bytes, 243, static_cast<uint32_t>(2));
      // An unrelated record stands first, so that the WKT is found only by following the 64-bit
      // length of this one. The WKT behind it ends in three NUL bytes in place of one, and none of
      // them may show in the text read back.
      bytes += Vlr("Waveforms", 100, std::string(10, 'w'), true);
      bytes += Vlr("LASF_Projection", 2112, las.evlrWkt + std::string(3, '\0'), true);
    }
  }
  return bytes;
}

// A point as the list should hold it. The id is its position among the points kept, counted from
// 1, so filtering leaves no gaps in the numbers.
struct Expected {
  int32_t id;
  double x, y, z;
};

// Gives every read a platform of its own, so that no state of an earlier read carries over. The
// cancellation test needs to look at the platform afterwards and calls ReadLas itself.
PointList Read(const std::string& path, const LasOptions& options = {}, int threads = 0) {
  testing::ScriptedPlatform platform;
  return ReadLas(path, options, platform, threads);
}

// The two trailing zeros are the cell and placed fields of a PointRecord, which the reader has to
// leave at 0.
std::vector<PointRecord> Records(const std::vector<Expected>& expected) {
  std::vector<PointRecord> points;
  for (const Expected& e : expected) points.push_back({e.id, e.x, e.y, e.z, 0, 0});
  return points;
}

// Classes 1, 2 and 8, pulses of one to three returns.
const std::vector<LasPoint> kSmallCloud = {
    {123, -45, 1000, 2, 1, 1}, {0, 0, 0, 1, 1, 2},    {-99, 7, -5, 2, 2, 2},
    {1, 2, 3, 8, 1, 3},        {-1, -2, -3, 8, 3, 3}, {2147483647, -2147483647 - 1, 55, 2, 1, 2},
};

// One scale serves all three axes while the offset is given per axis. No WKT and no keys are set,
// so a test that needs them adds them to the result.
LasLayout Layout(int minor, int format, double scale, std::array<double, 3> offset, std::vector<LasPoint> points,
                 int extraBytes = 0) {
  LasLayout las;
  las.minor = minor;
  las.format = format;
  las.extraBytes = extraBytes;
  for (int a = 0; a < 3; ++a) {
    las.scale[a] = scale;
    las.offset[a] = offset[static_cast<size_t>(a)];
  }
  las.points = std::move(points);
  return las;
}

// An empty class list means that every class is kept, and Keep({}) is the reading without filters.
LasOptions Keep(std::vector<int> classes, bool lastReturnOnly = false) {
  LasOptions options;
  options.classes = std::move(classes);
  options.lastReturnOnly = lastReturnOnly;
  return options;
}

// Each case is written to a file, read with its options and compared as a whole list, so a wrong
// order, id or coordinate fails it just as a missing point does. The skipped count covers both
// filters together.
TEST(LasReader, PointListsOfEachFormatWithScaleOffsetAndFilters) {
  struct Case {
    const char* name;
    LasLayout las;
    LasOptions options;
    std::vector<Expected> expected;
    int64_t skipped;
    const char* header;  // the report's first line
  };
  // Class 40 and pulses of 9 or 15 returns fit only the wider fields of formats 6 and up. The
  // second point is return 8 of 9 and so just misses being the last one.
  const std::vector<LasPoint> deepPulses = {
      {100, 0, 0, 40, 9, 9}, {200, 0, 0, 40, 8, 9}, {300, 0, 0, 2, 15, 15}, {400, 0, 0, 8, 1, 1}};
  std::vector<Case> cases;
  // The first point gives 512000 + 123 * 0.01 = 512001.23. The sixth has the largest and the
  // smallest 32-bit integer as X and Y, which shows that the steps are not added to the offset in
  // 32 bits.
  cases.push_back({"format 0, all points, centimetres on a national grid",
                   Layout(2, 0, 0.01, {512000, 5400000, 0}, kSmallCloud),
                   Keep({}),
                   {{1, 512001.23, 5399999.55, 10},
                    {2, 512000, 5400000, 0},
                    {3, 511999.01, 5400000.07, -0.05},
                    {4, 512000.01, 5400000.02, 0.03},
                    {5, 511999.99, 5399999.98, -0.03},
                    {6, 21986836.47, -16074836.48, 0.55}},
                   0,
                   "LAS 1.2, point format 0, 6 points"});
  // Points 1, 3 and 6 of the cloud are class 2 and come out with ids 1, 2 and 3. The other three
  // count as skipped.
  cases.push_back({"format 1, ground",
                   Layout(2, 1, 0.001, {0, 0, 100}, kSmallCloud),
                   Keep({2}),
                   {{1, 0.123, -0.045, 101}, {2, -0.099, 0.007, 99.995}, {3, 2147483.647, -2147483.648, 100.055}},
                   3,
                   "LAS 1.2, point format 1, 6 points"});
  // The five extra bytes make each record 34 + 5 = 39 bytes long, so the reader must advance by
  // the length in the header. Advancing by the format's own 34 would put every point after the
  // first in the wrong place. Of the five points of classes 2 and 8, two are not last returns;
  // with the class 1 point that makes 3 skipped.
  cases.push_back({"format 3 with extra bytes, ground and buildings, last returns",
                   Layout(3, 3, 1, {100, -100, 0}, kSmallCloud, 5),
                   Keep({2, 8}, true),
                   {{1, 223, -145, 1000}, {2, 1, -93, -5}, {3, 99, -102, -3}},
                   3,
                   "LAS 1.3, point format 3, 6 points"});
  cases.push_back({"format 1, LAS 1.4, last returns of every class",
                   Layout(4, 1, 0.01, {0, 0, 0}, kSmallCloud),
                   Keep({}, true),
                   {{1, 1.23, -0.45, 10}, {2, -0.99, 0.07, -0.05}, {3, -0.01, -0.02, -0.03}},
                   3,
                   "LAS 1.4, point format 1, 6 points"});
  // Return 8 of 9 falls to the return filter and class 8 to the class filter, which leaves the
  // first and third points. The kept classes are given out of order, and the points still come in
  // file order.
  cases.push_back({"format 6, classes beyond 31 and pulses beyond 7 returns",
                   Layout(4, 6, 0.01, {512000, 0, 0}, deepPulses),
                   Keep({40, 2}, true),
                   {{1, 512001, 0, 0}, {2, 512003, 0, 0}},
                   2,
                   "LAS 1.4, point format 6, 4 points"});
  // Holds the extremes of the class byte, 255 and 0, and a point that says return 0 of 0. Without
  // filters neither may be dropped. X of the first point is 0.5 + 1 * 0.0001 = 0.5001.
  cases.push_back({"format 10, every point",
                   Layout(4, 10, 0.0001, {0.5, 0, -0.25}, {{1, 2, 3, 255, 0, 0}, {-1, -2, -3, 0, 15, 15}}),
                   Keep({}),
                   {{1, 0.5001, 0.0002, -0.2497}, {2, 0.4999, -0.0002, -0.2503}},
                   0,
                   "LAS 1.4, point format 10, 2 points"});
  // Neither a power of ten nor an offset of whole steps: applied as the
  // header says.
  cases.push_back({"format 1, a scale of a quarter",
                   Layout(2, 1, 0.25, {0.1, 0, 0}, {{3, 1, -7, 2, 1, 1}}),
                   Keep({}),
                   {{1, 3 * 0.25 + 0.1, 1 * 0.25, -7 * 0.25}},
                   0,
                   "LAS 1.2, point format 1, 1 point"});
  // Half a step of 0.01 cannot be counted in whole hundredths, so X is expected as the plain
  // product and sum, 3 * 0.01 + 0.005. Rounding to the scale's two decimals would lose the half
  // step.
  cases.push_back({"format 1, an offset between the steps",
                   Layout(2, 1, 0.01, {0.005, 0, 0}, {{3, 1, -7, 2, 1, 1}}),
                   Keep({}),
                   {{1, 3 * 0.01 + 0.005, 0.01, -0.07}},
                   0,
                   "LAS 1.2, point format 1, 1 point"});
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("cloud.las");
    testing::WriteFile(path, LasBytes(c.las));
    ASSERT_TRUE(IsLasFile(path));
    PointList list = Read(path, c.options);
    EXPECT_EQ(list.points, Records(c.expected));
    EXPECT_EQ(list.skippedByFilter, c.skipped);
    EXPECT_EQ(list.kind, "LAS 1." + std::to_string(c.las.minor) + " point cloud (point format " +
                             std::to_string(c.las.format) + ")");
    ASSERT_FALSE(list.report.empty());
    EXPECT_EQ(list.report[0], c.header);
    // The layouts of this table carry no WKT, so text here would have come from the unrelated
    // record that LasBytes adds.
    EXPECT_TRUE(list.crsWkt.empty());
  }
}

// The classes are asked for out of order and one of them twice, yet the report names each once, in
// rising order. The class filter drops 1 of 6 points and the return filter 2 of the remaining 5,
// which gives 3 skipped and 3 kept.
TEST(LasReader, ReportsWhatTheFiltersSkipped) {
  testing::TempDir dir;
  LasLayout las = Layout(2, 1, 0.01, {0, 0, 0}, kSmallCloud);
  const std::string path = dir.File("cloud.las");
  testing::WriteFile(path, LasBytes(las));
  PointList list = Read(path, Keep({8, 2, 8}, true));
  EXPECT_EQ(list.report, (std::vector<std::string>{"LAS 1.2, point format 1, 6 points",
                                                   "kept classes 2, 8: 5 points (1 of other classes skipped)",
                                                   "last returns only: 2 skipped"}));
  EXPECT_EQ(list.skippedByFilter, 3);
  EXPECT_EQ(list.points.size(), 3u);
}

// The coordinate a user sees printed, to the scale's decimals, read back as
// the coordinate file reads it: the LAS reader must give the same double.
TEST(LasReader, CoordinatesAreThoseOfTheirPrintedDecimals) {
  // A fixed seed keeps the points the same from run to run, so a failing coordinate can be found
  // again.
  std::mt19937 rng(5);
  // The offsets have to be whole numbers of steps, as -77000.5 is with three decimals. Otherwise
  // the text built below would round the offset and no longer be the true coordinate.
  struct Grid {
    double scale;
    int decimals;
    double offset[3];
  };
  const Grid grids[] = {
      {0.01, 2, {512000, 5400000, 0}}, {0.001, 3, {-77000.5, 1234567.125, 300}}, {0.1, 1, {0.1, 999999.9, -0.3}},
      // An axis stored turned round counts its steps down: the same decimals.
      {-0.001, 3, {-77000.5, 1234567.125, 300}}, {-0.01, 2, {512000, 5400000, 900}}};
  testing::TempDir dir;
  for (const Grid& g : grids) {
    SCOPED_TRACE(g.scale);
    LasLayout las;
    las.minor = 4;
    las.format = 6;
    for (int a = 0; a < 3; ++a) {
      las.scale[a] = g.scale;
      las.offset[a] = g.offset[a];
    }
    // The range stays inside 32 bits, whose limit is 2147483647. Elevations are divided by 1000
    // below to keep them smaller than the plan coordinates.
    std::uniform_int_distribution<int32_t> any(-2000000000, 2000000000);
    for (int i = 0; i < 20000; ++i) las.points.push_back({any(rng), any(rng), any(rng) / 1000, 2, 1, 1});
    const std::string path = dir.File("decimals.las");
    testing::WriteFile(path, LasBytes(las));
    PointList list = Read(path);
    ASSERT_EQ(list.points.size(), las.points.size());
    int64_t unit = 1;
    for (int d = 0; d < g.decimals; ++d) unit *= 10;
    // Writes the coordinate with integer arithmetic alone, so no rounding of the reader's kind can
    // slip into the expected value. For scale 0.01, offset 512000 and record 123 the total is
    // 51200000 + 123 = 51200123 hundredths, printed as 512001.23.
    auto printed = [&](int a, int32_t record) {
      // The sum needs 64 bits: 5400000 in hundredths plus a record near 2000000000 is beyond the
      // 32-bit limit. The record is widened before it is negated for the same reason. A negative
      // scale subtracts the steps, since the offset keeps its own sign.
      const int64_t total = std::llround(g.offset[a] * static_cast<double>(unit)) + (g.scale < 0 ? -int64_t{record} : record);
      const int64_t magnitude = total < 0 ? -total : total;
      std::string fraction = std::to_string(magnitude % unit);
      // The remainder loses its leading zeros, so 5 hundredths would print as .5 without the
      // padding to .05. The sign is written separately because -5 / 100 is 0 in integers and would
      // drop the minus.
      fraction.insert(0, static_cast<size_t>(g.decimals) - fraction.size(), '0');
      return (total < 0 ? "-" : "") + std::to_string(magnitude / unit) + "." + fraction;
    };
    for (size_t i = 0; i < las.points.size(); ++i) {
      const LasPoint& p = las.points[i];
      const PointRecord& r = list.points[i];
      // The comparison is exact, without a tolerance. A reader that merely multiplied and added
      // could differ in the last bit and fail here.
      ASSERT_EQ(r.X, *ParseDecimal(printed(0, p.x))) << printed(0, p.x);
      ASSERT_EQ(r.Y, *ParseDecimal(printed(1, p.y))) << printed(1, p.y);
      ASSERT_EQ(r.Z, *ParseDecimal(printed(2, p.z))) << printed(2, p.z);
    }
  }
}

// Runs through the places where a WKT record can stand, its company with GeoTIFF keys, and damaged
// text. In every case the points themselves are still read.
TEST(LasReader, CoordinateSystemFromTheWktRecord) {
  const std::string wkt = "PROJCS[\"ETRS89 / UTM zone 32N\",GEOGCS[\"ETRS89\"],UNIT[\"metre\",1]]";
  struct Case {
    const char* name;
    int minor, format;
    bool inVlr, inEvlr, geoKeys;
    std::string crs;
    bool keysKept;
    bool noWktLine = false;
  };
  const Case cases[] = {
      // A damaged record is left out, as it would make every later raster
      // of the database fail.
      {"a record that is no WKT", 2, 1, true, false, false, "", false, true},
      {"a record cut off", 4, 6, false, true, false, "", false, true},
      {"in a record before the points", 2, 1, true, false, false, wkt, false},
      {"in a record behind the points", 4, 6, false, true, false, wkt, false},
      {"beside GeoTIFF keys", 4, 1, true, false, true, wkt, false},
      {"GeoTIFF keys only", 2, 3, false, false, true, "", true},
      {"none", 4, 10, false, false, false, "", false},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LasLayout las = Layout(c.minor, c.format, 0.01, {0, 0, 0}, kSmallCloud);
    // Damaged text comes in two kinds, chosen by where the record stands: bytes that are no WKT at
    // all before the points, and behind them the first 40 characters of a good one, which stop
    // inside GEOGCS with brackets still open.
    const std::string record = !c.noWktLine ? wkt : c.inVlr ? "\x9c\x01garbage]][" : wkt.substr(0, 40);
    if (c.inVlr) las.vlrWkt = record;
    if (c.inEvlr) las.evlrWkt = record;
    las.geoKeys = c.geoKeys;
    const std::string path = dir.File("crs.las");
    testing::WriteFile(path, LasBytes(las));
    PointList list = Read(path);
    EXPECT_EQ(list.crsWkt, c.crs);
    // The keys are kept as they are for the GIS layer, unless a WKT record
    // says the system.
    EXPECT_EQ(!list.geoKeys.Empty(), c.keysKept);
    if (c.keysKept) {
      // LasBytes wrote 16 bytes of value 1 as the key data, which read as eight 16-bit numbers are
      // eight times 0x0101.
      EXPECT_EQ(list.geoKeys.directory, std::vector<uint16_t>(8, 0x0101));
    }
    // Only the beginning of the report line is matched, and its absence is checked as well: a file
    // without any record must not be reported as having a bad one.
    EXPECT_EQ(std::any_of(list.report.begin(), list.report.end(),
                          [](const std::string& l) { return l.starts_with("the coordinate system record is no WKT"); }),
              c.noWktLine);
    EXPECT_EQ(list.points.size(), kSmallCloud.size());
  }
}

// Starts from sound files and spoils one thing in each case, so the refusal can be put down to
// that change. The message is checked along with the throw, because several of these faults could
// otherwise be refused for the wrong reason.
TEST(LasReader, RefusesFilesThatAreNotWhatTheirHeaderSays) {
  LasLayout plain = Layout(2, 1, 0.01, {0, 0, 0}, kSmallCloud);
  LasLayout las14 = plain;
  las14.minor = 4;
  las14.format = 6;
  las14.evlrWkt = "GEOGCS[\"WGS 84\"]";
  LasLayout twoReturns = plain;
  // The point of class 2 is return 1 of 2 and the last return belongs to class 1. Each filter
  // alone keeps a point, while both together keep none.
  twoReturns.points = {{1, 1, 1, 2, 1, 2}, {2, 2, 2, 1, 2, 2}};
  LasLayout empty = plain;
  empty.points.clear();
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;  // PATH stands for the file's path
    LasOptions options;
  };
  // Damages the finished bytes, since LasBytes computes counts, lengths and offsets from the
  // layout and would keep them consistent.
  auto changed = [](const LasLayout& las, const std::function<void(std::string&)>& change) {
    std::string bytes = LasBytes(las);
    change(bytes);
    return bytes;
  };
  std::vector<Case> cases;
  auto add = [&cases](const char* name, std::string bytes, std::string message, LasOptions options = Keep({})) {
    cases.push_back({name, std::move(bytes), std::move(message), std::move(options)});
  };
  // Ten bytes less leave 18 of the last 28-byte record, and a partial record does not count as a
  // point.
  add("a file cut short", changed(plain, [](std::string& b) { b.resize(b.size() - 10); }),
      "the header of PATH says 6 points but the file holds only 5");
  add("a header that overstates its points", changed(plain, [](std::string& b) { Put(b, 107, uint32_t{100}); }),
      "the header of PATH says 100 points but the file holds only 6");
  // With 30-byte records, 2 to the power 62 points exceed what 64 bits can hold in bytes. A size
  // check that multiplied first could wrap round and accept the file.
  add("a LAS 1.4 header that overstates its points",
      changed(las14, [](std::string& b) { Put(b, 247, uint64_t{1} << 62); }),
      "the header of PATH says 4611686018427387904 points but the file holds only ");
  // The high bit of the format byte marks compressed points and the low bits still say format 1.
  // It has to be recognised before the number is judged as a format, or the message would speak of
  // format 129.
  add("compressed points", changed(plain, [](std::string& b) { b[104] = static_cast<char>(0x80 | 1); }),
      "PATH is a compressed LAZ file; decompress it first (for example with laszip or pdal translate) and give "
      "the .las");
  add("records shorter than their format", changed(plain, [](std::string& b) { Put(b, 105, uint16_t{20}); }),
      "the point records of PATH are 20 bytes long, less than the 28 bytes of point format 1");
  add("an unknown format", changed(plain, [](std::string& b) { b[104] = 11; }),
      "PATH has point format 11, which is not known; point formats 0 to 10 are read");
  add("not a LAS file", "1,512000.00,5400000.00,10.5\n0,0,0,0\n",
      "PATH is not a LAS file: it does not begin with LASF");
  add("a header cut short", std::string("LASF") + std::string(100, '\0'),
      "the header of the LAS file PATH is cut short: the file has 104 bytes, a LAS header 227");
  add("an unknown version", changed(plain, [](std::string& b) { b[24] = 2; }),
      "PATH is LAS 2.2, which is not read; LAS 1.0 to 1.4 are");
  add("a LAS 1.4 header of the old size", changed(las14, [](std::string& b) { Put(b, 94, uint16_t{227}); }),
      "the header of PATH says it is 227 bytes long, less than the 375 bytes of a LAS 1.4 header");
  add("a scale factor of 0", changed(plain, [](std::string& b) { Put(b, 139, 0.0); }),
      "the header of PATH gives the Y scale factor 0, which makes no coordinates");
  add("an offset that is not a number", changed(plain, [](std::string& b) { Put(b, 171, std::nan("")); }),
      "the header of PATH gives the Z offset nan, which makes no coordinates");
  add("points inside the header", changed(plain, [](std::string& b) { Put(b, 96, uint32_t{200}); }),
      "the header of PATH puts the points at byte 200, inside its own 227 bytes");
  // The plain layout has one record before the points, so a second one would begin right where the
  // points do.
  add("more records before the points than there is room for",
      changed(plain, [](std::string& b) { Put(b, 100, uint32_t{5}); }),
      "the header of PATH says it has 5 variable-length records, but record 2 runs into the points at byte ");
  // LasBytes writes two extended records and the file ends behind them, which leaves nothing for a
  // third.
  add("extended records past the end", changed(las14, [](std::string& b) { Put(b, 243, uint32_t{3}); }),
      "the header of PATH says it has 3 extended variable-length records from byte ");
  add("no point of the classes asked for", LasBytes(plain),
      "none of the 6 points of PATH is of classes 5, 6; the file holds class 1: 1 point, class 2: 3 points, "
      "class 8: 2 points (give --class with one of these, or --class all)",
      Keep({5, 6}));
  // One point passes the class filter and fails the return filter, so the message speaks of that 1
  // point and not of the 2 in the file.
  add("no last return of the class asked for", LasBytes(twoReturns),
      "none of the 1 point of class 2 in PATH is the last return of its pulse (its return number is never its "
      "number of returns)",
      Keep({2}, true));
  add("no points at all", LasBytes(empty), "the LAS file PATH holds no points (its header says 0)");
  add("a class beyond the field", LasBytes(plain),
      "cannot keep class 256 of PATH: LAS classifications run from 0 to 255", Keep({256}));
  testing::TempDir dir;
  const std::string path = dir.File("bad.las");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFile(path, c.bytes);
    std::string expected = c.message;
    // Every message must contain PATH: without it find returns npos and replace throws. Only the
    // first occurrence is replaced.
    expected.replace(expected.find("PATH"), 4, path);
    try {
      Read(path, c.options);
      ADD_FAILURE() << "read without a failure";
    } catch (const Cancelled&) {
      ADD_FAILURE() << "cancelled";
    } catch (const Failure& f) {
      // Compares as much of the message as the case gives, so an expected text may stop before
      // figures that depend on the layout.
      EXPECT_EQ(std::string(f.what()).substr(0, expected.size()), expected);
    }
  }
}

// IsLasFile answers false for a missing file, a directory or a file shorter than the four letters
// it looks for. Reading the missing file or the directory throws a Failure instead.
TEST(LasReader, OnlyLasFilesAreLasFiles) {
  testing::TempDir dir;
  LasLayout las = Layout(2, 1, 0.01, {0, 0, 0}, kSmallCloud);
  testing::WriteFile(dir.File("a.las"), LasBytes(las));
  testing::WriteFile(dir.File("a.txt"), "1,2,3,4\n");
  testing::WriteFile(dir.File("short"), "LAS");
  EXPECT_TRUE(IsLasFile(dir.File("a.las")));
  EXPECT_FALSE(IsLasFile(dir.File("a.txt")));
  EXPECT_FALSE(IsLasFile(dir.File("short")));
  EXPECT_FALSE(IsLasFile(dir.File("missing.las")));
  EXPECT_FALSE(IsLasFile(dir.Path().string()));
  EXPECT_THROW(Read(dir.File("missing.las")), Failure);
  EXPECT_THROW(Read(dir.Path().string()), Failure);
}

// Large enough for many blocks of records, so that threads share them.
LasLayout LargeCloud(int format, size_t count) {
  // Uses a generator with a fixed seed, so two calls with the same arguments describe the same
  // cloud.
  std::mt19937 rng(17);
  LasLayout las;
  las.minor = format >= 6 ? 4 : 2;
  las.format = format;
  las.scale[0] = las.scale[1] = las.scale[2] = 0.001;
  las.offset[0] = 431000;
  las.offset[1] = 5200000;
  std::uniform_int_distribution<int32_t> coordinate(-50000000, 50000000);
  for (size_t i = 0; i < count; ++i) {
    LasPoint p{coordinate(rng), coordinate(rng), coordinate(rng) / 100, 0, 1, 1};
    // Classes up to 6 fit the five bits of the old formats, so the same cloud can be written in
    // either kind of record.
    p.cls = static_cast<int>(rng() % 4) * 2;  // 0, 2, 4, 6
    p.of = 1 + static_cast<int>(rng() % 3);
    // Drawn from 1 to p.of, so a return number never exceeds the number of returns and a share of
    // the points are last returns.
    p.ret = 1 + static_cast<int>(rng() % static_cast<unsigned>(p.of));
    las.points.push_back(p);
  }
  return las;
}

TEST(LasReader, ThreadsGiveThePointsOfOneThread) {
  testing::TempDir dir;
  // One format from each side of the change at 6, where the return and class bits are laid out
  // differently.
  for (int format : {0, 7}) {
    const LasLayout las = LargeCloud(format, 123457);
    const std::string path = dir.File("large.las");
    testing::WriteFile(path, LasBytes(las));
    for (const LasOptions& options : {Keep({}), Keep({2}), Keep({0, 6}, true)}) {
      // The leading colons are needed because plain testing inside dtm means dtm::testing, the
      // project's own helpers, and not GoogleTest.
      SCOPED_TRACE(::testing::Message() << "format " << format << ", " << options.classes.size() << " classes");
      PointList one = Read(path, options, 1);
      // What one thread reads is the points themselves, in file order.
      std::vector<PointRecord> expected;
      for (const LasPoint& p : las.points) {
        const bool classKept = options.classes.empty() || std::find(options.classes.begin(), options.classes.end(),
                                                                    p.cls) != options.classes.end();
        if (!classKept || (options.lastReturnOnly && p.ret != p.of)) continue;
        expected.push_back({static_cast<int32_t>(expected.size() + 1), p.x / 1000.0 + 431000.0,
                            p.y / 1000.0 + 5200000.0, p.z / 1000.0, 0, 0});
      }
      ASSERT_EQ(one.points.size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(one.points[i].Id, expected[i].Id);
        // X and Y are rounded twice in the expected sum, once by the division and once by adding
        // the offset, so they may differ from the reader's in the last bits. Z has offset 0 and a
        // single rounding, and is compared exactly.
        ASSERT_NEAR(one.points[i].X, expected[i].X, 1e-6);
        ASSERT_NEAR(one.points[i].Y, expected[i].Y, 1e-6);
        ASSERT_EQ(one.points[i].Z, expected[i].Z);
      }
      for (int threads : {2, 5, 16}) {
        PointList many = Read(path, options, threads);
        // Between thread counts no tolerance is allowed: points, ids, order and report must be
        // equal to those of one thread.
        EXPECT_EQ(many.points, one.points) << threads << " threads";
        EXPECT_EQ(many.report, one.report);
        EXPECT_EQ(many.skippedByFilter, one.skippedByFilter);
      }
    }
  }
}

// Cancels early in a read by four threads, once without filters and once with both. The Cancelled
// exception has to come out of ReadLas on the calling thread, where the test can catch it, and not
// end the program from a worker.
TEST(LasReader, StopsWhenAskedWhileThreadsRead) {
  testing::TempDir dir;
  const std::string path = dir.File("large.las");
  testing::WriteFile(path, LasBytes(LargeCloud(1, 300000)));
  for (const LasOptions& options : {Keep({}), Keep({2}, true)}) {
    testing::ScriptedPlatform platform;
    platform.cancelAfter = 1;
    EXPECT_THROW(ReadLas(path, options, platform, 4), Cancelled);
    EXPECT_GE(platform.progressCalls, 2);
  }
}

}  // namespace
}  // namespace dtm
