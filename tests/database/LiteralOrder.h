#pragma once
// A deliberately literal ordering and build, the reference that the fast
// ones are checked against. Every record goes through a RecordFile one at a
// time: the first pass gives each record its cell and copies it to the
// scratch file, the second reads the whole scratch copy once for every cell
// from 1 to CellCount and writes the records of that cell behind each other.
// Slow on purpose (CellCount x PointCount reads); small surveys only.
#include <cstdint>
#include <string>
#include <vector>

#include "database/RecordFile.h"

#include "support/SurveyText.h"

namespace dtm::testing {

struct LiteralGrid {
  double Xmin = 0, Xmax = 0, Ymin = 0, Ymax = 0, Zmin = 0, Zmax = 0;
  double Dx = 0, Dy = 0;
  int32_t Nr = 0, Nc = 0, CellCount = 0, PointCount = 0;
};

using LiteralPoint = SurveyPoint;

// The cell of a point: column and row are the quotients rounded up (floor,
// plus 1 when strictly above it), then kept within the grid.
int32_t LiteralCell(const LiteralGrid& grid, double x, double y);

// Orders records 3 .. PointCount + 2 of `database` by cell, through
// `scratch`. Throws when the second pass does not place every record once.
void LiteralOrderByCell(const LiteralGrid& grid, RecordFile& database, RecordFile& scratch);

// Builds the database for `points` (the terminator not included) with the
// given cell size at `dbPath`, step by step: points in input order from
// record 3 while the extent is measured, snapping k = 1, 2, ... until the
// edge is reached, both header records, then the literal ordering through a
// scratch file at `scratchPath`, which is deleted afterwards. The file is
// opened without truncating it, so an older, longer file keeps its tail.
LiteralGrid LiteralBuild(const std::vector<LiteralPoint>& points, double cellSize, const std::string& dbPath,
                         const std::string& scratchPath);

}  // namespace dtm::testing
