#include "survey/LasReader.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>

#include "base/Cores.h"
#include "survey/LasFile.h"
#include "survey/SurveyReader.h"
#include "base/ProgressGate.h"
#include "base/Failure.h"
#include "base/HugePages.h"
#include "base/Parallel.h"
#include "base/Paths.h"
#include "base/SafeFile.h"
#include "base/WktText.h"

namespace dtm {

namespace {

using las::CrsRecords;
using las::Header;
using las::I32;
using las::LasFile;
using las::Points;
using las::ReadCrsRecords;
using las::ReadHeader;

// One coordinate from the record's integer. A LAS file stores what a
// coordinate file writes as a decimal with a fixed number of places: with
// the scale 10^-k and an offset of whole steps, the coordinate is the
// integer offset + record in steps of 10^-k, and dividing that integer by
// 10^k (both exact doubles) rounds once, to the double nearest to the
// decimal: the one ParseDecimal gives for its printed text. A scale of
// -10^-k (an axis stored turned round) is the same steps counted down, and
// rounds the same way. Any other scale is applied as the header says,
// record * scale + offset.
struct Axis {
  bool exact = false;
  int64_t steps = 0;   // the offset in steps of the scale
  int64_t sign = 1;    // -1 for a negative scale
  double divisor = 1;  // 10^k
  double scale = 1, offset = 0;

  double Value(int32_t record) const {
    return exact ? static_cast<double>(steps + sign * record) / divisor
                 : static_cast<double>(record) * scale + offset;
  }
};

Axis MakeAxis(double scale, double offset) {
  Axis axis;
  axis.scale = scale;
  axis.offset = offset;
  double power = 1;  // 10^k, exact
  for (int k = 0; k <= 9; ++k, power *= 10) {
    const double step = 1 / power;
    if (std::fabs(std::fabs(scale) - step) > 1e-12 * step) continue;
    const double steps = std::nearbyint(offset * power);
    // offset + record in steps must stay an exact double: below 2^53.
    if (!(std::fabs(steps) < 0x1p53 - 0x1p32)) break;
    if (std::fabs(offset - steps / power) > 1e-9 * step) break;
    axis.exact = true;
    axis.steps = static_cast<int64_t>(steps);
    axis.sign = scale < 0 ? -1 : 1;
    axis.divisor = power;
    break;
  }
  return axis;
}

struct Filter {
  std::array<bool, 256> keepClass{};
  bool byClass = false;
  bool lastOnly = false;
  bool extended = false;  // formats 6 to 10: wider return fields, a class byte of its own

