/*
 * Keeps bands of a grid's rows as parts with checksums and joins them into the outputs of one
 * grid. WriteBandPart hashes the records its band will read, then runs the band into a PartWriter,
 * called in the order Begin, Values, Prepare, Commit. To merge, CheckParts proves that the parts
 * fit together and yields the PartSet that CheckPartsAgainstDatabase and WriteParts take;
 * WriteParts reads the parts again and commits after the last checksum. Writer and reader share
 * one hash layout: the header's bytes, then a digest for each piece of the nodes. RowWork and
 * PlanBands divide the rows beforehand.
 */
#include "interpolation/GridPart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "database/PointDatabase.h"
#include "database/PointRecord.h"
#include "interpolation/BandedGrid.h"
#include "interpolation/ExponentList.h"
#include "interpolation/GridNode.h"
#include "interpolation/NeighbourGathering.h"
#include "state/ErrnoFailure.h"
#include "state/Failure.h"
#include "state/Numbers.h"
#include "state/Parallel.h"
#include "state/Printable.h"
#include "state/SafeFile.h"

namespace dtm {

// --- Files -----------------------------------------------------------------

namespace {

// A descriptor that is closed on every way out.
class InputFile {
 public:
  InputFile(const std::string& path, const std::string& what) {
    do fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) ThrowErrno("cannot open the " + what, path, errno);
  }
  ~InputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // Hands the descriptor to the caller, who must close it; with fd_ back at -1 the destructor
  // leaves it alone.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Bytes read until `size` or the end; how many.
size_t ReadUpTo(int fd, void* bytes, size_t size, const std::string& what, const std::string& path) {
  // One read() may give fewer bytes than asked for, so the loop goes on until `size` is reached or
  // read() returns 0. A short count is no failure here: the callers compare it with what they need
  // and word the refusal themselves.
  size_t done = 0;
  auto* p = static_cast<char*>(bytes);
  while (done < size) {
    const ssize_t n = ::read(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("cannot read the " + what, path, errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

constexpr char kMagic[8] = {'D', 'T', 'M', 'G', 'P', 'A', 'R', 'T'};
// The last fixed field, the path's length, sits at byte 188 and takes four bytes, hence 192.
constexpr size_t kFixedHeader = 192;              // up to the coordinate system text
constexpr size_t kDigestSize = 32;
constexpr uint32_t kLongestText = uint32_t{1} << 20;  // a WKT or a path is a few kB; more is a damaged length

template <typename T>
void Put(std::vector<uint8_t>& out, size_t at, T value) {
  // Nothing here checks `at` against the size of `out`; EncodePartHeader sizes the vector for
  // every field before the first call.
  detail::PutLE(out.data() + at, value);
}
template <typename T>
T Get(const uint8_t* in, size_t at) {
  return detail::GetLE<T>(in + at);
}

// A double in a message: as short as it reads, all 17 digits where two
// differ beyond the 15 a number text shows.
std::string FigureText(double value, double other) {
  if (BareNumberText(value) != BareNumberText(other)) return BareNumberText(value);
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string RowsText(int32_t first, int32_t last) {
  return first == last ? "row " + std::to_string(first)
                       : "rows " + std::to_string(first) + " to " + std::to_string(last);
}

}  // namespace

// Takes the file's size and a hash of its first two records, the header. A changed point record in
// a file of the same size and header goes unnoticed here; the digest of a band's records is there
// to find that.
DatabaseIdentity IdentifyDatabase(const RecordFile& file) {
  DatabaseIdentity identity;
  identity.size = file.SizeBytes();
  if (identity.size < 2 * kRecordSize) throw Failure("the database " + file.Path() + " has no header");
  unsigned char header[2 * kRecordSize];
  file.ReadBytes(0, header, sizeof header);
  Sha256 hash;
  hash.Update(header, sizeof header);
  identity.header = hash.Final();
  return identity;
}

DatabaseIdentity IdentifyDatabase(const std::string& path) {
  return IdentifyDatabase(RecordFile::Open(path, RecordFile::Mode::ReadOnly));
}

// Lays the header out as 192 fixed bytes, the coordinate system text, the database path and a
// SHA-256 of all that precedes it. With texts of 400 and 60 bytes that makes 192 + 400 + 60 + 32 =
// 684 bytes. The offsets are repeated in PartReader's constructor and must change together with
// it. WriteParts compares two headers by their encodings, so a new field has to be written here to
// count in that comparison.
std::vector<uint8_t> EncodePartHeader(const PartHeader& h) {
  // The same limits as the reader's, so no part is written that PartReader would refuse for its
  // text lengths.
  if (h.crs.size() > kLongestText) throw Failure("the coordinate system of a part is too long to keep");
  if (h.databasePath.size() > kLongestText) throw Failure("the database path of a part is too long to keep");
  const uint32_t crsLength = static_cast<uint32_t>(h.crs.size());
  const uint32_t pathLength = static_cast<uint32_t>(h.databasePath.size());
  const size_t size = kFixedHeader + crsLength + pathLength + kDigestSize;
  std::vector<uint8_t> out(size, 0);
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  Put<uint32_t>(out, 8, kPartVersion);
  // The stored size includes the closing digest. The reader works it out again from the two text
  // lengths and refuses the part if they disagree.
  Put<uint32_t>(out, 12, static_cast<uint32_t>(size));
  Put<int32_t>(out, 16, h.firstRow);
  Put<int32_t>(out, 20, h.lastRow);
  Put<int32_t>(out, 24, h.grid.Nr);
  Put<int32_t>(out, 28, h.grid.Nc);
  Put<double>(out, 32, h.grid.Xmin);
  Put<double>(out, 40, h.grid.Ymax);
  Put<double>(out, 48, h.grid.Dx);
  Put<double>(out, 56, h.grid.Dy);
  Put<double>(out, 64, h.grid.Zmin);
  Put<double>(out, 72, h.exponent);
  Put<int32_t>(out, 80, h.block);
  Put<int32_t>(out, 84, h.pointCount);
  Put<uint64_t>(out, 88, h.database.size);
  // The digest fills bytes 96 to 127, so the next field starts at 128; the records' digest
  // likewise fills 152 to 183.
  std::memcpy(out.data() + 96, h.database.header.data(), kDigestSize);
  Put<double>(out, 128, h.zmax);
  Put<uint64_t>(out, 136, h.records.first);
  Put<uint64_t>(out, 144, h.records.count);
  std::memcpy(out.data() + 152, h.recordsDigest.data(), kDigestSize);
  Put<uint32_t>(out, 184, crsLength);
  Put<uint32_t>(out, 188, pathLength);
  std::memcpy(out.data() + kFixedHeader, h.crs.data(), crsLength);
  std::memcpy(out.data() + kFixedHeader + crsLength, h.databasePath.data(), pathLength);
  Sha256 hash;
  hash.Update(out.data(), kFixedHeader + crsLength + pathLength);
  const Sha256::Digest digest = hash.Final();
  std::memcpy(out.data() + kFixedHeader + crsLength + pathLength, digest.data(), kDigestSize);
  return out;
}

std::string PartName(const std::string& path, const PartHeader& header) {
  return "the part " + path + " (" + RowsText(header.firstRow, header.lastRow) + ")";
}

// --- Writing ---------------------------------------------------------------

namespace {
constexpr size_t kFlushAt = size_t{1} << 20;
}

PartWriter::PartWriter(const std::string& path, PartSource source)
    : path_(path), source_(std::move(source)), file_(std::make_unique<ReplacementFile>(path)) {
  // Put() flushes once the buffer reaches kFlushAt, so the margin is for the node that crosses
  // that mark. Flush() clears the buffer but keeps its memory for the next round.
  buffer_.reserve(kFlushAt + 64);
}

PartWriter::~PartWriter() = default;  // an uncommitted replacement leaves nothing behind

// Takes a span of nodes, numbered from 1 row by row, that starts and ends on row borders. With Nc
// = 60, nodes 121 to 300 pass, as 120 and 300 are multiples of 60, and become rows 3 to 5. The
// header is complete before the first node arrives, which is why everything in source_ must be
// known when the writer is made.
void PartWriter::Begin(const GridShape& grid, int64_t firstNode, int64_t lastNode) {
  if (grid.Nc < 1 || firstNode < 1 || lastNode < firstNode || lastNode > grid.NodeCount ||
      (firstNode - 1) % grid.Nc != 0 || lastNode % grid.Nc != 0)
    throw Failure("the part " + path_ + " needs whole rows of the grid");
  PartHeader header;
  header.firstRow = static_cast<int32_t>((firstNode - 1) / grid.Nc + 1);
  header.lastRow = static_cast<int32_t>(lastNode / grid.Nc);
  header.grid = grid;
  header.exponent = source_.exponent;
  header.block = source_.block;
  header.pointCount = source_.pointCount;
  header.database = source_.database;
  header.zmax = source_.zmax;
  header.records = source_.records;
  header.recordsDigest = source_.recordsDigest;
  header.crs = source_.crs;
  header.databasePath = source_.databasePath;
  const std::vector<uint8_t> bytes = EncodePartHeader(header);
  // The header goes into hash_ as plain bytes, not by pieces; PartReader's constructor feeds its
  // own hash the same way.
  hash_.Update(bytes.data(), bytes.size());
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  nextNode_ = firstNode;
  lastNode_ = lastNode;
}

// Sends the bytes two ways: whole into the buffer for the file, and cut at piece borders into
// pieceHash_. The borders depend on the count of body bytes alone, not on how the caller divides
// its calls, so the reader finds the same pieces.
void PartWriter::Put(const void* bytes, size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  buffer_.insert(buffer_.end(), p, p + size);
  // The body's pieces are hashed one by one (the format above).
  while (size > 0) {
    const size_t take = std::min(size, kPartPiece - pieceUsed_);
    pieceHash_.Update(p, take);
    p += take;
    size -= take;
    pieceUsed_ += take;
    if (pieceUsed_ == kPartPiece) EndPiece();
  }
  if (buffer_.size() >= kFlushAt) Flush();
}

// Adds the finished piece's digest to hash_. The same pieceHash_ then takes the next piece, so
// Final() has to leave it ready for a new message.
void PartWriter::EndPiece() {
  const Sha256::Digest piece = pieceHash_.Final();
  hash_.Update(piece.data(), piece.size());
  pieceUsed_ = 0;
}

void PartWriter::Flush() {
  if (!buffer_.empty()) file_->Write(buffer_.data(), buffer_.size());
  buffer_.clear();
}

// Nodes carry no number in the file, so their place alone says which node they are. Hence each
// call must begin where the last one ended: after nodes 121 to 200 the next has to start at 201,
// and none may pass the band's last node.
void PartWriter::Values(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> emptyBlock) {
  if (firstNode != nextNode_ || values.size() != emptyBlock.size() ||
      firstNode + static_cast<int64_t>(values.size()) - 1 > lastNode_)
    throw Failure("the part " + path_ + " was handed nodes out of order");
  uint8_t node[kPartNodeSize];
  for (size_t i = 0; i < values.size(); ++i) {
    detail::PutLE(node, values[i]);
    // Any non-zero flag is stored as 1, because DecodeNodes refuses every value but 0 and 1.
    node[8] = emptyBlock[i] != 0;
    Put(node, sizeof node);
  }
  nextNode_ += static_cast<int64_t>(values.size());
}

void PartWriter::Prepare() {
  // Begin() takes no last node below 1, so a 0 here means that it was not called.
  if (nextNode_ != lastNode_ + 1 || lastNode_ == 0)
    throw Failure("the part " + path_ + " did not get all the nodes of its rows");
  // Asked after the last node and before the closing checksum: if it throws, prepared_ stays false
  // and Commit() refuses the part.
  if (source_.check) source_.check();
  // Closes a last piece that is shorter than kPartPiece. A body that ends on a piece border was
  // closed by Put() already; closing it again would add the digest of an empty piece, which the
  // reader does not count.
  if (pieceUsed_ > 0) EndPiece();
  const Sha256::Digest digest = hash_.Final();
  // The checksum bypasses Put(), as it is no part of the body it closes.
  buffer_.insert(buffer_.end(), digest.begin(), digest.end());
  Flush();
  prepared_ = true;
}

void PartWriter::Commit() {
  if (!prepared_) throw Failure("the part " + path_ + " was not prepared");
  // Not flushed to the disk first: a part is only on its way to a merge,
  // which checks it to the last byte against its checksum, so a part torn
  // by a crash of the machine is refused there and its band run again,
  // never merged. The wait for the disk is the larger share of a small band.
  file_->Commit(false);
}

void PartWriter::Abandon() noexcept {
  buffer_.clear();
  try {
    file_->Abandon();
  } catch (...) {
    // Nothing of it is in place; a name it may have had goes with the object.
  }
}

// --- Reading ---------------------------------------------------------------

PartReader::PartReader(const std::string& path) : path_(path) {
  // Checks the file in the order in which its fields can be relied on: the magic, the version, the
  // text lengths, the header's digest, and then the figures themselves. After that the exact file
  // size follows from the header, and the reader is left standing at the first node with hash_
  // already holding the header.
  InputFile file(path, "part");
  struct stat info {};
  if (::fstat(file.Fd(), &info) != 0) ThrowErrno("cannot read the part", path, errno);
  // It is read twice, checked before anything is written and then copied
  // out, which a pipe could not give.
  if (!S_ISREG(info.st_mode)) throw Failure("the part " + path + " is not a regular file");
  fileSize_ = static_cast<uint64_t>(info.st_size);
  // From here file_ owns the descriptor. A throw further down does not run ~PartReader, but file_
  // is a finished member, so its own destructor still closes it.
  file_.fd = file.Release();
  const int fd = file_.fd;

  uint8_t fixed[kFixedHeader];
  const size_t got = ReadUpTo(fd, fixed, sizeof fixed, "part", path_);
  if (got < sizeof kMagic || std::memcmp(fixed, kMagic, sizeof kMagic) != 0)
    throw Failure(path_ + " is not a part file (the files dtmgrid grid --rows A:B --part writes)");
  // Names the path alone, since the rows that PartName would show are not read yet.
  auto refuseHeader = [this](const std::string& why) { throw Failure("the part " + path_ + " " + why); };
  // The version takes bytes 8 to 11, so 12 bytes are enough to judge it.
  if (got < 12) refuseHeader("is cut short in its header");
  const uint32_t version = Get<uint32_t>(fixed, 8);
  if (version < kPartVersion) {
    // Version 2 kept its rows where this one does; they tell which band.
    const std::string rows = version == 2 && got >= 24 ? " (" + RowsText(Get<int32_t>(fixed, 16), Get<int32_t>(fixed, 20)) + ")" : "";
    refuseHeader("was written by an older dtmgrid" + rows + ", in version " + std::to_string(version) +
                 " of the part format, which does not say enough of the database to prove that the part was "
                 "computed from it as it is now; run the band again");
  }
  if (version != kPartVersion)
    refuseHeader("is of version " + std::to_string(version) + " of the part format; this dtmgrid reads version " +
                 std::to_string(kPartVersion));
  // Asked after the version, so that a short file of another version is told its version and not
  // that it is cut short.
  if (got < sizeof fixed) refuseHeader("is cut short in its header");
  const uint32_t crsLength = Get<uint32_t>(fixed, 184), pathLength = Get<uint32_t>(fixed, 188);
  const uint32_t headerSize = Get<uint32_t>(fixed, 12);
  // The lengths are bounded before they size a buffer, so a damaged one cannot ask for gigabytes.
  // The sum is made in 64 bits and cannot wrap round to match headerSize.
  if (crsLength > kLongestText || pathLength > kLongestText ||
      headerSize != kFixedHeader + uint64_t{crsLength} + pathLength + kDigestSize)
    refuseHeader("is damaged: its header does not check out");
  std::vector<uint8_t> rest(size_t{crsLength} + pathLength + kDigestSize);
  if (ReadUpTo(fd, rest.data(), rest.size(), "part", path_) < rest.size()) refuseHeader("is cut short in its header");
  Sha256 check;
  check.Update(fixed, sizeof fixed);
  check.Update(rest.data(), size_t{crsLength} + pathLength);
  const Sha256::Digest digest = check.Final();
  if (std::memcmp(digest.data(), rest.data() + crsLength + pathLength, kDigestSize) != 0)
    refuseHeader("is damaged: its header does not check out");

  PartHeader& h = header_;
  h.firstRow = Get<int32_t>(fixed, 16);
  h.lastRow = Get<int32_t>(fixed, 20);
  h.grid.Nr = Get<int32_t>(fixed, 24);
  h.grid.Nc = Get<int32_t>(fixed, 28);
  h.grid.Xmin = Get<double>(fixed, 32);
  h.grid.Ymax = Get<double>(fixed, 40);
  h.grid.Dx = Get<double>(fixed, 48);
  h.grid.Dy = Get<double>(fixed, 56);
  h.grid.Zmin = Get<double>(fixed, 64);
  h.exponent = Get<double>(fixed, 72);
  h.block = Get<int32_t>(fixed, 80);
  h.pointCount = Get<int32_t>(fixed, 84);
  h.database.size = Get<uint64_t>(fixed, 88);
  std::memcpy(h.database.header.data(), fixed + 96, kDigestSize);
  h.zmax = Get<double>(fixed, 128);
  h.records.first = Get<uint64_t>(fixed, 136);
  h.records.count = Get<uint64_t>(fixed, 144);
  std::memcpy(h.recordsDigest.data(), fixed + 152, kDigestSize);
  h.crs.assign(reinterpret_cast<const char*>(rest.data()), crsLength);
  h.databasePath.assign(reinterpret_cast<const char*>(rest.data()) + crsLength, pathLength);
  // The checksum held, so these come from a writer; a grid no run can have
  // is a file made to look like a part.
  const bool finite = std::isfinite(h.grid.Xmin) && std::isfinite(h.grid.Ymax) && std::isfinite(h.grid.Dx) &&
                      std::isfinite(h.grid.Dy) && std::isfinite(h.grid.Zmin) && std::isfinite(h.zmax) && std::isfinite(h.exponent);
  // The node count is multiplied in 64 bits, since two 32-bit factors could overflow. The record
  // range is tested by subtraction, after `first` is known to be at most pointCount, so a huge
  // count cannot wrap a sum. A negative pointCount is refused before the casts to unsigned.
  if (h.grid.Nr < 2 || h.grid.Nc < 2 || int64_t{h.grid.Nr} * h.grid.Nc > std::numeric_limits<int32_t>::max() ||
      h.firstRow < 1 || h.firstRow > h.lastRow || h.lastRow > h.grid.Nr || !IsBlockSize(h.block) || !finite ||
      h.grid.Dx == 0 || h.grid.Dy == 0 || h.pointCount < 0 || h.records.first > uint64_t(h.pointCount) ||
      h.records.count > uint64_t(h.pointCount) - h.records.first)
    refuseHeader("holds figures no grid run gives (" + std::to_string(h.grid.Nr) + " x " +
                 std::to_string(h.grid.Nc) + " nodes, rows " + std::to_string(h.firstRow) + " to " +
                 std::to_string(h.lastRow) + ")");
  h.grid.NodeCount = int64_t{h.grid.Nr} * h.grid.Nc;

  nodesLeft_ = h.Nodes();
  // With the header proven, the file's length is known to the byte: header, nodes, one digest.
  // Files too short or too long are thus refused at opening, and a shortfall met later means that
  // the file changed meanwhile.
  const uint64_t nodesEnd = uint64_t{headerSize} + static_cast<uint64_t>(nodesLeft_) * kPartNodeSize;
  const uint64_t expected = nodesEnd + kDigestSize;
  if (fileSize_ < expected)
    Refuse("is cut short: it has " + std::to_string(fileSize_) + " of the " + std::to_string(expected) +
           " bytes its rows need");
  if (fileSize_ > expected) Refuse("has " + std::to_string(fileSize_ - expected) + " bytes more than its rows need");
  // The header's own digest is in `rest` and is hashed too, as PartWriter::Begin hashed it.
  hash_.Update(fixed, sizeof fixed);
  hash_.Update(rest.data(), rest.size());
  bodyLeft_ = static_cast<uint64_t>(nodesLeft_) * kPartNodeSize;
  // Rounded up, because the writer closes a short last piece as well: a body of two and a half
  // pieces counts as 3.
  pieces_ = static_cast<size_t>((bodyLeft_ + kPartPiece - 1) / kPartPiece);
}

PartReader::~PartReader() = default;

PartReader::Descriptor::~Descriptor() { Close(); }

// May be called again: NextPiece closes the file at its end, and the destructor then finds -1.
void PartReader::Descriptor::Close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Shows the part's rows, so it is of use once header_ has been filled; before that the constructor
// has its own refuseHeader.
void PartReader::Refuse(const std::string& why) const { throw Failure(PartName(path_, header_) + " " + why); }

void PartReader::ReadExactly(void* bytes, size_t size, const char* what) {
  if (ReadUpTo(file_.fd, bytes, size, "part", path_) < size)
    Refuse(std::string("is cut short in its ") + what + " (it changed while it was read)");
}

// Reads the next piece as raw bytes and returns its size, or 0 after the last. Nothing in it is
// proven yet: the caller must hash each piece, decode it with DecodeNodes, and give all the
// digests in order to Finish(). Calls have to come one after another, as they share the file's
// position and the counts of what is left.
size_t PartReader::NextPiece(std::vector<uint8_t>& bytes, size_t& nodes) {
  if (bodyLeft_ == 0) return 0;
  const size_t size = static_cast<size_t>(std::min<uint64_t>(kPartPiece, bodyLeft_));
  bytes.resize(size);
  ReadExactly(bytes.data(), size, "nodes");
  const uint64_t nodeBytes = static_cast<uint64_t>(nodesLeft_) * kPartNodeSize;
  // Each piece is decoded from its first byte on, so kPartPiece has to be a multiple of
  // kPartNodeSize for no node to straddle two pieces.
  nodes = static_cast<size_t>(std::min<uint64_t>(nodeBytes, size) / kPartNodeSize);
  nodesLeft_ -= static_cast<int64_t>(nodes);
  bodyLeft_ -= size;
  if (bodyLeft_ == 0) {
    // The checksum follows the last piece, and nothing after it.
    uint8_t stored[kDigestSize + 1];
    // One byte more than the digest is asked for: a file that has grown since its size was taken
    // gives 33 bytes and not 32.
    const size_t got = ReadUpTo(file_.fd, stored, sizeof stored, "part", path_);
    if (got < kDigestSize) Refuse("is cut short in its checksum (it changed while it was read)");
    if (got > kDigestSize) Refuse("has bytes after its checksum (it changed while it was read)");
    std::memcpy(stored_.data(), stored, kDigestSize);
    // Closed now, not with the reader, because WriteParts keeps all its readers until the end and
    // would otherwise hold a descriptor for each part.
    file_.Close();
  }
  return size;
}

// Decodes n nodes and refuses the first that no writer would have made. It reads header_ and path_
// and changes no member, so pipeline workers can decode pieces of one reader while the writing
// thread fetches the next. `firstNode` serves the messages alone: a wrong one would name the wrong
// row and column but leave the values as they are.
void PartReader::DecodeNodes(const uint8_t* bytes, size_t n, int64_t firstNode, double* values, uint8_t* flags) const {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* node = bytes + i * kPartNodeSize;
    const double value = detail::GetLE<double>(node);
    const uint8_t flag = node[8];
    auto damaged = [&](const std::string& what) {
      const GridNode at = NodeAt(firstNode + static_cast<int64_t>(i), header_.grid.Nc);
      Refuse("is damaged: node " + std::to_string(firstNode + static_cast<int64_t>(i)) + " (row " +
             std::to_string(at.Row) + ", column " + std::to_string(at.Column) + ") " + what);
    };
    if (!std::isfinite(value)) damaged("holds no finite value");
    if (flag > 1) damaged("has a flag that is neither 0 nor 1");
    // An empty block gives exactly Zmin, so the two are compared without a tolerance. The opposite
    // is allowed: a node with points may happen to have the value Zmin.
    if (flag == 1 && value != header_.grid.Zmin) damaged("has no point in its block but not the value Zmin");
    values[i] = value;
    flags[i] = flag;
  }
}

// Ends the check that the constructor began. The digests must be in file order, since hash_ takes
// them one after another, and one digest per piece is required. It finishes hash_, so it is good
// for one call.
void PartReader::Finish(std::span<const Sha256::Digest> pieces) {
  if (bodyLeft_ != 0 || pieces.size() != pieces_) throw Failure("the part " + path_ + " was not read to its end");
  for (const Sha256::Digest& piece : pieces) hash_.Update(piece.data(), piece.size());
  const Sha256::Digest digest = hash_.Final();
  if (digest != stored_) Refuse("is damaged: its checksum does not match its contents");
  checked_ = true;
}

// The single-threaded way through a part: each piece is fetched and hashed whole, then handed out
// in portions as large as the caller's buffers, until 0 marks the end. failed_ is raised before
// each step that can throw and lowered after it, so an exception leaves it up.
size_t PartReader::Read(std::span<double> values, std::span<uint8_t> flags) {
  if (values.size() != flags.size() || values.empty()) throw Failure("a part was read into buffers of no use");
  while (rawAt_ == rawNodes_) {
    if (bodyLeft_ == 0) {
      if (!checked_) {
        // After a failed checksum hash_ is used up. Without this test another call would finish it
        // again, or return 0 as if the part had been read well.
        if (failed_) throw Failure("the part " + path_ + " was read after a failure");
        failed_ = true;
        Finish(digests_);
      }
      return 0;
    }
    failed_ = true;  // until the piece is through
    if (NextPiece(raw_, rawNodes_) == 0) return 0;
    Sha256 piece;
    piece.Update(raw_.data(), raw_.size());
    digests_.push_back(piece.Final());
    rawAt_ = 0;
    failed_ = false;
  }
  const size_t n = std::min(values.size(), rawNodes_ - rawAt_);
  // The number of the node at rawAt_, counted back from the part's end. With LastNode() = 300, 100
  // nodes unread and 50 of the current piece not handed out, it is 300 - 100 - 50 + 1 = 151.
  const int64_t firstNode = header_.LastNode() - nodesLeft_ - static_cast<int64_t>(rawNodes_ - rawAt_) + 1;
  failed_ = true;
  DecodeNodes(raw_.data() + rawAt_ * kPartNodeSize, n, firstNode, values.data(), flags.data());
  failed_ = false;
  rawAt_ += n;
  // The checksum is tested before the last nodes are returned, so a caller who gets them has a
  // proven part. Nodes from earlier calls were handed out before that proof, which is why
  // CheckParts can read everything through first.
  if (rawAt_ == rawNodes_ && bodyLeft_ == 0) {
    failed_ = true;
    Finish(digests_);
    failed_ = false;
  }
  return n;
}

// --- Putting parts together ---------------------------------------------

namespace {

constexpr size_t kReadNodes = size_t{1} << 16;

// What differs between two parts' grids, "Nc 61 against 60, Dx 10 against
// 12.5"; empty when nothing does.
std::string GridDifference(const GridShape& a, const GridShape& b) {
  std::string text;
  auto add = [&text](const std::string& what) { text += (text.empty() ? "" : ", ") + what; };
  if (a.Nr != b.Nr) add("Nr " + std::to_string(a.Nr) + " against " + std::to_string(b.Nr));
  if (a.Nc != b.Nc) add("Nc " + std::to_string(a.Nc) + " against " + std::to_string(b.Nc));
  // Zero and minus zero count as different here, though == would call them equal.
  auto figure = [&](const char* name, double x, double y) {
    // Compared bit for bit: the outputs are.
    if (std::memcmp(&x, &y, sizeof x) != 0) add(std::string(name) + " " + FigureText(x, y) + " against " + FigureText(y, x));
  };
  figure("Xmin", a.Xmin, b.Xmin);
  figure("Ymax", a.Ymax, b.Ymax);
  figure("Dx", a.Dx, b.Dx);
  figure("Dy", a.Dy, b.Dy);
  figure("Zmin", a.Zmin, b.Zmin);
  return text;
}

// Why `part` cannot go with `first`, the first part given; empty when it can.
std::string Mismatch(const std::string& partPath, const PartHeader& part, const std::string& firstPath,
                     const PartHeader& first) {
  // Whether they come from one database, and from the one there is now,
  // is for CheckPartsAgainstDatabase to say, which can tell which of them
  // is out of date.
  const std::string head = PartName(partPath, part), other = PartName(firstPath, first);
  // Reports the first difference it meets, the grid before the rest, since parts of different
  // grids have little else worth comparing.
  const std::string grid = GridDifference(part.grid, first.grid);
  if (!grid.empty()) return head + " is of another grid than " + other + ": " + grid;
  if (std::memcmp(&part.exponent, &first.exponent, sizeof part.exponent) != 0)
    return head + " was computed with the exponent " + ExponentText(part.exponent) + ", " + other + " with " +
           ExponentText(first.exponent);
  if (part.block != first.block)
    return head + " was computed with a search block of " + std::to_string(part.block) + " x " +
           std::to_string(part.block) + " cells, " + other + " with " + std::to_string(first.block) + " x " +
           std::to_string(first.block);
  if (part.crs != first.crs)
    return head + " carries another coordinate system than " + other +
           " (the DB.raf.prj beside the database changed between the runs)";
  return {};
}

}  // namespace

// A path given by the user wins, and the parts' own paths are then not looked at. Otherwise they
// must all agree as text: two spellings of one file count as two databases, and the user is asked
// to name it.
std::string DatabaseOfParts(const PartSet& set, const std::string& given) {
  if (!given.empty()) return given;
  for (size_t k = 1; k < set.headers.size(); ++k)
    if (set.headers[k].databasePath != set.headers[0].databasePath)
      throw Failure(PartName(set.paths[k], set.headers[k]) + " was computed from the database " +
                    EscapeControls(set.headers[k].databasePath) + ", " + PartName(set.paths[0], set.headers[0]) +
                    " from " + EscapeControls(set.headers[0].databasePath) +
                    "; name the database to check them against with --db");
  if (set.headers.empty() || set.headers[0].databasePath.empty()) throw Failure("the parts name no database");
  return set.headers[0].databasePath;
}

void CheckPartsAgainstDatabase(const PartSet& set, const std::string& databasePath, int threads,
                               const PartProgress& progress) {
  // Works in three rounds, the cheap ones first: size and header records, then the range of
  // records each band would read now, then the digests of those ranges. Each round goes through
  // all the parts before it throws, so one message lists every band to run again. As a round
  // starts only when those before it found nothing, staleParts counts no part twice.
  const RecordFile file = RecordFile::Open(databasePath, RecordFile::Mode::ReadOnly);
  const std::string shown = "the database " + EscapeControls(databasePath);
  const DatabaseIdentity now = IdentifyDatabase(file);
  PointRecord first, second;
  if (!file.ReadRecord(1, first) || !file.ReadRecord(2, second)) throw Failure(shown + " has no header");
  const DatabaseHeader header = DatabaseHeader::FromRecords(first, second);
  std::string stale;
  size_t staleParts = 0;
  auto note = [&](size_t k, const std::string& why) {
    const PartHeader& h = set.headers[k];
    const int32_t half = h.block / 2;
    // The cell rows that the band's blocks reach, cut off at the grid's edges; there is one cell
    // row fewer than node rows. With a block of 4, rows 10 to 20 of 100 read cell rows 8 to 21.
    const int32_t lo = std::max(1, h.firstRow - half), hi = std::min(h.grid.Nr - 1, h.lastRow + half - 1);
    stale += (stale.empty() ? "" : "; ") + PartName(set.paths[k], h) + " read cell " + RowsText(lo, hi) + ", " + why;
    ++staleParts;
  };
  // First the size and the header records, which every band read.
  for (size_t k = 0; k < set.headers.size(); ++k) {
    const DatabaseIdentity& then = set.headers[k].database;
    if (then.size != now.size)
      note(k, "when the database had " + std::to_string(then.size) + " bytes; it has " + std::to_string(now.size) +
                  " now");
    else if (then.header != now.header)
      note(k, "when the database had other header records (" + std::to_string(set.headers[k].pointCount) +
                  " points; " + std::to_string(header.PointCount) + " now)");
  }
  const std::string again = staleParts == set.headers.size() ? "; run every band again on the database as it is now"
                                                             : "; run those bands again";
  if (!stale.empty()) throw Failure(shown + " changed after these bands ran: " + stale + again);
  // The header is the parts' own, so is the grid: each band's records are
  // found as the band found them, then hashed all together.
  std::vector<RecordRange> ranges;
  for (size_t k = 0; k < set.headers.size(); ++k) {
    const PartHeader& h = set.headers[k];
    const RecordRange found = BandRecordRange(file, header, h.firstRow, h.lastRow, h.block);
    // Shown as record numbers of the file: a `first` of 0 is record 3, because records 1 and 2 are
    // the header.
    if (!(found == h.records))
      note(k, std::to_string(h.records.count) + " records from record " + std::to_string(h.records.first + 3) +
                  ", which are " + std::to_string(found.count) + " from record " + std::to_string(found.first + 3) +
                  " now");
    ranges.push_back(found);
  }
  // Hashing reads every record of the ranges, so it is left out when a range has already moved.
  // The digests come back in the order of `ranges`, which is that of the parts.
  if (stale.empty()) {
    const std::vector<RangeDigest> digests = DigestRecordRanges(file, ranges, threads, progress);
    double lowest = INFINITY, highest = -INFINITY;
    for (size_t k = 0; k < digests.size(); ++k) {
      if (digests[k].digest != set.headers[k].recordsDigest) note(k, "whose records differ now from those it read");
      lowest = std::min(lowest, digests[k].lowest);
      highest = std::max(highest, digests[k].highest);
    }
    // Every record was read by some band; the opening of the whole
    // database would have checked this.
    if (stale.empty() && (lowest != header.Zmin || highest != header.Zmax))
      throw Failure(shown + " is damaged: its header gives the elevations " + ShownElevation(header.Zmin) + " to " +
                    ShownElevation(header.Zmax) + ", its points " + ShownElevation(lowest) + " to " +
                    ShownElevation(highest));
  }
  if (!stale.empty())
    throw Failure(shown + " changed after these bands ran: " + stale +
                  (staleParts == set.headers.size() ? "; run every band again" : "; run those bands again"));
}

// Reads all the headers, compares them, sorts the parts by their first row and walks down the grid
// to see that each row comes from one part. With readThrough false it stops there, and the nodes'
// checksums are left to WriteParts. The `whole` header it returns is the first given part's with
// the rows widened to the full grid; its record range and records digest are still that one
// part's.
PartSet CheckParts(const std::vector<std::string>& paths, const PartProgress& progress, bool readThrough) {
  if (paths.empty()) throw Failure("no part given");
  std::vector<PartHeader> headers;
  headers.reserve(paths.size());
  // Each reader is gone at the end of its round, so a long list of parts needs one descriptor at a
  // time.
  for (const std::string& path : paths) headers.push_back(PartReader(path).Header());
  // Comparing each part with the first is enough: two parts that both equal it equal each other.
  for (size_t i = 1; i < paths.size(); ++i) {
    const std::string why = Mismatch(paths[i], headers[i], paths[0], headers[0]);
    if (!why.empty()) throw Failure(why);
  }

  std::vector<size_t> order(paths.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return headers[a].firstRow < headers[b].firstRow; });
  const int32_t nr = headers[0].grid.Nr;
  int32_t next = 1;  // the first row no part before has covered
  for (size_t k = 0; k < order.size(); ++k) {
    const PartHeader& h = headers[order[k]];
    const std::string name = PartName(paths[order[k]], h);
    // With parts of rows 1 to 40, 41 to 70 and 75 to 100, `next` is 71 at the third, and rows 71
    // to 74 are reported missing.
    if (h.firstRow > next) {
      std::string where = k == 0 ? "before " + name
                                 : "between " + PartName(paths[order[k - 1]], headers[order[k - 1]]) + " and " + name;
      throw Failure("no part covers " + RowsText(next, h.firstRow - 1) + " of the grid's " + std::to_string(nr) +
                    " rows (" + where + ")");
    }
    // The first part in order cannot get here, as PartReader refuses a firstRow below 1, so there
    // is a part before this one to name. Rows 1 to 40 followed by rows 30 to 35 overlap in 30 to
    // 35, hence the smaller of the two last rows.
    if (h.firstRow < next) {
      const PartHeader& before = headers[order[k - 1]];
      if (paths[order[k]] == paths[order[k - 1]]) throw Failure(name + " is given twice");
      throw Failure(name + " and " + PartName(paths[order[k - 1]], before) + " overlap in " +
                    RowsText(h.firstRow, std::min(h.lastRow, before.lastRow)) +
                    "; each row must come from one part only");
    }
    next = h.lastRow + 1;
  }
  if (next <= nr)
    throw Failure("no part covers " + RowsText(next, nr) + " of the grid's " + std::to_string(nr) + " rows (after " +
                  PartName(paths[order.back()], headers[order.back()]) + ")");

  PartSet set;
  set.whole = headers[0];
  set.whole.firstRow = 1;
  set.whole.lastRow = nr;
  for (size_t index : order) {
    set.paths.push_back(paths[index]);
    set.headers.push_back(headers[index]);
  }
  if (!readThrough) return set;

  // Read through to every checksum before anything is written: a damaged
  // part found half-way would otherwise have sent half a DTM to a pipe.
  // The parts are read side by side, a few threads each taking the next
  // part; the progress is told from this thread alone.
  const uint64_t total = static_cast<uint64_t>(set.whole.Nodes());
  std::atomic<uint64_t> done{0};
  std::atomic<size_t> nextPart{0};
  std::atomic<bool> stop{false};
  // No more threads than parts, and at most 8.
  const int threads = static_cast<int>(std::min<size_t>(set.paths.size(), 8));
  RunParts(threads, [&](int t) {
    std::vector<double> values(kReadNodes);
    std::vector<uint8_t> flags(kReadNodes);
    try {
      // fetch_add gives each index to one thread, so no part is read twice. `stop` is looked at
      // first, so that no new part is begun after a failure.
      for (size_t k; !stop.load() && (k = nextPart.fetch_add(1)) < set.paths.size();) {
        PartReader reader(set.paths[k]);
        while (const size_t n = reader.Read(values, flags)) {
          const uint64_t now = done.fetch_add(n) + n;
          // `done` counts the nodes of all the threads, though thread 0 alone reports it; the
          // callback is thus not called from two threads at once.
          if (t == 0 && progress && !progress(now, total)) throw Cancelled();
          if (stop.load()) return;
        }
      }
    } catch (...) {
      // Makes the other threads leave after the block they are reading, instead of going on to the
      // end of their parts.
      stop = true;
      throw;
    }
  });
  return set;
}

namespace {

// The pieces of the parts on their way to the sinks: read in order on the
// writing thread, then hashed, checked and decoded, and turned into bytes
// by the sinks that prepare on workers (the DTM text), on a few threads of
// their own, and delivered in order again on the writing thread, as a grid
// run delivers its nodes.
class PiecePipeline {
 public:
  // A reusable slot for one piece. The writing thread fills it, a worker has it from Submit()
  // until `ready`, and then it is the writing thread's again. `ready` is passed under the mutex
  // and hands the rest over with it; `busy` is touched by the writing thread alone, so it needs no
  // lock.
  struct Piece {
    PartReader* reader = nullptr;
    Sha256::Digest* digest = nullptr;
    int64_t firstNode = 0;
    size_t n = 0;
    std::vector<uint8_t> bytes;
    std::vector<double> values = std::vector<double>(kPartPiece / kPartNodeSize);
    std::vector<uint8_t> flags = std::vector<uint8_t>(kPartPiece / kPartNodeSize);
    std::vector<std::vector<char>> prepared;  // one a sink
    std::exception_ptr failure;
    bool ready = false, busy = false;
  };

  PiecePipeline(std::span<GridSink* const> sinks, int workers) : sinks_(sinks) {
    // A ring of two slots for each worker and one more: 7 workers get 15. It bounds the memory,
    // because Take() waits for the oldest piece when the ring is full. The slots are made before
    // the threads start and not resized later, as the queue holds pointers to them.
    slots_.resize(static_cast<size_t>(std::max(workers, 1)) * 2 + 1);
    for (Piece& p : slots_) p.prepared.resize(sinks.size());
    try {
      for (int t = 0; t < workers; ++t) threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for; with none, Submit() does the work.
    }
  }
  ~PiecePipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Tells the workers to leave once the queue is empty, not at once. Pieces still queued are
      // prepared first, so the readers and digests they point to must outlive the pipeline.
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  PiecePipeline(const PiecePipeline&) = delete;
  PiecePipeline& operator=(const PiecePipeline&) = delete;

  // The slot of piece `index`, once the piece it held went to `deliver`.
  template <typename Deliver>
  Piece& Take(size_t index, Deliver& deliver) {
    // Pieces are delivered when their slot is needed again, and slots come round in the order of
    // the indexes, so delivery keeps that order however the workers finish. With 15 slots, piece
    // 15 needs slot 0 and first delivers piece 0, piece 16 delivers piece 1, and so on.
    Piece& slot = slots_[index % slots_.size()];
    if (slot.busy) Deliver1(slot, deliver);
    return slot;
  }
  void Submit(Piece& slot) {
    slot.busy = true;
    // No lock is needed for these: no worker knows of the slot until it is in the queue.
    slot.ready = false;
    slot.failure = nullptr;
    // Without workers the piece is prepared on the spot. A failure is still kept in the slot and
    // thrown at delivery, so callers see the same order either way.
    if (threads_.empty()) {
      Prepare(slot);
      slot.ready = true;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(&slot);
    }
    wake_.notify_one();
  }
  // Delivers the pieces still held, in order; `next` is the index the
  // next Take() would have had.
  template <typename Deliver>
  void Drain(size_t next, Deliver& deliver) {
    // Starts at the slot the next piece would take, which holds the oldest one. After 20 pieces in
    // 15 slots it begins at slot 5 with piece 5 and ends at slot 4 with piece 19. Slots that hold
    // nothing are passed over.
    for (size_t k = 0; k < slots_.size(); ++k) {
      Piece& slot = slots_[(next + k) % slots_.size()];
      if (slot.busy) Deliver1(slot, deliver);
    }
  }

 private:
  template <typename Deliver>
  void Deliver1(Piece& slot, Deliver& deliver) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [&] { return slot.ready; });
    }
    slot.busy = false;
    // Thrown in piece order: when several pieces failed, the earliest is reported, whichever
    // worker was first. The pieces before it have reached the sinks by then.
    if (slot.failure) std::rethrow_exception(slot.failure);
    deliver(slot);
  }
  void Prepare(Piece& slot) const {
    // An exception that left a worker's thread function would end the program, so it is kept in
    // the slot for the writing thread.
    try {
      Sha256 hash;
      hash.Update(slot.bytes.data(), slot.bytes.size());
      *slot.digest = hash.Final();
      // A Failure in decoding is the part's fault and is turned into PartRefused. One thrown by a
      // sink below keeps its type, so the caller can tell a bad part from an output that failed.
      try {
        slot.reader->DecodeNodes(slot.bytes.data(), slot.n, slot.firstNode, slot.values.data(), slot.flags.data());
      } catch (const Failure& f) {
        throw PartRefused(f.what());
      }
      const std::span<const double> v(slot.values.data(), slot.n);
      // Different pieces pass here at the same time on different threads, so a sink that prepares
      // on workers must allow such calls. Its bytes go into the slot's own buffer, numbered as the
      // sink is, where `deliver` finds them.
      for (size_t i = 0; i < sinks_.size() && slot.n > 0; ++i)
        if (sinks_[i]->PreparesOnWorkers()) sinks_[i]->PrepareOnWorker(slot.firstNode, v, slot.prepared[i]);
    } catch (...) {
      slot.failure = std::current_exception();
    }
  }
  void Work() {
    for (;;) {
      Piece* slot = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        // An empty queue after the wait means that stop_ is set.
        if (queue_.empty()) return;
        slot = queue_.front();
        queue_.pop_front();
      }
      // Done without the lock, so that the workers run side by side.
      Prepare(*slot);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so that the change cannot fall between the writing thread's test of
        // `ready` and its sleep, where the wake-up would be lost.
        slot->ready = true;
      }
      done_.notify_all();
    }
  }

