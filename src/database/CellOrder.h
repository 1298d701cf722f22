#pragma once
// Assigning points to grid cells and ordering a database body by cell.
#include <cstdint>
#include <span>
#include <vector>

#include "database/PointRecord.h"
#include "database/RecordBlock.h"

namespace dtm {

// The figures of a grid that cell assignment needs.
struct CellGrid {
  double Xmin = 0, Ymax = 0, Dx = 0, Dy = 0;
  int32_t Nr = 0, Nc = 0;
  int32_t CellCount = 0;
};

// The cell number of a point: the column is the quotient (X - Xmin) / Dx
// rounded up, the row (Ymax - Y) / Dy rounded up, each kept within the grid;
// points on a line between cells go to the western or northern one.
int32_t CellOfPoint(const CellGrid& grid, double x, double y);

// Gives every record its cell, and sorts the records stably by cell with
// Placed = 1: the same body as copying the points cell by cell from 1 to
// CellCount, at the cost of one sort. Memory stays proportional to the
// number of points, never to the number of cells.
void OrderByCell(const CellGrid& grid, std::vector<PointRecord>& body);

// Only the second half: the sort of records whose cells are filled in. The
// block may come back holding other memory (the sort's second buffer).
void SortByCell(RecordBlock& body);
void SortByCell(std::vector<PointRecord>& body);

// Only the first half: cells filled in, Placed left as it is (the copy that
// the scratch file holds).
void AssignCells(const CellGrid& grid, std::span<PointRecord> body);

}  // namespace dtm
