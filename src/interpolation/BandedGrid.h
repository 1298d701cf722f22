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
#include <cstdint>
#include <span>

#include "database/PointDatabase.h"
#include "database/RecordFile.h"
#include "interpolation/GridSink.h"
#include "interpolation/RunGrid.h"

namespace dtm {

struct BandedGridRequest {
  const RecordFile& file;  // the database: header, then the body in cell order
  DatabaseHeader header;
  GridShape grid;
  double exponent = 2;
  int threads = 0;     // 0: all cores
  int32_t block = 4;   // the search block's cells on a side (NeighbourGathering.h)
  // The memory the run may take (database/OutOfCore.h: BandRecords); 0:
  // the whole grid in one band. A band is at least one node row, whatever
  // that holds.
  uint64_t memoryBudget = 0;
  // Node rows a band, instead of the budget's choice (tests); 0: none.
  int32_t rowsPerBand = 0;
};

// What the bands were, for a summary and for tests.
struct BandedRun {
  int64_t bands = 0;
  uint64_t largestBand = 0;   // records read for one band
  uint64_t recordsRead = 0;   // over all bands (the overlaps more than once)
};

// Computes every node of the grid band by band and delivers them to
// `sinks` in node order, then commits every sink (GridSink.h). Throws
// Failure for a request that does not fit its grid or a body that is not
// in cell order (the records a band reads are checked), NodeFailure for a
// node without a value, Cancelled when `progress` stops it, or whatever a
// sink throws; every sink is then abandoned.
GridFigures RunBandedGrid(const BandedGridRequest& request, std::span<GridSink* const> sinks,
                          const GridProgress& progress = {}, BandedRun* run = nullptr);

}  // namespace dtm