  std::span<GridSink* const> sinks_;
  std::vector<Piece> slots_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  // wake_ tells the workers of a queued piece or of the end; done_ tells the writing thread that a
  // piece is ready.
  std::condition_variable wake_, done_;
  std::deque<Piece*> queue_;
  bool stop_ = false;
};

}  // namespace

// Merges the parts of a checked set into the sinks. This thread reads the pieces in order and
// delivers them in order, with the pipeline's workers in between. The nodes reach the sinks before
// a part's checksum is complete, so the commit waits until every part has passed.
GridFigures WriteParts(const PartSet& set, std::span<GridSink* const> sinks, const PartProgress& progress) {
  for (GridSink* sink : sinks)
    if (!sink) throw Failure("the parts were given no output where one was expected");
  GridFigures figures;
  figures.block = set.whole.block;
  SinkSet outputs(sinks);
  const GridShape& grid = set.whole.grid;
  outputs.Begin(grid, 1, grid.NodeCount);
  const uint64_t total = static_cast<uint64_t>(set.whole.Nodes());
  // A part's own failure, told apart from that of an output.
  auto refused = [](auto&& step) -> decltype(step()) {
    // Cancelled and PartRefused are let through first, so that the last handler does not wrap them
    // again. An exception of another type passes unchanged.
    try {
      return step();
    } catch (const Cancelled&) {
      throw;
    } catch (const PartRefused&) {
      throw;
    } catch (const Failure& f) {
      throw PartRefused(f.what());
    }
  };
  auto deliver = [&](PiecePipeline::Piece& p) {
    if (p.n == 0) return;
    const std::span<const double> v(p.values.data(), p.n);
    const std::span<const uint8_t> f(p.flags.data(), p.n);
    for (size_t i = 0; i < sinks.size(); ++i) {
      // Has to ask the same question as Prepare(): a sink that did not prepare finds nothing in
      // its buffer.
      if (sinks[i]->PreparesOnWorkers()) sinks[i]->ValuesPrepared(p.firstNode, v, f, p.prepared[i]);
      else sinks[i]->Values(p.firstNode, v, f);
    }
    // The first nodes delivered set both ends of the range, so the zeros or whatever else figures
    // started with cannot count as an elevation.
    if (figures.nodes == 0) figures.lowest = figures.highest = v.front();
    for (double z : v) {
      figures.lowest = std::min(figures.lowest, z);
      figures.highest = std::max(figures.highest, z);
    }
    // DecodeNodes let through only 0 and 1, so the sum is the number of nodes with an empty block.
    for (uint8_t empty : f) figures.emptyBlocks += empty;
    figures.nodes += static_cast<int64_t>(p.n);
    if (progress && !progress(static_cast<uint64_t>(figures.nodes), total)) throw Cancelled();
  };
  // The readers and the digests of their pieces live until every piece is
  // through; declared before the pipeline, so its threads end first.
  std::vector<std::unique_ptr<PartReader>> readers;
  // Workers hold pointers into these while they grow. The readers are held by pointer and stay
  // where they are; an inner vector that is moved keeps its elements in place, so the address of a
  // digest remains good.
  std::vector<std::vector<Sha256::Digest>> digests;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // One core is left to this thread: 16 cores give 7 workers, a single core none, and then
  // Submit() does the work here.
  PiecePipeline pipeline(sinks, static_cast<int>(std::min(cores, 8u)) - 1);
  int64_t node = 1;
  size_t taken = 0;
  if (set.headers.size() != set.paths.size()) throw Failure("the parts were not checked before they were merged");
  for (size_t k = 0; k < set.paths.size(); ++k) {
    const std::string& path = set.paths[k];
    refused([&] {
      readers.push_back(std::make_unique<PartReader>(path));
      // Comparing the encodings covers every stored field at once, the digest of the records
      // included. The first node must equal `node`, so the parts follow on from one another
      // without a gap.
      const PartReader& reader = *readers.back();
      // The part must still be the one CheckParts read, header and all,
      // with the rows that follow on from the part before.
      if (EncodePartHeader(reader.Header()) != EncodePartHeader(set.headers[k]) || reader.Header().FirstNode() != node)
        throw Failure(PartName(path, reader.Header()) + " changed after it was checked");
    });
    PartReader& reader = *readers.back();
    digests.emplace_back(reader.Pieces());
    for (size_t piece = 0;; ++piece) {
      // At the end of a part the slot is taken but not submitted. `taken` stays as it was, and the
      // next part takes the same slot, now free, so the ring keeps its order across parts.
      PiecePipeline::Piece& slot = pipeline.Take(taken, deliver);
      size_t nodes = 0;
      if (refused([&] { return reader.NextPiece(slot.bytes, nodes); }) == 0) break;
      slot.reader = &reader;
      // Each piece has its own element, sized beforehand by Pieces(), so workers write their
      // digests without a lock.
      slot.digest = &digests.back()[piece];
      slot.firstNode = node;
      slot.n = nodes;
      pipeline.Submit(slot);
      ++taken;
      node += static_cast<int64_t>(nodes);
    }
  }
  // Must come before Finish(): until the last piece is delivered, its digest may still be missing.
  pipeline.Drain(taken, deliver);
  if (node != grid.NodeCount + 1) throw PartRefused("the parts did not hold every node of the grid");
  // The last barrier before the outputs are committed: a part that changed after CheckParts read
  // it throws here and leaves them uncommitted.
  for (size_t k = 0; k < readers.size(); ++k) refused([&] { readers[k]->Finish(digests[k]); });
  outputs.Commit();
  return figures;
}

