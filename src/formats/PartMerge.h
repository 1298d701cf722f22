#pragma once
// Putting the parts of a banded run together (dtmgrid merge): the checks
// that they make one grid of one run, the proof that they were computed
// from the database as it is now, and the streaming of their nodes into
// the sinks of a whole run. The part files themselves: GridPart.h.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "formats/GridPart.h"
#include "grid/GridSink.h"
#include "grid/GridRun.h"
#include "base/Failure.h"

namespace dtm {

// Parts that fit together: the paths in row order and the figures they
// share (firstRow 1, lastRow Nr).
struct PartSet {
  std::vector<std::string> paths;  // in row order
  std::vector<PartHeader> headers;  // of each, in row order
  PartHeader whole;
};

// Reads the headers of `paths` (given in any order), checks that they come
// from one database, grid, exponent, search block and coordinate system and
// that they cover every row of the grid exactly once, and, with
// `readThrough`, reads every part through to its checksum, so nothing is
// written from a set that would fail half-way. Throws Failure naming the part (and
// the rows) at fault: an overlap, a gap, a foreign part, a cut-off or
// damaged one. `progress` hears the nodes read so far; false stops with
// Cancelled. Without `readThrough` the parts are read once, by WriteParts,
// which makes the same checks before any output is put in place: enough
// for outputs that replace their files only when complete, not for a pipe.
using PartProgress = std::function<bool(uint64_t done, uint64_t total)>;
PartSet CheckParts(const std::vector<std::string>& paths, const PartProgress& progress = {}, bool readThrough = true);

// What WriteParts throws when a part itself is at fault (cut short,
// damaged, changed, or read from another database than the others), as
// against an output that failed.
class PartRefused : public Failure {
 public:
  using Failure::Failure;
};

// Streams the parts of `set`, one at a time in row order, into `sinks` as a
// grid run of the whole grid delivers its nodes (GridSink.h): Begin() with
// node 1 to NodeCount, Values() with the whole grid's node numbers,
// Prepare() for all, then Commit() for each in order. A part that changed
// since CheckParts, or a failing sink, abandons every sink not yet
// committed. Every part's checksum is checked before any sink is
// committed. Gives back the figures a grid run gives.
GridFigures WriteParts(const PartSet& set, std::span<GridSink* const> sinks, const PartProgress& progress = {});

// The database of `set`: `given` when not empty, else the path the parts
// name, which must be one. Throws Failure when they name several.
std::string DatabaseOfParts(const PartSet& set, const std::string& given = {});

// Proves that every part of `set` was computed from the database at
// `databasePath` as it is now (the format above): reads the records of
// every band once, hashed on `threads` threads (0: every core); `progress`
// hears the records hashed. Throws Failure naming each part whose records
// differ, with the cell rows it read, and saying that the database changed
// after that band ran; or naming the database when its size or header
// records are not those the parts were computed from.
void CheckPartsAgainstDatabase(const PartSet& set, const std::string& databasePath, int threads = 0,
                               const PartProgress& progress = {});

}  // namespace dtm
