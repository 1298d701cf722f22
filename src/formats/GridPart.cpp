/*
 * Keeps one band of whole grid rows in a part file and reads such a file back with its contents
 * checked. WriteBandPart finds and hashes the database records the band needs, puts them in the
 * header and hands a PartWriter to the grid run as its sink; the writer needs Begin, then Values
 * in node order, then Prepare, then Commit. PartReader checks header and file size when it is
 * built, then gives out the nodes through NextPiece, DecodeNodes and Finish, or through Read,
 * which joins the three. Both sides feed one running hash with the header and then the digest of
 * each body piece, and its result is the file's last 32 bytes.
 */
#include "formats/GridPart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <filesystem>

#include "database/PointDatabase.h"
#include "database/PointRecord.h"
#include "grid/BandedGrid.h"
#include "grid/GridNode.h"
#include "grid/NeighbourGathering.h"
#include "base/ErrnoFailure.h"
#include "base/Failure.h"
#include "base/Numbers.h"
#include "base/SafeFile.h"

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
  // Hands the descriptor to the caller, who must close it from then on; the destructor then finds
  // -1 and leaves it alone.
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
  size_t done = 0;
  auto* p = static_cast<char*>(bytes);
  // A read may deliver fewer bytes than asked for without being at the end, so it is repeated
  // until `size` is reached or read gives 0. A short count is no error here; each caller compares
  // it with what it needs.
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
constexpr size_t kFixedHeader = 192;              // the fields every version read has, up to L and P
constexpr size_t kMethodField = 4;                // version 4: the method's number, before the texts
constexpr size_t kDigestSize = 32;
constexpr uint32_t kLongestText = uint32_t{1} << 20;  // a WKT or a path is a few kB; more is a damaged length

// Put and Get check no bounds: the caller must make sure that sizeof(T) bytes lie at `at`. The
// type is named at the calls that matter because it sets how many bytes a field takes in the file.
template <typename T>
void Put(std::vector<uint8_t>& out, size_t at, T value) {
  detail::PutLE(out.data() + at, value);
}
template <typename T>
T Get(const uint8_t* in, size_t at) {
  return detail::GetLE<T>(in + at);
}



}  // namespace

// Identifies a database by its size and the digest of its first two records, so the cost does not
// grow with the number of points. The points are not looked at here; WriteBandPart hashes the
// records of its band separately.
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

// Lays out the header as fixed fields up to byte 192, the method's number, the coordinate system,
// the database path and a digest of all that. With texts of 10 and 20 bytes it takes 192 + 4 + 10
// + 20 + 32 = 258 bytes. The offsets are repeated as plain numbers in the PartReader constructor,
// so both must change together, and kPartVersion with them.
std::vector<uint8_t> EncodePartHeader(const PartHeader& h) {
  // The reader refuses longer texts as damage, so a part with one must not be written at all. The
  // limit also lets the lengths fit the 32-bit fields.
  if (h.crs.size() > kLongestText) throw Failure("the coordinate system of a part is too long to keep");
  if (h.databasePath.size() > kLongestText) throw Failure("the database path of a part is too long to keep");
  const uint32_t crsLength = static_cast<uint32_t>(h.crs.size());
  const uint32_t pathLength = static_cast<uint32_t>(h.databasePath.size());
  const size_t texts = kFixedHeader + kMethodField;
  const size_t size = texts + crsLength + pathLength + kDigestSize;
  std::vector<uint8_t> out(size, 0);
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  Put<uint32_t>(out, 8, kPartVersion);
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
  Put<double>(out, 72, h.method.exponent);
  Put<int32_t>(out, 80, h.method.block);
  Put<int32_t>(out, 84, h.pointCount);
  Put<uint64_t>(out, 88, h.database.size);
  std::memcpy(out.data() + 96, h.database.header.data(), kDigestSize);
  Put<double>(out, 128, h.zmax);
  Put<uint64_t>(out, 136, h.records.first);
  Put<uint64_t>(out, 144, h.records.count);
  std::memcpy(out.data() + 152, h.recordsDigest.data(), kDigestSize);
  Put<uint32_t>(out, 184, crsLength);
  Put<uint32_t>(out, 188, pathLength);
  Put<uint32_t>(out, kFixedHeader, static_cast<uint32_t>(h.method.kind));
  std::memcpy(out.data() + texts, h.crs.data(), crsLength);
  std::memcpy(out.data() + texts + crsLength, h.databasePath.data(), pathLength);
  Sha256 hash;
  // The digest covers every byte before it, the total size and both text lengths included.
  hash.Update(out.data(), texts + crsLength + pathLength);
  const Sha256::Digest digest = hash.Final();
  std::memcpy(out.data() + texts + crsLength + pathLength, digest.data(), kDigestSize);
  return out;
}

