// survey_gen: writes a synthetic survey of N points for the benchmarks.
//
//   survey_gen N OUT.txt [--csv OUT.csv] [--las OUT.las] [--seed S] [--cell SIZE]
//
// The points lie at random over a square of n x n cells of SIZE metres
// (n = round(sqrt(N))), so a grid of that cell size has about as many
// cells as points: 10^6 points give a 1001 x 1001 node grid. Coordinates
// sit in a projected range (eastings near 500 000, northings near
// 5 400 000) with two decimals, as a total station or a GNSS rover writes
// them; the elevations are a smooth landscape of hills, a valley and some
// small-scale roughness. The same N and seed always give the same bytes:
// the random numbers come from our own generator, not from a library
// distribution whose results may differ between standard libraries.
//
// OUT.txt is a coordinate file for dtmgrid (Id,X,Y,Z per line, ended by
// 0,0,0,0). --csv also writes the points as X,Y,Z with a header line for
// gdal_grid (no terminator there), which dtmgrid reads as a point table
// numbering its points 1, 2, ... as the coordinate file does. --las also
// writes them as a LAS 1.2 point cloud (point format 0, scale 0.01, every
// point of class 2): the same points again. On standard output the program prints the
// grid the survey is meant for, one "name value" per line.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// splitmix64: small, fast, and the same everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1) with 53 random bits.
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

 private:
  uint64_t state_;
};

// A landscape in metres above sea level, from coordinates in metres within
// the survey: a broad ridge, a valley running north-east, rolling hills and
// metre-scale roughness.
double Elevation(double x, double y, Random& random) {
  double z = 240.0;
  z += 45.0 * std::sin(x / 1150.0) * std::cos(y / 1700.0);
  z += 18.0 * std::sin((x + 0.6 * y) / 420.0);
  z -= 25.0 * std::exp(-std::pow((x - y) / 600.0, 2.0));
  z += 4.0 * std::sin(x / 37.0) * std::sin(y / 53.0);
  z += 0.08 * (random.Unit() - 0.5);
  return z;
}

class Output {
 public:
  explicit Output(const char* path) : file_(std::fopen(path, "wb")), path_(path) {
    if (!file_) {
      std::fprintf(stderr, "survey_gen: cannot create %s: %s\n", path, std::strerror(errno));
      std::exit(1);
    }
    buffer_.reserve(kFlushAt + 256);
  }
  ~Output() { Close(); }
  void Text(std::string_view text) { buffer_.append(text); }
  void Char(char c) { buffer_.push_back(c); }
  void Integer(long long value) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    buffer_.append(digits, end);
  }
  // Two decimals, trailing zeros kept as a survey export does.
  void Fixed2(double value) {
    char digits[48];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 2);
    buffer_.append(digits, end);
  }
  void EndLine() {
    buffer_.push_back('\n');
    EndChunk();
  }
  void EndChunk() {
    if (buffer_.size() >= kFlushAt) Flush();
  }
  void Close() {
    if (!file_) return;
    Flush();
    if (std::fclose(file_) != 0) Fail();
    file_ = nullptr;
  }

 private:
  static constexpr size_t kFlushAt = 1 << 20;
  void Flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) Fail();
    buffer_.clear();
  }
  void Fail() {
    std::fprintf(stderr, "survey_gen: cannot write %s: %s\n", path_.c_str(), std::strerror(errno));
    std::exit(1);
  }
  std::FILE* file_;
  std::string path_;
  std::string buffer_;
};

