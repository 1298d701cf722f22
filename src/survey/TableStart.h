#pragma once
// How a point table begins: the lines before its first row passed over
// (blank lines, a byte-order mark, a "sep=" line), its delimiter found, and
// its first row read and told to be a header or not. Part of the point
// table reader (survey/PointTable.h).
#include <string>

#include "survey/PointTable.h"
#include "survey/TableRows.h"

namespace dtm::table {

// The start of a table: its delimiter and its first row, and whether that
// row is its header.
struct TableStart {
  char delimiter = 0;
  Row first;
  bool header = false;
};

// Reads up to the first line that holds anything and sets `reader` to the
// table's delimiter.
TableStart ReadStart(RowReader& reader, const std::string& name, const PointTableOptions& options);

}  // namespace dtm::table