std::string PartRowsText(int32_t first, int32_t last) {
  return first == last ? "row " + std::to_string(first)
                       : "rows " + std::to_string(first) + " to " + std::to_string(last);
}

std::string PartName(const std::string& path, const PartHeader& header) {
  return "the part " + path + " (" + PartRowsText(header.firstRow, header.lastRow) + ")";
}

// --- Writing ---------------------------------------------------------------

namespace {
constexpr size_t kFlushAt = size_t{1} << 20;
}

PartWriter::PartWriter(const std::string& path, PartSource source)
    : path_(path), source_(std::move(source)), file_(std::make_unique<ReplacementFile>(path)) {
  // Put appends first and flushes after, so the buffer may pass kFlushAt by one node; the 64 bytes
  // spare it a reallocation then.
  buffer_.reserve(kFlushAt + 64);
}

PartWriter::~PartWriter() = default;  // an uncommitted replacement leaves nothing behind

// Takes node numbers counted from 1 along the rows and accepts only a range that starts and ends
// with a row. With Nc = 100, nodes 201 to 400 pass, as 200 and 400 are multiples of 100, and give
// rows 200 / 100 + 1 = 3 to 400 / 100 = 4.
void PartWriter::Begin(const GridShape& grid, int64_t firstNode, int64_t lastNode) {
  if (grid.Nc < 1 || firstNode < 1 || lastNode < firstNode || lastNode > grid.NodeCount ||
      (firstNode - 1) % grid.Nc != 0 || lastNode % grid.Nc != 0)
    throw Failure("the part " + path_ + " needs whole rows of the grid");
  PartHeader header;
  header.firstRow = static_cast<int32_t>((firstNode - 1) / grid.Nc + 1);
  header.lastRow = static_cast<int32_t>(lastNode / grid.Nc);
  header.grid = grid;
  header.method = source_.method;
  header.pointCount = source_.pointCount;
  header.database = source_.database;
  header.zmax = source_.zmax;
  header.records = source_.records;
  header.recordsDigest = source_.recordsDigest;
  header.crs = source_.crs;
  header.databasePath = source_.databasePath;
  const std::vector<uint8_t> bytes = EncodePartHeader(header);
  // The header goes into hash_ and the buffer directly, not through Put, which would count it into
  // the first body piece. The reader hashes it the same way.
  hash_.Update(bytes.data(), bytes.size());
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  nextNode_ = firstNode;
  lastNode_ = lastNode;
}

// Sends the same bytes two ways: to the buffer for the file and to the hash of the current piece.
// Flushes and piece ends do not depend on each other, so kFlushAt can change without changing the
// checksum.
void PartWriter::Put(const void* bytes, size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  buffer_.insert(buffer_.end(), p, p + size);
  // The body's pieces are hashed one by one (the format above).
  while (size > 0) {
    // Takes no more than the current piece still lacks. If 5 bytes were lacking, a Put of 9 would
    // close the piece with 5 and start the next one with 4.
    const size_t take = std::min(size, kPartPiece - pieceUsed_);
    pieceHash_.Update(p, take);
    p += take;
    size -= take;
    pieceUsed_ += take;
    if (pieceUsed_ == kPartPiece) EndPiece();
  }
  if (buffer_.size() >= kFlushAt) Flush();
}

