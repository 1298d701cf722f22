#pragma once
// The table of a cross-validation as validate prints it, and its report
// for scripts (CSV or JSON), one row a cell size, search block and exponent.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "grid/CrossValidation.h"

namespace dtm {

// One row of the report: a cell size, a search block and an exponent.
struct ValidationRow {
  std::string cell;  // the spacing of the grid
  double spacing = 0;
  int32_t block = 4;
  size_t pass = 0;          // the cell size's place in the list
  int64_t emptyNodes = 0;   // nodes whose block holds no point
  int64_t nodes = 0;
  ValidationFigures figures;
  // "idw", or a method on one surface (tin, natural, nearest), whose rows
  // have no block nor exponent: "-" in the table, empty or null in the
  // reports.
  std::string method = "idw";
};


// The table, a line for each grid passed over and why (`passedOver[r]`
// the reason for row r, `names[r]` its grid), and the recommendation.
void PrintValidationTable(std::ostream& out, const std::vector<ValidationRow>& rows, size_t recommended,
                          const std::vector<std::string>& passedOver, const std::vector<std::string>& names);

// The report's text: JSON with `input` named, or CSV.
std::string ValidationReport(bool json, const std::vector<ValidationRow>& rows, size_t recommended,
                             const std::vector<std::string>& passedOver, const std::string& input);

}  // namespace dtm