  bool Any() const { return byClass || lastOnly; }
  int Class(const unsigned char* p) const { return extended ? p[16] : p[15] & 31; }
  bool LastReturn(const unsigned char* p) const {
    const unsigned b = p[14];
    return extended ? (b & 15) == (b >> 4) : (b & 7) == ((b >> 3) & 7);
  }
};

// What the counting pass learns.
struct Tally {
  std::array<uint64_t, 256> classes{};  // every point, by class
  uint64_t notLast = 0;                 // points of a kept class that are not their pulse's last return
};

// Hands out blocks of records, in any order, to `threads` threads, each
// with a buffer of its own; `work(thread, block, bytes, records)`. The
// calling thread (thread 0) steps the progress; a failure or a stop on one
// thread ends the others at their next block.
template <typename Work>
void ForEachBlock(const LasFile& file, const Header& h, uint64_t blockRecords, int threads, ProgressGate& progress,
                  std::atomic<uint64_t>& done, Work&& work, uint64_t fromBlock = 0, uint64_t toBlock = UINT64_MAX) {
  const uint64_t blocks = std::min(toBlock, (h.count + blockRecords - 1) / blockRecords);
  std::atomic<uint64_t> next{fromBlock};
  std::atomic<bool> stop{false};
  RunParts(threads, [&](int t) {
    try {
      std::vector<unsigned char> buffer(static_cast<size_t>(blockRecords) * h.recordLength);
      for (;;) {
        if (stop.load(std::memory_order_relaxed)) return;
        const uint64_t block = next.fetch_add(1, std::memory_order_relaxed);
        if (block >= blocks) return;
        const uint64_t first = block * blockRecords;
        const size_t records = static_cast<size_t>(std::min(blockRecords, h.count - first));
        file.ReadAt(h.pointOffset + first * h.recordLength, buffer.data(), records * h.recordLength);
        work(t, block, buffer.data(), records);
        const uint64_t now = done.fetch_add(records, std::memory_order_relaxed) + records;
        if (t == 0) progress.Step(now);
      }
    } catch (...) {
      stop = true;
      throw;
    }
  });
}

std::string ClassList(const std::vector<int>& classes) {
  std::string text = classes.size() == 1 ? "class " : "classes ";
  for (size_t i = 0; i < classes.size(); ++i) text += (i ? ", " : "") + std::to_string(classes[i]);
  return text;
}

// "class 1: 600 points, class 7: 400 points", the first few by class.
std::string ClassesHeld(const Tally& tally) {
  constexpr int kShown = 8;
  std::string text;
  int shown = 0, more = 0;
  for (int c = 0; c < 256; ++c) {
    const uint64_t n = tally.classes[static_cast<size_t>(c)];
    if (n == 0) continue;
    if (shown == kShown) {
      ++more;
      continue;
    }
    text += (shown ? ", " : "") + std::string("class ") + std::to_string(c) + ": " + Points(n);
    ++shown;
  }
  if (more) text += " and " + std::to_string(more) + (more == 1 ? " more class" : " more classes");
  return text;
}

}  // namespace

bool IsLasFile(const std::string& path) {
  char signature[4];
  return ReadFileHead(path, signature, sizeof signature) == 4 && std::memcmp(signature, "LASF", 4) == 0;
}

// The reading of ReadLas and ReadLasInPieces: whole into the list when
// `use` is null, else a piece at a time to it.
PointList ReadLasPoints(const std::string& path, const LasOptions& options, dtmgrid::Progress* reports,
                        ProgressGate* pieceProgress, uint64_t pieceRecords, const LasPiece* use, int threads);

bool LasHasCoordinateSystem(const std::string& path) {
  if (!IsLasFile(path)) return false;
  try {
    LasFile file(path);
    const Header h = ReadHeader(file, path);
    const CrsRecords crs = ReadCrsRecords(file, h, path);
    return !crs.wkt.empty() || !crs.geoKeys.Empty();
  } catch (const Failure&) {
    return false;  // the reading says what is wrong, wherever it runs
  }
}

PointList ReadLas(const std::string& path, const LasOptions& options, dtmgrid::Progress& progress, int threads) {
  return ReadLasPoints(path, options, &progress, nullptr, 0, nullptr, threads);
}

uint64_t LasReadingSize(const std::string& path, const LasOptions& options) {
  LasFile file(path);
  const Header h = ReadHeader(file, path);
  return h.count * (options.classes.empty() && !options.lastReturnOnly ? 1 : 2);
}

uint64_t LasRecordCount(const std::string& path) {
  LasFile file(path);
  return ReadHeader(file, path).count;
}

PointList ReadLasInPieces(const std::string& path, const LasOptions& options, ProgressGate& progress,
                          uint64_t pieceRecords, const LasPiece& use, int threads) {
  if (options.keepIdentities) throw Failure("the identities of a LAS file's points are kept only when read whole");
  return ReadLasPoints(path, options, nullptr, &progress, std::max<uint64_t>(1, pieceRecords), &use, threads);
}

PointList ReadLasPoints(const std::string& path, const LasOptions& options, dtmgrid::Progress* reports,
                        ProgressGate* pieceProgress, uint64_t pieceRecords, const LasPiece* use, int threads) {
  Filter filter;
  for (int c : options.classes) {
    if (c < 0 || c > 255) {
      throw Failure("cannot keep class " + std::to_string(c) + " of " + path +
                    ": LAS classifications run from 0 to 255");
    }
    filter.keepClass[static_cast<size_t>(c)] = true;
    filter.byClass = true;
  }
  filter.lastOnly = options.lastReturnOnly;

  LasFile file(path);
  const Header h = ReadHeader(file, path);
  filter.extended = h.format >= 6;
  const CrsRecords crs = ReadCrsRecords(file, h, path);

  PointList list;
  const std::string version = "LAS " + std::to_string(h.major) + "." + std::to_string(h.minor);
  list.kind = version + " point cloud (point format " + std::to_string(h.format) + ")";
  list.report.push_back(version + ", point format " + std::to_string(h.format) + ", " + Points(h.count));
  // A damaged record would become the database's coordinate system file,
  // and every later raster of the database would fail on it.
  const std::string wktProblem = crs.wkt.empty() ? std::string() : WktSyntaxProblem(crs.wkt);
  if (wktProblem.empty()) {
    list.crsWkt = crs.wkt;
  } else {
    list.report.push_back("the coordinate system record is no WKT (" + wktProblem +
                          "), so it is left out and the database has no coordinate system; give --crs");
  }
  // The GIS layer reads the keys (this engine knows no coordinate systems).
  if (crs.wkt.empty()) list.geoKeys = crs.geoKeys;
  if (h.count == 0) throw Failure("the LAS file " + path + " holds no points (its header says 0)");

  const Axis axes[3] = {MakeAxis(h.scale[0], h.offset[0]), MakeAxis(h.scale[1], h.offset[1]),
                        MakeAxis(h.scale[2], h.offset[2])};

  // Blocks of about 256 KiB stay in the cache between reading and decoding.
  const uint64_t blockRecords = std::max<uint64_t>(1, (uint64_t{1} << 18) / h.recordLength);
  const uint64_t blocks = (h.count + blockRecords - 1) / blockRecords;
  if (threads <= 0) threads = ThreadBudget();
  threads = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(threads), blocks));

  const int passes = filter.Any() ? 2 : 1;
  std::optional<ProgressGate> ownProgress;
  if (!pieceProgress)
    ownProgress.emplace(*reports, "Reading " + BaseName(path), h.count * static_cast<uint64_t>(passes), 1 << 18);
  ProgressGate& progress = pieceProgress ? *pieceProgress : *ownProgress;
  std::atomic<uint64_t> done{0};

  // Where each block's points go: with filters, a first pass counts the
  // points each block keeps, so that the second writes them straight into
  // place in file order, and the list is allocated for the kept points only.
  std::vector<uint64_t> firstKept(static_cast<size_t>(blocks) + 1);
  uint64_t kept = h.count;
  if (filter.Any()) {
    std::vector<Tally> tallies(static_cast<size_t>(threads));
    std::vector<uint32_t> keptIn(static_cast<size_t>(blocks));
    ForEachBlock(file, h, blockRecords, threads, progress, done,
                 [&](int t, uint64_t block, const unsigned char* bytes, size_t records) {
                   Tally& tally = tallies[static_cast<size_t>(t)];
                   uint32_t n = 0;
                   for (size_t i = 0; i < records; ++i) {
                     const unsigned char* p = bytes + i * h.recordLength;
                     const int c = filter.Class(p);
                     ++tally.classes[static_cast<size_t>(c)];
                     if (filter.byClass && !filter.keepClass[static_cast<size_t>(c)]) continue;
                     if (filter.lastOnly && !filter.LastReturn(p)) {
                       ++tally.notLast;
                       continue;
                     }
                     ++n;
                   }
                   keptIn[static_cast<size_t>(block)] = n;
                 });
    Tally all;
    for (const Tally& t : tallies) {
      for (size_t c = 0; c < 256; ++c) all.classes[c] += t.classes[c];
      all.notLast += t.notLast;
    }
    kept = 0;
    for (size_t b = 0; b < keptIn.size(); ++b) {
      firstKept[b] = kept;
      kept += keptIn[b];
    }
    firstKept[keptIn.size()] = kept;

    uint64_t ofClasses = h.count;
    // A class asked for twice counts once.
    std::vector<int> asked = options.classes;
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    if (filter.byClass) {
      ofClasses = 0;
      for (int c : asked) ofClasses += all.classes[static_cast<size_t>(c)];
      if (ofClasses == 0) {
        throw Failure("none of the " + Points(h.count) + " of " + path + " is of " + ClassList(asked) +
                      "; the file holds " + ClassesHeld(all) + " (give --class with one of these, or --class all)");
      }
      list.report.push_back("kept " + ClassList(asked) + ": " + Points(ofClasses) + " (" +
                            std::to_string(h.count - ofClasses) + " of other classes skipped)");
    }
    if (filter.lastOnly) {
      if (kept == 0) {
        throw Failure("none of the " + Points(ofClasses) + (filter.byClass ? " of " + ClassList(asked) : "") + " in " +
                      path + " is the last return of its pulse (its return number is never its number of returns)");
      }
      list.report.push_back("last returns only: " + std::to_string(all.notLast) + " skipped");
    }
    list.skippedByFilter = static_cast<int64_t>(h.count - kept);
  } else {
    for (size_t b = 0; b <= static_cast<size_t>(blocks); ++b)
      firstKept[b] = std::min(h.count, static_cast<uint64_t>(b) * blockRecords);
  }
  CheckPointCount(static_cast<size_t>(kept), path);

  // Read in pieces, the points of a run of blocks at a time go to `use`;
  // read whole, all of them into the list.
  std::vector<PointRecord> piece;
  PointRecord* out = nullptr;
  uint64_t pieceStart = 0;  // the index among the kept points of out[0]
  if (!use) {
    ReserveWithHugePages(list.points, static_cast<size_t>(kept));
    list.points.resize(static_cast<size_t>(kept));
    out = list.points.data();
  }
  // Each kept point's record number and class, written in place as the
  // points are.
  uint64_t* recordOf = nullptr;
  uint8_t* classOf = nullptr;
  if (options.keepIdentities) {
    list.identities = std::make_shared<PointIdentities>();
    list.identities->placeName = "record";
    list.identities->place.resize(static_cast<size_t>(kept));
    list.identities->classes.resize(static_cast<size_t>(kept));
    recordOf = list.identities->place.data();
    classOf = list.identities->classes.data();
  }
  std::atomic<bool> changed{false};
  auto decode = [&](int, uint64_t block, const unsigned char* bytes, size_t records) {
                 const uint64_t begin = firstKept[static_cast<size_t>(block)];
                 const uint64_t end = firstKept[static_cast<size_t>(block) + 1];
                 uint64_t at = begin;
                 for (size_t i = 0; i < records; ++i) {
                   const unsigned char* p = bytes + i * h.recordLength;
                   if (filter.byClass && !filter.keepClass[static_cast<size_t>(filter.Class(p))]) continue;
                   if (filter.lastOnly && !filter.LastReturn(p)) continue;
                   // The counting pass saw other bytes: never write past the block's share.
                   if (at == end) {
                     changed = true;
                     return;
                   }
                   PointRecord& r = out[at - pieceStart];
                   r.Id = static_cast<int32_t>(at + 1);
                   r.X = axes[0].Value(I32(p));
                   r.Y = axes[1].Value(I32(p + 4));
                   r.Z = axes[2].Value(I32(p + 8));
                   if (recordOf) {
                     recordOf[at] = block * blockRecords + i + 1;
                     classOf[at] = static_cast<uint8_t>(filter.Class(p));
                   }
                   ++at;
                 }
                 if (at != end) changed = true;
               };
  auto failIfChanged = [&] {
    if (changed) throw Failure("cannot read " + path + ": its points changed while they were read");
  };
  if (!use) {
    ForEachBlock(file, h, blockRecords, threads, progress, done, decode);
    failIfChanged();
    progress.Finish();
    return list;
  }
  const uint64_t blocksAPiece = std::max<uint64_t>(1, pieceRecords / blockRecords);
  for (uint64_t from = 0; from < blocks; from += blocksAPiece) {
    const uint64_t to = std::min(blocks, from + blocksAPiece);
    pieceStart = firstKept[static_cast<size_t>(from)];
    piece.resize(static_cast<size_t>(firstKept[static_cast<size_t>(to)] - pieceStart));
    out = piece.data();
    ForEachBlock(file, h, blockRecords, threads, progress, done, decode, from, to);
    failIfChanged();
    if (!piece.empty()) (*use)(std::span<PointRecord>(piece), pieceStart);
  }
  return list;
}

}  // namespace dtm