// Only the piece's digest enters hash_, so a reader can hash pieces independently and join the
// digests at the end. pieceHash_ is used again for the next piece and must start afresh after
// Final.
void PartWriter::EndPiece() {
  const Sha256::Digest piece = pieceHash_.Final();
  hash_.Update(piece.data(), piece.size());
  pieceUsed_ = 0;
}

void PartWriter::Flush() {
  if (!buffer_.empty()) file_->Write(buffer_.data(), buffer_.size());
  buffer_.clear();
}

// The body holds no node numbers; the reader derives them from the position in the file. Values
// must therefore come without gap, overlap or change of order, and nextNode_ holds the one node
// that may come next.
void PartWriter::Values(int64_t firstNode, std::span<const double> values, std::span<const uint8_t> emptyBlock) {
  if (firstNode != nextNode_ || values.size() != emptyBlock.size() ||
      firstNode + static_cast<int64_t>(values.size()) - 1 > lastNode_)
    throw Failure("the part " + path_ + " was handed nodes out of order");
  uint8_t node[kPartNodeSize];
  for (size_t i = 0; i < values.size(); ++i) {
    detail::PutLE(node, values[i]);
    // Brings any nonzero flag to 1, since DecodeNodes refuses values above 1.
    node[8] = emptyBlock[i] != 0;
    Put(node, sizeof node);
  }
  nextNode_ += static_cast<int64_t>(values.size());
}

