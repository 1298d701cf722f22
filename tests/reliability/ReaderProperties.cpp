// The properties of the DTM text reader and of the part reader, for the
// fuzz targets and the replay of their saved inputs (InputProperties.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "InputProperties.h"
#include "formats/DtmFile.h"
#include "formats/DtmTextReader.h"
#include "formats/GridPart.h"
#include "base/Failure.h"
#include "base/Numbers.h"
#include "base/Sha256.h"

namespace dtm::reliability {

namespace {

// Problems found, one a line.
class ReaderProblems {
 public:
  bool Check(bool holds, const std::string& problem) {
    if (!holds) text_ += (text_.empty() ? "" : "\n") + problem;
    return holds;
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

void WriteReaderInput(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

bool HasControlCharacter(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// What a reading of a DTM text gave.
struct DtmReading {
  bool ok = false;
  std::string failure;  // the Failure's message; "OTHER: ..." for anything else thrown
  DtmTextHeader header;
  std::vector<double> values;
  size_t largestRoom = 0;  // the capacity the row vector reached
};

DtmReading ReadDtmInput(const std::string& path) {
  DtmReading r;
  std::vector<double> row;
  try {
    DtmTextReader reader(path);
    r.header = reader.Header();
    while (reader.ReadRow(row)) {
      r.values.insert(r.values.end(), row.begin(), row.end());
      r.largestRoom = std::max(r.largestRoom, row.capacity());
    }
    r.ok = true;
  } catch (const Failure& failure) {
    r.failure = failure.what();
  } catch (const std::exception& other) {
    r.failure = std::string("OTHER: ") + other.what();
  }
  r.largestRoom = std::max(r.largestRoom, row.capacity());
  return r;
}

// The same bytes read from a pipe, which cannot be sized beforehand.
DtmReading ReadDtmInputFromPipe(const uint8_t* data, size_t size) {
  // A reader that stops early closes the pipe under the writer.
  ::signal(SIGPIPE, SIG_IGN);
  int ends[2];
  if (::pipe(ends) != 0) return {false, "OTHER: no pipe", {}, {}, 0};
  std::thread writer([&] {
    size_t at = 0;
    while (at < size) {
      const ssize_t n = ::write(ends[1], data + at, size - at);
      if (n <= 0) break;  // the reader stopped early
      at += static_cast<size_t>(n);
    }
    ::close(ends[1]);
  });
  DtmReading r = ReadDtmInput("/dev/fd/" + std::to_string(ends[0]));
  ::close(ends[0]);
  writer.join();
  return r;
}

// The text the writer writes for `header` and `values`, with LF line ends.
std::string WrittenDtmText(const DtmTextHeader& h, const std::vector<double>& values) {
  std::string text = DtmHeaderText(h.Nr, h.Nc, h.Xmin, h.Ymax, h.Dx, h.Dy);
  text.replace(text.size() - 2, 2, "\n");
  const int64_t nodes = static_cast<int64_t>(values.size());
  for (int64_t k = 1; k <= nodes; ++k) {
    text += ElevationText(values[static_cast<size_t>(k - 1)]);
    text += ValueEndsLine(k, nodes) ? "\n" : ",";
  }
  return text;
}

std::string WithoutCarriageReturnsBeforeLineFeeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

}  // namespace

std::string CheckDtmTextInput(const uint8_t* data, size_t size, const std::string& folder) {
  ReaderProblems problems;
  const std::string path = folder + "/input.dtm";
  WriteReaderInput(path, data, size);
  const DtmReading file = ReadDtmInput(path);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  problems.Check(file.failure.rfind("OTHER: ", 0) != 0, "the reader threw something else than a Failure: " +
                                                            file.failure);
  if (!file.ok) {
    problems.Check(file.failure.find(path) != std::string::npos, "the failure does not name the file: " + file.failure);
    problems.Check(!HasControlCharacter(file.failure), "the failure holds a control character: " + file.failure);
  } else {
    // Only what the writer writes reads: the text is the writer's text of
    // the values read, CR LF or LF at each line end.
    const std::string written = WrittenDtmText(file.header, file.values);
    problems.Check(WithoutCarriageReturnsBeforeLineFeeds(bytes) == written,
                   "a text that is not the writer's read without a failure");
    problems.Check(static_cast<int64_t>(file.values.size()) == file.header.NodeCount(),
                   "the values read are not the header's Nr x Nc");
    for (double v : file.values)
      if (!problems.Check(std::isfinite(v), "a value read is not finite")) break;
  }
  // Memory follows the bytes: a row never takes room for more values than
  // the file could hold (two bytes a value).
  problems.Check(file.largestRoom <= size / 2 + 16,
                 "a row took room for " + std::to_string(file.largestRoom) + " values from " + std::to_string(size) +
                     " bytes");

  // From a pipe: the same values, or a failure too (its words may differ:
  // a file is sized when it opens, a pipe only as it is read).
  const DtmReading pipe = ReadDtmInputFromPipe(data, size);
  problems.Check(pipe.ok == file.ok, "the file " + std::string(file.ok ? "read" : "failed: " + file.failure) +
                                         " but the pipe " + (pipe.ok ? "read" : "failed: " + pipe.failure));
  if (pipe.ok && file.ok) problems.Check(pipe.values == file.values, "the pipe read other values than the file");
  problems.Check(pipe.largestRoom <= size / 2 + 16,
                 "from a pipe, a row took room for " + std::to_string(pipe.largestRoom) + " values from " +
                     std::to_string(size) + " bytes");
  ::unlink(path.c_str());
  return problems.Text();
}

namespace {

// The header checksum and the checksum at the end made right again over
// the bytes as they are, as the format lays them out (GridPart.h), so that
// a mutation reaches the checks behind the checksums.
void ResealPart(std::vector<uint8_t>& part) {
  constexpr size_t kFixed = 144, kDigest = 32;
  if (part.size() < kFixed + kDigest) return;
  uint32_t crsLength = 0, headerSize = 0;
  std::memcpy(&crsLength, part.data() + 140, 4);
  std::memcpy(&headerSize, part.data() + 12, 4);
  if (crsLength > part.size() || kFixed + crsLength + kDigest > part.size()) return;
  Sha256 header;
  header.Update(part.data(), kFixed + crsLength);
  const Sha256::Digest digest = header.Final();
  std::memcpy(part.data() + kFixed + crsLength, digest.data(), kDigest);
  if (headerSize > part.size() || part.size() - headerSize < kDigest) return;
  Sha256 whole;
  whole.Update(part.data(), headerSize);
  const size_t bodyEnd = part.size() - kDigest;
  for (size_t at = headerSize; at < bodyEnd; at += kPartPiece) {
    Sha256 piece;
    piece.Update(part.data() + at, std::min(kPartPiece, bodyEnd - at));
    const Sha256::Digest d = piece.Final();
    whole.Update(d.data(), d.size());
  }
  const Sha256::Digest end = whole.Final();
  std::memcpy(part.data() + bodyEnd, end.data(), kDigest);
}

struct PartReadingResult {
  bool ok = false;
  std::string failure;
  PartHeader header;
  std::vector<double> values;
  std::vector<uint8_t> flags;
};

PartReadingResult ReadPartInput(const std::string& path, bool inPieces) {
  PartReadingResult r;
  try {
    PartReader reader(path);
    r.header = reader.Header();
    if (inPieces) {
      std::vector<uint8_t> bytes;
      std::vector<Sha256::Digest> digests;
      size_t nodes = 0;
      int64_t next = reader.Header().FirstNode();
      while (reader.NextPiece(bytes, nodes) > 0) {
        Sha256 piece;
        piece.Update(bytes.data(), bytes.size());
        digests.push_back(piece.Final());
        const size_t at = r.values.size();
        r.values.resize(at + nodes);
        r.flags.resize(at + nodes);
        reader.DecodeNodes(bytes.data(), nodes, next, r.values.data() + at, r.flags.data() + at);
        next += static_cast<int64_t>(nodes);
      }
      reader.Finish(digests);
    } else {
      std::vector<double> values(777);
      std::vector<uint8_t> flags(777);
      while (const size_t n = reader.Read(values, flags)) {
        r.values.insert(r.values.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
        r.flags.insert(r.flags.end(), flags.begin(), flags.begin() + static_cast<std::ptrdiff_t>(n));
      }
    }
    r.ok = true;
  } catch (const Failure& failure) {
    r.failure = failure.what();
  } catch (const std::exception& other) {
    r.failure = std::string("OTHER: ") + other.what();
  }
  return r;
}

}  // namespace

std::string CheckPartInput(const uint8_t* data, size_t size, const std::string& folder) {
  ReaderProblems problems;
  if (size == 0) return {};
  std::vector<uint8_t> part(data + 1, data + size);
  if (data[0] & 1) ResealPart(part);
  const std::string path = folder + "/input.part";
  WriteReaderInput(path, part.data(), part.size());
  const PartReadingResult streamed = ReadPartInput(path, false);
  const PartReadingResult pieces = ReadPartInput(path, true);
  for (const PartReadingResult* r : {&streamed, &pieces}) {
    const std::string how = r == &streamed ? "read as a stream" : "read in pieces";
    problems.Check(r->failure.rfind("OTHER: ", 0) != 0, how + ": something else than a Failure: " + r->failure);
    if (!r->ok) {
      problems.Check(r->failure.find(path) != std::string::npos, how + ": the failure does not name the part: " +
                                                                      r->failure);
      problems.Check(!HasControlCharacter(r->failure), how + ": the failure holds a control character: " + r->failure);
      continue;
    }
    const PartHeader& h = r->header;
    problems.Check(h.grid.Nr >= 2 && h.grid.Nc >= 2 && 1 <= h.firstRow && h.firstRow <= h.lastRow &&
                       h.lastRow <= h.grid.Nr,
                   how + ": a part read with rows no grid has");
    problems.Check(static_cast<int64_t>(r->values.size()) == h.Nodes(),
                   how + ": " + std::to_string(r->values.size()) + " nodes read of the " + std::to_string(h.Nodes()) +
                       " its rows hold");
    for (size_t i = 0; i < r->values.size(); ++i) {
      const bool sound = std::isfinite(r->values[i]) && r->flags[i] <= 1 &&
                         (r->flags[i] == 0 || r->values[i] == h.grid.Zmin);
      if (!problems.Check(sound, how + ": node " + std::to_string(i) + " read as a value no run writes")) break;
    }
  }
  problems.Check(streamed.ok == pieces.ok, "read as a stream: " + (streamed.ok ? "read" : streamed.failure) +
                                               "; in pieces: " + (pieces.ok ? "read" : pieces.failure));
  if (streamed.ok && pieces.ok)
    problems.Check(streamed.values == pieces.values && streamed.flags == pieces.flags,
                   "the stream and the pieces read other nodes");
  ::unlink(path.c_str());
  return problems.Text();
}

}  // namespace dtm::reliability
