#pragma once
// Cutting a grid run into bands of rows for the jobs of a cluster (dtmgrid
// plan): the work of each row, and the bands that share it out evenly.
#include <cstdint>
#include <span>
#include <vector>

namespace dtm {

class CellIndex;

// The work of each node row of a grid run, rows 1 to Nr at [0, Nr): one
// unit a node, plus one for every point its nodes gather. A point of cell
// row R is gathered by the `block` node rows and (away from the edges) the
// `block` node columns around its cell, so a node row's points are those
// of the cell rows row - block/2 .. row + block/2 - 1, `block` times. The
// counts come from the cell index, the runs the gathering reads.
std::vector<int64_t> RowWork(const CellIndex& index, int32_t nr, int32_t nc, int32_t block);
// The same from the points of each cell row 1 .. Nr - 1 (CellRowPoints).
std::vector<int64_t> RowWork(std::span<const int64_t> cellRowPoints, int32_t nr, int32_t nc, int32_t block);

struct RowBand {
  int32_t first = 0, last = 0;
  bool operator==(const RowBand&) const = default;
};

// min(jobs, rows) bands of consecutive rows that cover every row once, in
// order, each at least one row, with the largest band's work as small as
// it can be: the cluster run waits for its slowest job.
std::vector<RowBand> PlanBands(std::span<const int64_t> rowWork, int64_t jobs);

}  // namespace dtm