// Completes the contents and must succeed before Commit. Begin sets lastNode_ to 1 or more, so a
// zero there means that no rows were begun.
void PartWriter::Prepare() {
  if (nextNode_ != lastNode_ + 1 || lastNode_ == 0)
    throw Failure("the part " + path_ + " did not get all the nodes of its rows");
  // Runs before the checksum is written and prepared_ is set, so if it throws, Commit refuses the
  // part.
  if (source_.check) source_.check();
  // Closes a last piece that is not full. A body that ends exactly at a piece end has been closed
  // by Put already, and an empty extra piece would upset the digest count that Finish expects.
  if (pieceUsed_ > 0) EndPiece();
  const Sha256::Digest digest = hash_.Final();
  // Added past Put, because the checksum is not part of the body it covers.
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
  InputFile file(path, "part");
  struct stat info {};
  if (::fstat(file.Fd(), &info) != 0) ThrowErrno("cannot read the part", path, errno);
  // It is read twice, checked before anything is written and then copied
  // out, which a pipe could not give.
  if (!S_ISREG(info.st_mode)) throw Failure("the part " + path + " is not a regular file");
  fileSize_ = static_cast<uint64_t>(info.st_size);
  // From here the member owns the descriptor. If a later check throws, ~PartReader does not run,
  // but the destructor of the finished member does and closes the file.
  file_.fd = file.Release();
  const int fd = file_.fd;

  uint8_t fixed[kFixedHeader];
  const size_t got = ReadUpTo(fd, fixed, sizeof fixed, "part", path_);
  if (got < sizeof kMagic || std::memcmp(fixed, kMagic, sizeof kMagic) != 0)
    throw Failure(path_ + " is not a part file (the files dtmgrid grid --rows A:B --part writes)");
  // Names the file without its rows, for failures met before the rows are read and found possible.
  // Refuse, which prints the rows from header_, is used after that.
  auto refuseHeader = [this](const std::string& why) { throw Failure("the part " + path_ + " " + why); };
  // The version ends at byte 12 and is judged before the full 192 bytes are asked for, so a short
  // file of another version is refused for its version and not as cut short.
  if (got < 12) refuseHeader("is cut short in its header");
  const uint32_t version = Get<uint32_t>(fixed, 8);
  if (version < kOldestPartVersion) {
    // Version 2 kept its rows where this one does; they tell which band.
    const std::string rows = version == 2 && got >= 24 ? " (" + PartRowsText(Get<int32_t>(fixed, 16), Get<int32_t>(fixed, 20)) + ")" : "";
    refuseHeader("was written by an older dtmgrid" + rows + ", in version " + std::to_string(version) +
                 " of the part format, which does not say enough of the database to prove that the part was "
                 "computed from it as it is now; run the band again");
  }
  if (version > kPartVersion)
    refuseHeader("is of version " + std::to_string(version) + " of the part format; this dtmgrid reads versions " +
                 std::to_string(kOldestPartVersion) + " to " + std::to_string(kPartVersion));
  // Version 4 names the method between the fixed fields and the texts;
  // version 3 had IDW alone.
  const size_t methodField = version >= 4 ? kMethodField : 0;
  if (got < sizeof fixed) refuseHeader("is cut short in its header");
  const uint32_t crsLength = Get<uint32_t>(fixed, 184), pathLength = Get<uint32_t>(fixed, 188);
  const uint32_t headerSize = Get<uint32_t>(fixed, 12);
  // The lengths are limited before they size a buffer, so a damaged one cannot ask for more than
  // about 2 MiB. The sum is taken in 64 bits and must equal the stored size: texts of 10 and 20
  // bytes need 258 in version 4 and 254 in version 3, which lacks the method's number.
  if (crsLength > kLongestText || pathLength > kLongestText ||
      headerSize != kFixedHeader + methodField + uint64_t{crsLength} + pathLength + kDigestSize)
    refuseHeader("is damaged: its header does not check out");
  std::vector<uint8_t> rest(methodField + crsLength + pathLength + kDigestSize);
  if (ReadUpTo(fd, rest.data(), rest.size(), "part", path_) < rest.size()) refuseHeader("is cut short in its header");
  Sha256 check;
  check.Update(fixed, sizeof fixed);
  check.Update(rest.data(), methodField + crsLength + pathLength);
  const Sha256::Digest digest = check.Final();
  // The header is checked on its own, before its figures are used to work out the size of the
  // body. The body's checksum is known only after the whole file has been read.
  if (std::memcmp(digest.data(), rest.data() + methodField + crsLength + pathLength, kDigestSize) != 0)
    refuseHeader("is damaged: its header does not check out");
  const uint8_t* texts = rest.data() + methodField;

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
  h.method.exponent = Get<double>(fixed, 72);
  h.method.block = Get<int32_t>(fixed, 80);
  h.pointCount = Get<int32_t>(fixed, 84);
  h.database.size = Get<uint64_t>(fixed, 88);
  std::memcpy(h.database.header.data(), fixed + 96, kDigestSize);
  h.zmax = Get<double>(fixed, 128);
  h.records.first = Get<uint64_t>(fixed, 136);
  h.records.count = Get<uint64_t>(fixed, 144);
  std::memcpy(h.recordsDigest.data(), fixed + 152, kDigestSize);
  h.crs.assign(reinterpret_cast<const char*>(texts), crsLength);
  h.databasePath.assign(reinterpret_cast<const char*>(texts) + crsLength, pathLength);
  if (methodField > 0) {
    try {
      // Done after the other fields are filled in, so that the message can name the part's rows. A
      // version 3 part skips this and leaves the kind as PartHeader sets it.
      h.method.kind = MethodKindNumbered(Get<uint32_t>(rest.data(), 0));
    } catch (const Failure& f) {
      throw Failure(PartName(path_, h) + " was computed by a method this dtmgrid does not have: " + f.what());
    }
  }
  // The checksum held, so these come from a writer; a grid no run can have
  // is a file made to look like a part.
  const bool finite = std::isfinite(h.grid.Xmin) && std::isfinite(h.grid.Ymax) && std::isfinite(h.grid.Dx) &&
                      std::isfinite(h.grid.Dy) && std::isfinite(h.grid.Zmin) && std::isfinite(h.zmax) && std::isfinite(h.method.exponent);
  // The product is taken in 64 bits, as two int32_t counts can overflow 32. records.first is
  // compared with pointCount before the subtraction, which would wrap otherwise: with 100 points
  // and first = 90, a count of 10 passes and 11 is refused.
  if (h.grid.Nr < 2 || h.grid.Nc < 2 || int64_t{h.grid.Nr} * h.grid.Nc > std::numeric_limits<int32_t>::max() ||
      h.firstRow < 1 || h.firstRow > h.lastRow || h.lastRow > h.grid.Nr || !IsBlockSize(h.method.block) || !finite ||
      h.grid.Dx == 0 || h.grid.Dy == 0 || h.pointCount < 0 || h.records.first > uint64_t(h.pointCount) ||
      h.records.count > uint64_t(h.pointCount) - h.records.first)
    refuseHeader("holds figures no grid run gives (" + GridSizeText(h.grid.Nr, h.grid.Nc) + ", rows " + std::to_string(h.firstRow) + " to " +
                 std::to_string(h.lastRow) + ")");
  // NodeCount is not stored in the file, so it is worked out again from the rows and columns.
  h.grid.NodeCount = int64_t{h.grid.Nr} * h.grid.Nc;

  nodesLeft_ = h.Nodes();
  const uint64_t nodesEnd = uint64_t{headerSize} + static_cast<uint64_t>(nodesLeft_) * kPartNodeSize;
  const uint64_t expected = nodesEnd + kDigestSize;
  // The header fixes the file's exact length: header, nodes, one digest. A part that is too short
  // or too long is refused here, before a node is read.
  if (fileSize_ < expected)
    Refuse("is cut short: it has " + std::to_string(fileSize_) + " of the " + std::to_string(expected) +
           " bytes its rows need");
  if (fileSize_ > expected) Refuse("has " + std::to_string(fileSize_ - expected) + " bytes more than its rows need");
  // The header's own digest is hashed too, as it is among the bytes the writer's Begin hashes;
  // without it Finish would refuse every part.
  hash_.Update(fixed, sizeof fixed);
  hash_.Update(rest.data(), rest.size());
  bodyLeft_ = static_cast<uint64_t>(nodesLeft_) * kPartNodeSize;
  // Rounds up, so a body of two and a half pieces counts as 3. Finish wants exactly this many
  // digests.
  pieces_ = static_cast<size_t>((bodyLeft_ + kPartPiece - 1) / kPartPiece);
}

