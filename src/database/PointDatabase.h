#pragma once
// An open point database: the file, its header figures, its body held in
// memory and the index from cell number to the records of that cell.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "database/PointRecord.h"
#include "database/RecordBlock.h"
#include "database/RecordFile.h"

namespace dtm {

struct DatabaseHeader {
  int32_t PointCount = 0;
  double Xmin = 0, Ymin = 0, Zmin = 0;
  double Xmax = 0, Ymax = 0, Zmax = 0;
  int32_t Nr = 0, Nc = 0;
  int32_t CellSize = 0;  // whole part of the cell size, for display only
  static DatabaseHeader FromRecords(const PointRecord& first, const PointRecord& second);
  PointRecord Record1() const;
  PointRecord Record2() const;
};

// The records of one cell as neighbour gathering sees them: the first
// unbroken run of records that carry the cell's number, in record order.
struct CellRun {
  int32_t cell;
  int32_t first;  // index into Body(), from 0
  int32_t count;
};

// Index from cell number to the first run of records with that number. It
// holds one entry per run, so its size follows the points, not the cells.
class CellIndex {
 public:
  CellIndex() = default;
  // Built on all cores: the runs are counted first, so the index is made
  // once at its size and filled in place, part by part.
  explicit CellIndex(std::span<const PointRecord> body);
  // The run of `cell`, or count 0 when no record carries it.
  CellRun Find(int32_t cell) const;
  // The runs of the cells first .. first + span - 1, in cell order, cells
  // without records left out.
  std::span<const CellRun> Range(int32_t first, int32_t last) const;
  size_t RunCount() const { return count_; }
  // Every run, in cell order: for a caller that walks from cell to cell
  // and finds the next runs near the last ones instead of by Range().
  std::span<const CellRun> Runs() const { return {runs_.get(), count_}; }

 private:

  // Sorted by cell, one per cell. Written whole before it is read, so it
  // is never filled with zeros first.
  std::unique_ptr<CellRun[]> runs_;
  size_t count_ = 0;
};

class PointDatabase {
 public:
  PointDatabase(RecordFile file, DatabaseHeader header, std::vector<PointRecord> body);
  PointDatabase(RecordFile file, DatabaseHeader header, RecordBlock body);

  const DatabaseHeader& Header() const { return header_; }
  std::span<const PointRecord> Body() const { return body_.Span(); }
  const CellIndex& Index() const { return index_; }
  const std::string& Path() const { return file_.Path(); }
  RecordFile& File() { return file_; }

 private:
  RecordFile file_;
  DatabaseHeader header_;
  RecordBlock body_;
  CellIndex index_;
};

}  // namespace dtm
