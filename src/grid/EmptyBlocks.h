#pragma once
// Which nodes of an open database's grid have no point in their block of
// cells (4 x 4 unless a run chose another): the nodes a grid run gives Zmin, and a raster made from a DTM
// text marks as nodata. Found from the cell index alone, without gathering
// or ranking a point.
#include <cstdint>
#include <span>

#include "grid/NeighbourGathering.h"

namespace dtm {

class PointDatabase;

// True when no cell of the block of node (row, column) holds a record: the
// same nodes whose neighbour list a gathering leaves empty.
bool BlockIsEmpty(const PointDatabase& db, int32_t row, int32_t column, int32_t nr, int32_t nc,
                  int32_t block = kStandardBlock);

// The flags of the nodes of `row` (north row 1), west to east: non-zero
// where the block is empty. `flags` holds nc entries.
void EmptyBlocksOfRow(const PointDatabase& db, int32_t row, int32_t nr, int32_t nc, std::span<uint8_t> flags,
                      int32_t block = kStandardBlock);

// How many of the nr x nc nodes have an empty block: the count a grid run
// of the database would give, found from the runs of occupied cells alone.
// Each occupied cell fills the blocks of the `block` x `block` nodes around
// it, so a row of nodes is the union of the column spans of the cell rows
// its blocks reach; the work follows the occupied cells (and is never more
// than a pass over the nodes), the memory a few rows of spans.
int64_t CountEmptyNodes(const PointDatabase& db, int32_t nr, int32_t nc, int32_t block = kStandardBlock);

}  // namespace dtm