// --- Planning the bands ---------------------------------------------------

std::vector<int64_t> RowWork(const CellIndex& index, int32_t nr, int32_t nc, int32_t block) {
  if (nr < 2 || nc < 2) throw Failure("the grid needs at least 2 rows and 2 columns");
  std::vector<int64_t> points(static_cast<size_t>(nr) - 1, 0);
  for (int32_t row = 1; row < nr; ++row) {
    // Cells are numbered from 1 row by row, nc - 1 to a row. With nc = 5, cell row 3 has base 8
    // and cells 9 to 12.
    const int64_t base = (int64_t{nc} - 1) * (row - 1);
    for (const CellRun& run : index.Range(static_cast<int32_t>(base + 1), static_cast<int32_t>(base + nc - 1)))
      points[static_cast<size_t>(row) - 1] += run.count;
  }
  return RowWork(points, nr, nc, block);
}

// Estimates the work of each node row as nc, for its nodes, plus `block` times the points in the
// cell rows its blocks reach, since a point lies in the blocks of up to `block` nodes of one row.
// With nr = 4, nc = 3, a block of 4 and cell rows of 10, 0 and 5 points, row 1 reaches cell rows 1
// and 2 and gets 3 + 4 * 10 = 43; row 4 reaches 2 and 3 and gets 3 + 4 * 5 = 23.
std::vector<int64_t> RowWork(std::span<const int64_t> cellRowPoints, int32_t nr, int32_t nc, int32_t block) {
  if (nr < 2 || nc < 2) throw Failure("the grid needs at least 2 rows and 2 columns");
  if (cellRowPoints.size() != static_cast<size_t>(nr) - 1) throw Failure("the point counts are not the grid's cell rows");
  RequireBlockSize(block);
  // Running sums of the points: sums[R] over cell rows 1 .. R.
  std::vector<int64_t> sums(static_cast<size_t>(nr), 0);
  for (int32_t row = 1; row < nr; ++row)
    sums[static_cast<size_t>(row)] = sums[static_cast<size_t>(row) - 1] + cellRowPoints[static_cast<size_t>(row) - 1];
  const int32_t half = block / 2;
  std::vector<int64_t> work(static_cast<size_t>(nr));
  for (int32_t row = 1; row <= nr; ++row) {
    const int32_t top = std::max(1, row - half), bottom = std::min(nr - 1, row + half - 1);
    // The points of cell rows top to bottom as one subtraction, so the time per row does not grow
    // with the block. sums[0] is 0, which serves a `top` of 1.
    const int64_t points = top <= bottom ? sums[static_cast<size_t>(bottom)] - sums[static_cast<size_t>(top) - 1] : 0;
    work[static_cast<size_t>(row) - 1] = nc + int64_t{block} * points;
  }
  return work;
}

