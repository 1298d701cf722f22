#pragma once
// A large point table read on all cores: once its first rows have told the
// delimiter, the decimal mark and the columns, every row reads on its own,
// so slices of the text that start at line starts are read side by side,
// window by window, straight into their place among the points; the table
// is never held whole and no slice is copied after the reading. The points
// are those of reading the table from its start (ReadPointTableFile); a
// table the slices cannot promise that for is read from its start instead:
// quoted fields (a quote may hold a line end), code filters and skipped
// rows (their reports count in file order), a first row whose numbers have
// no decimal mark yet, a table without a point number column or point
// names that are not numbers (their running numbers go across the whole
// table), and any row that fails (the reading from the start names the
// right line).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "dtmgrid/Progress.h"
#include "survey/PointSource.h"
#include "survey/PointTable.h"
#include "survey/TextSlices.h"

namespace dtm {

class ProgressGate;

// `threads` 0 means all cores.
PointList ReadPointTableOnAllCores(const std::string& path, const PointTableOptions& options, dtmgrid::Progress& progress,
                                   int threads = 0);

// The same with the sizes chosen: tables from `slicedFrom` bytes on are
// read in slices, on `threads` threads (0: all cores; slices need more than
// one unless the threads are given), `window` bytes at a time.
struct TableSlicing {
  uint64_t slicedFrom = uint64_t{4} << 20;
  int threads = 0;
  // A window's rows are read into a list of their own before they go to
  // their place; small windows keep those lists, which the allocator holds
  // on to for each thread, from adding to the peak.
  size_t window = size_t{1} << 18;
};
PointList ReadPointTableInSlices(const std::string& path, const PointTableOptions& options, dtmgrid::Progress& progress,
                                 const TableSlicing& how);

// The slices alone: the table at `path`, whose bytes are `bytes`, read on
// `threads` threads `window` bytes at a time, or nullopt when the slices
// cannot promise the points of the reading from the start. `progress`
// hears of the bytes read and may stop the reading (Cancelled).
std::optional<PointList> ReadPointTableSlices(const SurveyBytes& bytes, const std::string& path,
                                              const PointTableOptions& options, int threads, size_t window,
                                              ProgressGate& progress);

}  // namespace dtm
