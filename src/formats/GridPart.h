#pragma once
// Part files: the nodes of a band of whole grid rows, computed by one job
// of a cluster run (dtmgrid grid DB --rows A:B --part OUT), to be put
// together with the others into the DTM text and raster that a single run
// writes (dtmgrid merge). A part keeps every estimate at full precision
// with its empty-block flag, so the merged outputs are byte for byte those
// of a single run, and it says where it comes from, so that parts of
// different databases, grids, methods, exponents or search blocks are
// never mixed.
//
// The format, version 4. Every number is little-endian; doubles are IEEE
// 754 binary64, int32 and uint32/uint64 as named.
//
//   offset  size  field
//        0     8  magic "DTMGPART"
//        8     4  uint32 version, 4
//       12     4  uint32 header size H in bytes (228 + L + P below)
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
//       96    32  SHA-256 of the database's two header records (72 bytes)
//      128     8  double Zmax, the database's highest elevation
//      136     8  uint64 the first body record the band read (0: the one
//                 after the header records)
//      144     8  uint64 the number of records it read: every record of
//                 the cell rows its blocks reach, first - h .. last + h - 1
//                 (h half the block), as far as the grid has them
//      152    32  the digest of those records as the database file holds
//                 them (database/RecordDigest.h: SHA-256 of the SHA-256 of
//                 each piece of 65,536 records)
//      184     4  uint32 L, the length of the coordinate system text
//      188     4  uint32 P, the length of the database's path
//      192     4  uint32 the method (methods/Method.h: MethodKind, 1 IDW);
//                 its parameters are the exponent and the block above
//      196     L  the coordinate system (WKT of the sidecar beside the
//                 database; empty when there is none), so the merged
//                 raster carries the one a single run gives it
//    196+L     P  the database's absolute path as the band opened it,
//                 where the merge looks for it unless told (--db)
//  196+L+P    32  SHA-256 of the header bytes 0 .. 195+L+P
//        H  9 N   the N = (last - first + 1) x Nc nodes of the band in
//                 node order, each a double (the estimate) and a byte
//                 (1: no point in its block, the value is Zmin; else 0)
//    end - 32 32  the checksum: SHA-256 of the header's bytes (0 .. H - 1)
//                 followed by the SHA-256 of each piece of 589,824 bytes
//                 (65,536 nodes) of the nodes, the last piece shorter; the
//                 pieces can be hashed side by side
//
// Version 3 is version 4 without the method's field (the texts at 192, H
// = 224 + L + P): it is read as IDW. Parts of versions 1 and 2 say too
// little of their database and are refused.
//
// The header's own checksum lets a reader trust the rows it names before
// it looks further, so a part that is cut short or damaged in its body is
// refused with its rows named; the checksum at the end covers the whole.
//
// A band reads only the records its rows need, so no part sees the whole
// database, and a band's values follow from the header records and the
// records it read alone. The merge proves that every part was computed
// from the database as it is then: the same size and header records, the
// same records found for each band's cell rows (the same bisection finds
// them), and the same digest of those records, taken again of the file.
// Together the bands read every record, so the merge also checks that the
// header's lowest and highest elevations are those of the points, as the
// opening of the whole database would.
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "database/PointDatabase.h"
#include "database/RecordDigest.h"
#include "database/RecordFile.h"
#include "grid/GridSink.h"
#include "base/Failure.h"
#include "base/Sha256.h"
#include "grid/GridRun.h"
#include "methods/Method.h"