PartReader::~PartReader() = default;

PartReader::Descriptor::~Descriptor() { Close(); }

void PartReader::Descriptor::Close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void PartReader::Refuse(const std::string& why) const { throw Failure(PartName(path_, header_) + " " + why); }

void PartReader::ReadExactly(void* bytes, size_t size, const char* what) {
  if (ReadUpTo(file_.fd, bytes, size, "part", path_) < size)
    Refuse(std::string("is cut short in its ") + what + " (it changed while it was read)");
}

// Reads the next piece of the body and returns its size in bytes, or 0 after the last one. It does
// not hash the piece: the caller must do so and hand all digests to Finish in file order. A piece
// is decoded from its first byte, so kPartPiece has to hold a whole number of nodes.
size_t PartReader::NextPiece(std::vector<uint8_t>& bytes, size_t& nodes) {
  if (bodyLeft_ == 0) return 0;
  const size_t size = static_cast<size_t>(std::min<uint64_t>(kPartPiece, bodyLeft_));
  bytes.resize(size);
  ReadExactly(bytes.data(), size, "nodes");
  const uint64_t nodeBytes = static_cast<uint64_t>(nodesLeft_) * kPartNodeSize;
  nodes = static_cast<size_t>(std::min<uint64_t>(nodeBytes, size) / kPartNodeSize);
  nodesLeft_ -= static_cast<int64_t>(nodes);
  bodyLeft_ -= size;
  if (bodyLeft_ == 0) {
    // The checksum follows the last piece, and nothing after it.
    uint8_t stored[kDigestSize + 1];
    // Asks for one byte more than a digest, so that a file that grew since its size was checked
    // shows itself: 33 bytes instead of 32.
    const size_t got = ReadUpTo(file_.fd, stored, sizeof stored, "part", path_);
    if (got < kDigestSize) Refuse("is cut short in its checksum (it changed while it was read)");
    if (got > kDigestSize) Refuse("has bytes after its checksum (it changed while it was read)");
    std::memcpy(stored_.data(), stored, kDigestSize);
    file_.Close();
  }
  return size;
}

// Checks and unpacks `n` nodes, each with its value in bytes 0 to 7 and its flag in byte 8.
// firstNode serves only to name a damaged node. The reader's state is not changed.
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
    // The comparison is exact because Zmin and the node values are both stored as full doubles,
    // with no rounding through text.
    if (flag == 1 && value != header_.grid.Zmin) damaged("has no point in its block but not the value Zmin");
    values[i] = value;
    flags[i] = flag;
  }
}

