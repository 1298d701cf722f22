#pragma once
// Part files: the nodes of a band of whole grid rows, computed by one job
// of a cluster run (dtmgrid grid DB --rows A:B --part OUT), to be put
// together with the others into the DTM text and raster that a single run
// writes (dtmgrid merge). A part keeps every estimate at full precision
// with its empty-block flag, so the merged outputs are byte for byte those
// of a single run, and it says where it comes from, so that parts of
// different databases, grids, exponents or search blocks are never mixed.
//
// The format, version 1. Every number is little-endian; doubles are IEEE
// 754 binary64, int32 and uint32/uint64 as named.
//
//   offset  size  field
//        0     8  magic "DTMGPART"
//        8     4  uint32 version, 1
//       12     4  uint32 header size H in bytes (164 + L below)
//       16     4  int32  first row of the band (1 = north row)
//       20     4  int32  last row of the band
//       24     4  int32  Nr, node rows of the whole grid
//       28     4  int32  Nc, node columns
//       32     8  double Xmin (easting of column 1)
//       40     8  double Ymax (northing of row 1)
//       48     8  double Dx
//       56     8  double Dy
//       64     8  double Zmin (the value of a node whose block is empty)
//       72     8  double the exponent of the weights
//       80     4  int32  the search block's cells on a side
//       84     4  int32  the database's point count
//       88     8  uint64 the database file's size in bytes
//       96    32  SHA-256 of the database file's bytes
//      128     4  uint32 L, the length of the coordinate system text
//      132     L  the coordinate system (WKT of DB.prj beside the
//                 database; empty when there is none), so the merged
//                 raster carries the one a single run gives it
//    132+L    32  SHA-256 of the header bytes 0 .. 131+L
//        H  9 N   the N = (last - first + 1) x Nc nodes of the band in
//                 node order, each a double (the estimate) and a byte
//                 (1: no point in its block, the value is Zmin; else 0)
//  H + 9 N    32  SHA-256 of every byte before it
//
// The header's own checksum lets a reader trust the rows it names before
// it looks further, so a part that is cut short or damaged in its body is
// refused with its rows named; the checksum at the end covers the whole.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "interpolation/GridSink.h"
#include "interpolation/RunGrid.h"

struct evp_md_ctx_st;  // OpenSSL

namespace dtm {

class ReplacementFile;

// SHA-256 (FIPS 180-4), for the identity of a database and the checksums
// of a part.
class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;
  Sha256();  // throws Failure when the library cannot give a digest
  void Update(const void* data, size_t size);
  // The digest of everything given; the object starts afresh after it.
  Digest Final();

 private:
  struct FreeContext {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, FreeContext> context_;
};

// Lowercase hexadecimal, two digits a byte.
std::string HexText(std::span<const uint8_t> bytes);

// What a part says of the database it was computed from: its size and the
// SHA-256 of its bytes. Two databases with the same identity hold the same
// points, so their nodes are the same.
struct DatabaseIdentity {
  uint64_t size = 0;
  Sha256::Digest sha256{};
  bool operator==(const DatabaseIdentity&) const = default;
};
// Reads the whole file; throws Failure naming it.
DatabaseIdentity IdentifyDatabase(const std::string& path);

struct PartHeader {
  int32_t firstRow = 0, lastRow = 0;
  GridShape grid;  // NodeCount is Nr x Nc
  double exponent = 2;
  int32_t block = 4;
  int32_t pointCount = 0;
  DatabaseIdentity database;
  std::string crs;
  int64_t FirstNode() const { return (int64_t{firstRow} - 1) * grid.Nc + 1; }
  int64_t LastNode() const { return int64_t{lastRow} * grid.Nc; }
  int64_t Nodes() const { return LastNode() - FirstNode() + 1; }
};

inline constexpr uint32_t kPartVersion = 1;
inline constexpr size_t kPartNodeSize = 9;  // a double and the flag

// The bytes of a part's header, checksum included; what the writer puts
// first and the reader checks.
std::vector<uint8_t> EncodePartHeader(const PartHeader& header);

// "the part PATH (rows A to B)", as every message about a part names it.
std::string PartName(const std::string& path, const PartHeader& header);

// What a band run knows beyond its grid and rows.
struct PartSource {
  double exponent = 2;
  int32_t block = 4;
  int32_t pointCount = 0;
  DatabaseIdentity database;
  std::string crs;
};

// A grid run's sink that writes a part. The bytes go to a replacement file
// (state/SafeFile.h), so a run that fails or is stopped leaves an old part
// at the path as it was and no half part behind. The run must deliver whole
// rows: Begin() refuses a band that does not start and end on a row.
class PartWriter : public GridSink {
 public:
  PartWriter(const std::string& path, PartSource source);  // throws Failure
  ~PartWriter() override;
  PartWriter(const PartWriter&) = delete;
  PartWriter& operator=(const PartWriter&) = delete;
  const std::string& Path() const { return path_; }