// A LAS 1.2 file of point format 0 in hundredths from (500000, 5400000, 0);
// the header's counts and extent are written once the points are.
class LasOutput {
 public:
  explicit LasOutput(const char* path) : out_(path) { out_.Text(std::string(227, '\0')); }
  void Point(long long x, long long y, long long z) {
    char record[20] = {};
    const int32_t v[3] = {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(z)};
    std::memcpy(record, v, 12);
    record[14] = 0x09;  // return 1 of 1
    record[15] = 2;     // ground
    out_.Text(std::string_view(record, sizeof record));
    for (int a = 0; a < 3; ++a) {
      lo_[a] = std::min(lo_[a], v[a]);
      hi_[a] = std::max(hi_[a], v[a]);
    }
    ++count_;
    if (count_ % 50000 == 0) out_.EndChunk();
  }
  void Close(const char* path) {
    out_.Close();
    unsigned char h[227] = {};
    auto put = [&](size_t at, const void* value, size_t size) { std::memcpy(h + at, value, size); };
    std::memcpy(h, "LASF", 4);
    h[24] = 1;
    h[25] = 2;
    const uint16_t headerSize = 227, recordLength = 20;
    const uint32_t offset = 227, vlrs = 0, count = static_cast<uint32_t>(count_);
    put(94, &headerSize, 2);
    put(96, &offset, 4);
    put(100, &vlrs, 4);
    put(105, &recordLength, 2);
    put(107, &count, 4);
    put(111, &count, 4);  // all of return 1
    const double scale = 0.01, offsets[3] = {500000.0, 5400000.0, 0.0};
    for (int a = 0; a < 3; ++a) {
      put(131 + 8 * a, &scale, 8);
      put(155 + 8 * a, &offsets[a], 8);
      const double hi = offsets[a] + hi_[a] * scale, lo = offsets[a] + lo_[a] * scale;
      put(179 + 16 * a, &hi, 8);
      put(187 + 16 * a, &lo, 8);
    }
    std::FILE* file = std::fopen(path, "r+b");
    if (!file || std::fwrite(h, 1, sizeof h, file) != sizeof h || std::fclose(file) != 0) {
      std::fprintf(stderr, "survey_gen: cannot write %s: %s\n", path, std::strerror(errno));
      std::exit(1);
    }
  }

 private:
  Output out_;
  int32_t lo_[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, hi_[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
  long long count_ = 0;
};

int Usage() {
  std::fprintf(stderr, "usage: survey_gen N OUT.txt [--csv OUT.csv] [--las OUT.las] [--seed S] [--cell SIZE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const long long count = std::atoll(argv[1]);
  const char* textPath = argv[2];
  const char* csvPath = nullptr;
  const char* lasPath = nullptr;
  uint64_t seed = 20240501;
  double cell = 2.0;
  for (int i = 3; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return Usage();
    if (arg == "--csv") {
      csvPath = argv[++i];
    } else if (arg == "--las") {
      lasPath = argv[++i];
    } else if (arg == "--seed") {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--cell") {
      cell = std::atof(argv[++i]);
    } else {
      return Usage();
    }
  }
  if (count < 4 || count > 2000000000LL || !(cell > 0)) return Usage();

  const long long cellsAcross = std::llround(std::sqrt(static_cast<double>(count)));
  const double side = static_cast<double>(cellsAcross) * cell;
  // Whole multiples of the cell size, so the grid's west and south edges are
  // these origins and the east and north edges lie n cells further.
  const double east0 = 500000.0, north0 = 5400000.0;

  Random random(seed ^ static_cast<uint64_t>(count) * 0x2545f4914f6cdd1dULL);
  Output text(textPath);
  std::unique_ptr<Output> csv;
  if (csvPath) {
    csv = std::make_unique<Output>(csvPath);
    csv->Text("X,Y,Z\n");
  }
  std::unique_ptr<LasOutput> las;
  if (lasPath) las = std::make_unique<LasOutput>(lasPath);
  for (long long id = 1; id <= count; ++id) {
    // Hundredths of a metre inside the square: never on the west or south
    // edge, never beyond the east or north one.
    const long long units = std::llround(side * 100.0);
    const double x = static_cast<double>(1 + static_cast<long long>(random.Unit() * (units - 1))) / 100.0;
    const double y = static_cast<double>(1 + static_cast<long long>(random.Unit() * (units - 1))) / 100.0;
    const double z = Elevation(x, y, random);
    if (las) las->Point(std::llround(x * 100.0), std::llround(y * 100.0), std::llround(z * 100.0));
    text.Integer(id);
    text.Char(',');
    text.Fixed2(east0 + x);
    text.Char(',');
    text.Fixed2(north0 + y);
    text.Char(',');
    text.Fixed2(z);
    text.EndLine();
    if (csv) {
      csv->Fixed2(east0 + x);
      csv->Char(',');
      csv->Fixed2(north0 + y);
      csv->Char(',');
      csv->Fixed2(z);
      csv->EndLine();
    }
  }
  text.Text("0,0,0,0");
  text.EndLine();
  text.Close();
  if (csv) csv->Close();
  if (las) las->Close(lasPath);

  std::printf("points %lld\n", count);
  std::printf("cell %.17g\n", cell);
  std::printf("columns %lld\n", cellsAcross + 1);
  std::printf("rows %lld\n", cellsAcross + 1);
  std::printf("xmin %.2f\nxmax %.2f\n", east0, east0 + side);
  std::printf("ymin %.2f\nymax %.2f\n", north0, north0 + side);
  return 0;
}