namespace dtm {

class ReplacementFile;

// What a part says of the database it was computed from: its size and
// the SHA-256 of its two header records.
struct DatabaseIdentity {
  uint64_t size = 0;
  Sha256::Digest header{};
  bool operator==(const DatabaseIdentity&) const = default;
};
// Throws Failure naming the file.
DatabaseIdentity IdentifyDatabase(const RecordFile& file);
DatabaseIdentity IdentifyDatabase(const std::string& path);

struct PartHeader {
  int32_t firstRow = 0, lastRow = 0;
  GridShape grid;  // NodeCount is Nr x Nc
  Method method{};   // version 3 parts: IDW with their exponent and block
  int32_t pointCount = 0;
  DatabaseIdentity database;
  double zmax = 0;  // the database's highest elevation
  RecordRange records;            // the records the band read
  Sha256::Digest recordsDigest{};  // and their digest (RecordDigest.h)
  std::string crs;
  std::string databasePath;  // absolute, as the band opened it
  int64_t FirstNode() const { return (int64_t{firstRow} - 1) * grid.Nc + 1; }
  int64_t LastNode() const { return int64_t{lastRow} * grid.Nc; }
  int64_t Nodes() const { return LastNode() - FirstNode() + 1; }
};

inline constexpr uint32_t kPartVersion = 4;
// The oldest version read: version 3 parts hold no method, and were all
// computed by IDW.
inline constexpr uint32_t kOldestPartVersion = 3;
inline constexpr size_t kPartNodeSize = 9;  // a double and the flag
inline constexpr size_t kPartPiece = kPartNodeSize << 16;  // bytes of a piece of the checksum

// The bytes of a part's header, checksum included; what the writer puts
// first and the reader checks.
std::vector<uint8_t> EncodePartHeader(const PartHeader& header);

// "the part PATH (rows A to B)", as every message about a part names it.
std::string PartName(const std::string& path, const PartHeader& header);
// "row A" or "rows A to B".
std::string PartRowsText(int32_t first, int32_t last);

// What a band run knows beyond its grid and rows.
struct PartSource {
  Method method{};
  int32_t pointCount = 0;
  DatabaseIdentity database;
  double zmax = 0;
  std::string crs;
  std::string databasePath;
  RecordRange records;
  Sha256::Digest recordsDigest{};
  // Called in Prepare(): throws when the run did not read what `records`
  // says it read.
  std::function<void()> check = {};
};

// A grid run's sink that writes a part. The bytes go to a replacement file
// (base/SafeFile.h), so a run that fails or is stopped leaves an old part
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
  void Put(const void* bytes, size_t size);  // the body, after the header
  void EndPiece();
  void Flush();
  std::string path_;
  PartSource source_;
  std::unique_ptr<ReplacementFile> file_;
  Sha256 hash_, pieceHash_;
  size_t pieceUsed_ = 0;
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

  // The same reading in pieces, for pieces checked and decoded on several
  // threads: NextPiece() gives the next piece's bytes and how many nodes
  // it holds (0 once every piece was read); DecodeNodes() checks and
  // decodes nodes (from any thread: it changes nothing); Finish() takes
  // the SHA-256 of every piece, in order, and checks the whole.
  size_t Pieces() const { return pieces_; }
  size_t NextPiece(std::vector<uint8_t>& bytes, size_t& nodes);
  void DecodeNodes(const uint8_t* bytes, size_t n, int64_t firstNode, double* values, uint8_t* flags) const;
  void Finish(std::span<const Sha256::Digest> pieces);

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
  uint64_t bodyLeft_ = 0;  // bytes between the header and the checksum not yet read
  size_t pieces_ = 0;
  Sha256::Digest stored_{};
  bool checked_ = false, failed_ = false;
  // Read(): the piece being handed out, and the digests of those read.
  std::vector<uint8_t> raw_;
  size_t rawNodes_ = 0, rawAt_ = 0;
  std::vector<Sha256::Digest> digests_;
};

// One band of a grid run into a part file: node rows firstRow..lastRow
// of the database in `file`, reading only the records their blocks reach
// (BandedGrid.h), each checked as the opening of a database checks it, and
// noting their digest (the part keeps the path the file was opened by,
// made absolute).
struct BandPartRequest {
  const RecordFile& file;
  DatabaseHeader header;
  GridShape grid;
  Method method{};
  int threads = 0;
  int32_t firstRow = 1, lastRow = 1;
  uint64_t memoryBudget = 0;  // 0: the band in one piece
  std::string crs;
};
GridFigures WriteBandPart(const BandPartRequest& request, const std::string& partPath,
                          const GridProgress& progress = {});

}  // namespace dtm
