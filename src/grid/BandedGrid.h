#pragma once
// A grid run over a database that is not held in memory. Its body is in
// cell order and cells are numbered row by row, so the records of a band
// of cell rows are one stretch of the file: for each band of node rows
// A..B, only the records of the cell rows A - h .. B + h - 1 that their
// search blocks reach (h = half the block) are read, a database of just
// those records is made, and the band is computed as RunGrid computes
// those rows of the whole grid. The sinks see one run: Begin() once for
// the whole grid, the values of every band in node order, and Prepare()
// and Commit() after the last band, so the outputs are the single run's,
// byte for byte, whatever the bands.
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "database/PointDatabase.h"
#include "database/RecordDigest.h"
#include "database/RecordFile.h"
#include "grid/GridSink.h"
#include "grid/GridRun.h"
#include "methods/Method.h"

namespace dtm {

struct BandedGridRequest {
  const RecordFile& file;  // the database: header, then the body in cell order
  DatabaseHeader header;
  GridShape grid;
  Method method{};       // how the nodes are estimated, from which block of cells (Method.h)
  int threads = 0;     // 0: all cores
  // The memory the run may take (database/OutOfCore.h: BandRecords); 0:
  // the whole grid in one band. A band is at least one node row, whatever
  // that holds.
  uint64_t memoryBudget = 0;
  // Node rows a band, instead of the budget's choice (tests); 0: none.
  int32_t rowsPerBand = 0;
  // Only the node rows firstRow..lastRow (1 = north row), reading only the
  // records their blocks reach; 0, 0: every row.
  int32_t firstRow = 0, lastRow = 0;
  // Check each record read as the opening of a database checks its body
  // (finite figures, the cell of its own easting and northing), for a run
  // whose database was not opened whole before.
  bool checkRecords = false;
};

// What the bands were, for a summary and for tests.
struct BandedRun {
  int64_t bands = 0;
  uint64_t largestBand = 0;   // records read for one band
  uint64_t recordsRead = 0;   // over all bands (the overlaps more than once)
  // The cell rows read (0, 0 when none) and the elevations of their
  // records (infinite when there were none).
  int32_t firstCellRow = 0, lastCellRow = 0;
  double lowest = INFINITY, highest = -INFINITY;
  // The records of those cell rows: every record the run read.
  RecordRange records;
};

// The records a run of the node rows firstRow..lastRow reads (those of the
// cell rows firstRow - h .. lastRow + h - 1, h half the block), found as
// RunBandedGrid finds them, by bisection over the file: the same file gives
// the same range. Right only for a body in cell order, which the run
// checks of what it reads.
RecordRange BandRecordRange(const RecordFile& file, const DatabaseHeader& header, int32_t firstRow, int32_t lastRow,
                            int32_t block);

// The points of each cell row 1 .. Nr - 1 of a database in cell order (at
// [0, Nr - 1)), found by bisection over its file: a few reads a row, not
// the whole body. Right only for a body in cell order, which is not
// checked here (a grid run in bands checks what it reads).
std::vector<int64_t> CellRowPoints(const RecordFile& file, const DatabaseHeader& header);

// Computes every node of the grid (or of the rows asked for) band by band
// and delivers them to `sinks` in node order, then commits every sink
// (GridSink.h); `run`, when given, is filled before the sinks are
// committed, so a sink may read it in its Prepare(). Throws
// Failure for a request that does not fit its grid or a body that is not
// in cell order (the records a band reads are checked), NodeFailure for a
// node without a value, Cancelled when `progress` stops it, or whatever a
// sink throws; every sink is then abandoned.
GridFigures RunBandedGrid(const BandedGridRequest& request, std::span<GridSink* const> sinks,
                          const GridProgress& progress = {}, BandedRun* run = nullptr);

}  // namespace dtm
