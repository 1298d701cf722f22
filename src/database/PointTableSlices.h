#pragma once
// A large point table read on all cores: once its first rows have told the
// delimiter, the decimal mark and the columns, every row reads on its own,
// so slices of the text that start at line starts are read side by side
// and joined in order. The points are those of reading the table from its
// start (ReadPointTableFile); a table the slices cannot promise that for
// is read from its start instead: quoted fields (a quote may hold a line
// end), code filters and skipped rows (their reports count in file order),
// a first row whose numbers have no decimal mark yet, a table without a
// point number column or point names that are not numbers (their running
// numbers go across the whole table), and any row that fails (the reading from the start names
// the right line).
#include <string>

#include "database/PointSource.h"
#include "database/PointTable.h"

namespace dtm {

class Platform;

// `threads` 0 means all cores.
PointList ReadPointTableOnAllCores(const std::string& path, const PointTableOptions& options, Platform& platform,
                                   int threads = 0);

}  // namespace dtm