  void Begin(const GridShape& grid, int64_t firstNode, int64_t lastNode) override;
  void Values(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> emptyBlock) override;
  void Prepare() override;  // the last bytes and the checksum, flushed
  void Commit() override;
  void Abandon() noexcept override;

 private:
  void Put(const void* bytes, size_t size);
  void Flush();
  std::string path_;
  PartSource source_;
  std::unique_ptr<ReplacementFile> file_;
  Sha256 hash_;
  std::vector<uint8_t> buffer_;
  int64_t nextNode_ = 0, lastNode_ = 0;
  bool prepared_ = false;
};

// Reads a part as it streams: the header when opened, then the nodes in
// order, checking each value (finite; Zmin where the block is empty) and,
// after the last node, the checksum of the whole. Every failure is a
// Failure naming the part and its rows (or only the path, when even the
// header cannot be trusted).
class PartReader {
 public:
  explicit PartReader(const std::string& path);
  ~PartReader();
  PartReader(const PartReader&) = delete;
  PartReader& operator=(const PartReader&) = delete;
  const PartHeader& Header() const { return header_; }
  const std::string& Path() const { return path_; }
  // Up to values.size() nodes (flags has the same size); how many were
  // read, 0 once every node was read and the checksum checked out.
  size_t Read(std::span<double> values, std::span<uint8_t> flags);
  int64_t NodesLeft() const { return nodesLeft_; }

 private:
  [[noreturn]] void Refuse(const std::string& why) const;
  void ReadExactly(void* bytes, size_t size, const char* what);
  // Closed with the reader, also when its constructor throws.
  struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
    void Close();
  };
  std::string path_;
  PartHeader header_;
  Descriptor file_;
  Sha256 hash_;
  int64_t nodesLeft_ = 0;
  uint64_t fileSize_ = 0;
  bool checked_ = false;
  std::vector<uint8_t> raw_;
};

// Parts that fit together: the paths in row order and the figures they
// share (firstRow 1, lastRow Nr).
struct PartSet {
  std::vector<std::string> paths;  // in row order
  PartHeader whole;
};

// Reads the headers of `paths` (given in any order), checks that they come
// from one database, grid, exponent, search block and coordinate system and
// that they cover every row of the grid exactly once, and reads every
// part through to its checksum, so nothing is written from a set that
// would fail half-way. Throws Failure naming the part (and the rows) at
// fault: an overlap, a gap, a foreign part, a cut-off or damaged one.
// `progress` hears the nodes read so far; false stops with Cancelled.
using PartProgress = std::function<bool(uint64_t done, uint64_t total)>;
PartSet CheckParts(const std::vector<std::string>& paths, const PartProgress& progress = {});

// Streams the parts of `set`, one at a time in row order, into `sinks` as a
// grid run of the whole grid delivers its nodes (GridSink.h): Begin() with
// node 1 to NodeCount, Values() with the whole grid's node numbers,
// Prepare() for all, then Commit() for each in order. A part that changed
// since CheckParts, or a failing sink, abandons every sink not yet
// committed. Gives back the figures a grid run gives.
GridFigures WriteParts(const PartSet& set, std::span<GridSink* const> sinks, const PartProgress& progress = {});

// --- Planning the bands ---

class CellIndex;

// The work of each node row of a grid run, rows 1 to Nr at [0, Nr): one
// unit a node, plus one for every point its nodes gather. A point of cell
// row R is gathered by the `block` node rows and (away from the edges) the
// `block` node columns around its cell, so a node row's points are those
// of the cell rows row - block/2 .. row + block/2 - 1, `block` times. The
// counts come from the cell index, the runs the gathering reads.
std::vector<int64_t> RowWork(const CellIndex& index, int32_t nr, int32_t nc, int32_t block);

struct RowBand {
  int32_t first = 0, last = 0;
  bool operator==(const RowBand&) const = default;
};

// min(jobs, rows) bands of consecutive rows that cover every row once, in
// order, each at least one row, with the largest band's work as small as
// it can be: the cluster run waits for its slowest job.
std::vector<RowBand> PlanBands(std::span<const int64_t> rowWork, int64_t jobs);

}  // namespace dtm
