#pragma once
// Which nodes of an open database's grid have no point in their block of
// cells (4 x 4 unless a run chose another): the nodes a grid run gives Zmin, and a raster made from a DTM
// text marks as nodata. Found from the cell index alone, without gathering
// or ranking a point.
#include <cstdint>
#include <span>

#include "interpolation/NeighbourGathering.h"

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

}  // namespace dtm