// Joins the piece digests, in file order, to the header already in hash_ and compares the result
// with the stored checksum. It can run only once, since it uses hash_ up.
void PartReader::Finish(std::span<const Sha256::Digest> pieces) {
  if (bodyLeft_ != 0 || pieces.size() != pieces_) throw Failure("the part " + path_ + " was not read to its end");
  for (const Sha256::Digest& piece : pieces) hash_.Update(piece.data(), piece.size());
  const Sha256::Digest digest = hash_.Final();
  if (digest != stored_) Refuse("is damaged: its checksum does not match its contents");
  checked_ = true;
}

// Gives out up to values.size() nodes and returns how many, 0 after the last. A call never crosses
// a piece, so it may return fewer nodes than there is room for while more follow.
size_t PartReader::Read(std::span<double> values, std::span<uint8_t> flags) {
  if (values.size() != flags.size() || values.empty()) throw Failure("a part was read into buffers of no use");
  while (rawAt_ == rawNodes_) {
    if (bodyLeft_ == 0) {
      if (!checked_) {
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
  // Counts back from the part's last node, past the nodes still in the file and those left in
  // raw_. For nodes 201 to 400 with a first piece of 150 just read, that is 400 - 50 - 150 + 1 =
  // 201.
  const int64_t firstNode = header_.LastNode() - nodesLeft_ - static_cast<int64_t>(rawNodes_ - rawAt_) + 1;
  failed_ = true;
  DecodeNodes(raw_.data() + rawAt_ * kPartNodeSize, n, firstNode, values.data(), flags.data());
  failed_ = false;
  rawAt_ += n;
  // The checksum is compared before the last nodes are returned, so a caller that has received
  // them all has a part that checked out. Nodes from earlier calls were given out before that was
  // known, and must not be relied on if a later call throws.
  if (rawAt_ == rawNodes_ && bodyLeft_ == 0) {
    failed_ = true;
    Finish(digests_);
    failed_ = false;
  }
  return n;
}

GridFigures WriteBandPart(const BandPartRequest& request, const std::string& partPath, const GridProgress& progress) {
  const BandedGridRequest band{request.file,     request.header,  request.grid, request.method, request.threads,
                               request.memoryBudget, 0,            request.firstRow, request.lastRow, true};
  // The records the band will read, and their digest, go in the part's
  // header, which is written first: found and hashed before the run, which
  // then must read just those.
  const RecordRange records = BandRecordRange(request.file, request.header, request.firstRow, request.lastRow, request.method.block);
  const RecordRange ranges[] = {records};
  // One range was asked for, so its digest is the first of the result.
  const Sha256::Digest digest = DigestRecordRanges(request.file, ranges, request.threads).front().digest;
  std::error_code error;
  // The header keeps an absolute path, so that it still names the database when the part is read
  // from another working directory. If none can be formed, the path stays as it was given.
  const std::filesystem::path absolute = std::filesystem::absolute(request.file.Path(), error);
  // Declared before the writer, which holds a check that refers to it, so that it is destroyed
  // after the writer.
  BandedRun run;
  PartSource source{request.method, request.header.PointCount, IdentifyDatabase(request.file),
                    request.header.Zmax, request.crs, error ? request.file.Path() : absolute.lexically_normal().string(),
                    records, digest};
  // Compares the records the run reports with those named in the header. It must be set before
  // `source` is moved into the writer, and it runs in Prepare, by which time `run` must have been
  // filled.
  source.check = [&run, records, &request] {
    if (!(run.records == records))
      throw Failure("the database " + request.file.Path() + " changed while the band ran");
  };
  PartWriter writer(partPath, std::move(source));
  GridSink* sinks[] = {&writer};
  // The writer's Begin, Values, Prepare and Commit are not called here; they are left to the run,
  // which gets the writer as its only sink.
  return RunBandedGrid(band, sinks, progress, &run);
}

}  // namespace dtm