// Divides the rows into consecutive bands so that the heaviest is as light as possible, then fills
// them from the north. Work of 5, 5, 5 and 9 for 2 jobs gives a capacity of 14, as 13 would need
// three bands; the bands are rows 1 to 2 with 10 and rows 3 to 4 with 14. No more bands are made
// than there are rows.
std::vector<RowBand> PlanBands(std::span<const int64_t> rowWork, int64_t jobs) {
  if (jobs < 1) throw Failure("a plan needs at least one job");
  const int64_t rows = static_cast<int64_t>(rowWork.size());
  if (rows == 0) return {};
  const int64_t bands = std::min(jobs, rows);
  // The smallest largest band: the least capacity with which bands filled
  // from the north, each as far as it holds, need no more than `bands`.
  auto bandsNeeded = [&](int64_t capacity) {
    int64_t count = 1, load = 0;
    for (int64_t w : rowWork) {
      if (load + w > capacity) {
        ++count;
        load = 0;
      }
      load += w;
    }
    return count;
  };
  // The search starts at the heaviest single row, so every row fits into a band by itself, as
  // bandsNeeded takes for granted. The sum of all rows needs one band, so `high` is enough from
  // the start and stays so.
  int64_t low = *std::max_element(rowWork.begin(), rowWork.end());
  int64_t high = std::accumulate(rowWork.begin(), rowWork.end(), int64_t{0});
  while (low < high) {
    const int64_t middle = low + (high - low) / 2;
    if (bandsNeeded(middle) <= bands) high = middle;
    else low = middle + 1;
  }
  // Filled the same way, but leaving each band still to come a row of its
  // own, so there are exactly `bands` of them; those short ones hold one
  // row each, which fits the capacity since every row does.
  std::vector<RowBand> plan;
  plan.reserve(static_cast<size_t>(bands));
  int64_t row = 0;
  for (int64_t band = 0; band < bands; ++band) {
    const int64_t first = row;
    int64_t load = 0;
    const int64_t after = bands - band - 1;  // bands that follow this one
    if (after == 0) {
      row = rows;
    } else {
      // A band takes its first row whatever it weighs, and leaves one row for each band to come.
      // Work of 1, 1, 1 and 9 for 3 jobs has a capacity of 9, yet the first band stops after row
      // 2, so that rows 3 and 4 make the other two.
      while (row < rows - after && (row == first || load + rowWork[static_cast<size_t>(row)] <= low)) {
        load += rowWork[static_cast<size_t>(row)];
        ++row;
      }
    }
    plan.push_back({static_cast<int32_t>(first + 1), static_cast<int32_t>(row)});
  }
  return plan;
}

}  // namespace dtm

