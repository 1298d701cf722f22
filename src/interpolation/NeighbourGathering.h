#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace dtm {

struct ProgramState;
struct Neighbour;
class PointDatabase;

// The 16 cells of the 4 x 4 block around node (row, column): row offsets
// -2..+1 outer, column offsets -2..+1 inner; 0 where the cell is outside
// the grid.
std::array<int32_t, 16> CandidateCells(int32_t row, int32_t column, int32_t nr, int32_t nc);

// Gathers the points of the candidate cells of node (row, column) into
// `list`, candidate position first, record order within a cell: the same
// list as scanning the whole body for each candidate, through the index.
void GatherNeighbours(const PointDatabase& db, int32_t row, int32_t column, int32_t nr,
                      int32_t nc, std::vector<Neighbour>& list);

// The same on ProgramState: reads Row, Column, Nr, Nc and the open database;
// sets CandidateCells, NeighbourList and NeighbourCount.
void GatherNeighbours(ProgramState& state);

}  // namespace dtm
