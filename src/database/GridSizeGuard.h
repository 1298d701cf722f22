#pragma once
// A guard against grids that cannot be meant: two points and a cell size of
// 1 m make two thousand million nodes and gigabytes of DTM text, which a
// script would write without asking. The command line refuses such a grid
// before anything is written, and names the option that allows it.
#include <cstdint>
#include <string>

namespace dtm {

// The usual limits: a grid larger than this many nodes in all, or with
// more than kMaxNodesPerPoint nodes a point, is refused unless allowed.
// Grids of up to kNodesAlwaysAllowed nodes are written in well under a
// second, so they pass whatever the number of points.
inline constexpr int64_t kMaxNodes = 1'000'000'000;
inline constexpr int64_t kMaxNodesPerPoint = 10'000;
inline constexpr int64_t kNodesAlwaysAllowed = 1'000'000;

// How a command limits its grid: kNoNodeLimit (the desktop program, where
// the user sees the grid size and can stop the run), kUsualNodeLimit, or a
// number of nodes the user allowed (--max-nodes N).
inline constexpr int64_t kNoNodeLimit = -1;
inline constexpr int64_t kUsualNodeLimit = 0;
// The largest N that --max-nodes N takes.
inline constexpr int64_t kLargestNodeLimit = 2147483647;

// Throws Failure when a grid of nr x nc nodes for `points` points goes
// beyond `limit`; the message gives the grid size and --max-nodes.
void CheckGridSize(int32_t nr, int32_t nc, int64_t points, int64_t limit);

// The same guard for a grid that is read rather than made (a DTM text or
// a raster given to export, contours or render): more than `limit` nodes,
// or with kUsualNodeLimit more than kMaxNodes, is refused before anything
// is allocated for it. `what` names the input ("the DTM file x.txt").
void CheckInputGridSize(const std::string& what, int64_t rows, int64_t columns, int64_t limit);

}  // namespace dtm