namespace dtm {

GridFigures WriteBandPart(const BandPartRequest& request, const std::string& partPath, const GridProgress& progress) {
  const BandedGridRequest band{request.file,   request.header,         request.grid,  request.exponent,
                               request.threads, request.block,         request.memoryBudget, 0,
                               request.firstRow, request.lastRow,       true};
  // The records the band will read, and their digest, go in the part's
  // header, which is written first: found and hashed before the run, which
  // then must read just those.
  const RecordRange records = BandRecordRange(request.file, request.header, request.firstRow, request.lastRow, request.block);
  const RecordRange ranges[] = {records};
  const Sha256::Digest digest = DigestRecordRanges(request.file, ranges, request.threads).front().digest;
  std::error_code error;
  // Made absolute so that a merge started in another directory still finds the database. The error
  // code keeps a failure from throwing; the path is then stored as it was given.
  const std::filesystem::path absolute = std::filesystem::absolute(request.file.Path(), error);
  BandedRun run;
  PartSource source{request.exponent, request.block, request.header.PointCount, IdentifyDatabase(request.file),
                    request.header.Zmax, request.crs, error ? request.file.Path() : absolute.lexically_normal().string(),
                    records, digest};
  // Runs from the writer's Prepare(), when the run has noted in `run` which records it read. It
  // holds references to `run` and `request`; `run` is declared before the writer and so outlives
  // it.
  source.check = [&run, records, &request] {
    if (!(run.records == records))
      throw Failure("the database " + request.file.Path() + " changed while the band ran");
  };
  PartWriter writer(partPath, std::move(source));
  GridSink* sinks[] = {&writer};
  return RunBandedGrid(band, sinks, progress, &run);
}

}  // namespace dtm
