/*
 * Turns cross-validation rows into an aligned text table for a reader, or into a CSV or JSON text
 * for scripts. Both paths walk the rows by index and look up the reason for passing a row over at
 * the same index, so the two vectors must run in parallel. The table rounds its figures and shows
 * a dash where there is none, while the report keeps exact figures and uses null or an empty
 * field. The small formatters at the top make that difference, and no state is kept between calls.
 */
#include "cli/ValidationTable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "cli/ResidualsFile.h"
#include "grid/ExponentList.h"
#include "grid/NeighbourGathering.h"
#include "grid/Recommendation.h"
#include "base/Numbers.h"

namespace dtm {

namespace {

// NaN and infinity become a dash, so a figure that could not be computed still fills its column.
std::string Fixed(double value, int decimals) {
  if (!std::isfinite(value)) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Quotes the text as a JSON string. The loop reads unsigned bytes, so the bytes of a UTF-8
// character are 0x80 or more, miss the control test and pass through unchanged.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04x", c);
          out += u;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// A zero whole gives 0 instead of a division by zero, so 3 of 4 is 0.75 and 0 of 0 is 0. The
// report's shares are fractions, where the table shows percentages.
double Share(int64_t part, int64_t whole) {
  return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// JSON has no notation for NaN or infinity, so such a value is written as null; the CSV twin below
// leaves the field empty.
std::string JsonNumber(double value) { return std::isfinite(value) ? ExactText(value) : "null"; }
std::string CsvNumber(double value) { return std::isfinite(value) ? ExactText(value) : ""; }

}  // namespace

void PrintValidationTable(std::ostream& out, const std::vector<ValidationRow>& rows, size_t recommended,
                          const std::vector<std::string>& passedOver, const std::vector<std::string>& names) {
  const std::vector<std::string> head = {"cell", "block", "exponent", "estimated", "not estimated", "estimated %",
                                         "empty nodes %", "mean error", "mean abs error", "RMSE", "largest error",
                                         "at point", "R2"};
  // All cells are formatted before anything is printed, because the column widths depend on the
  // longest text in each column. The order and number of entries must match head.
  std::vector<std::vector<std::string>> cells;
  for (const ValidationRow& row : rows) {
    const ValidationFigures& f = row.figures;
    // With no point estimated there is no largest error, so its point number would mean nothing
    // and is shown as a dash.
    const bool any = f.estimated > 0;
    const bool idw = row.method == "idw";
    cells.push_back({row.cell, idw ? std::to_string(row.block) : "-", idw ? ExponentText(f.exponent) : "-",
                     std::to_string(f.estimated),
                     std::to_string(f.notEstimated), PercentText(f.estimated, f.estimated + f.notEstimated),
                     PercentText(row.emptyNodes, row.nodes), Fixed(f.meanError, 4), Fixed(f.meanAbsoluteError, 4),
                     Fixed(f.rmse, 4), Fixed(f.largestError, 4), any ? std::to_string(f.largestPoint) : "-",
                     Fixed(f.rSquared, 4)});
  }
  std::vector<size_t> width(head.size());
  for (size_t c = 0; c < head.size(); ++c) {
    width[c] = head[c].size();
    for (const auto& line : cells) width[c] = std::max(width[c], line[c].size());
  }
  // Right-aligns each cell, two spaces between columns. The widths were measured over the heading
  // and all cells, so the unsigned subtraction cannot wrap. The mark follows the last column and
  // takes no part in the widths.
  auto print = [&](const std::vector<std::string>& line, const std::string& mark) {
    std::string text;
    for (size_t c = 0; c < line.size(); ++c) {
      if (c > 0) text += "  ";
      text += std::string(width[c] - line[c].size(), ' ') + line[c];
    }
    out << text << mark << '\n';
  };
  // The first row alone decides whether this line appears and which method it names, so the rows
  // are taken to share one method.
  if (!rows.empty() && rows.front().method != "idw")
    out << "method " << rows.front().method << ": each point estimated from the triangulation of the others\n";
  print(head, "");
  for (size_t r = 0; r < cells.size(); ++r) print(cells[r], r == recommended ? "  *" : "");
  // Why a grid was passed over, once for the exponents it was tried with.
  bool anyPassed = false;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (passedOver[r].empty()) continue;
    anyPassed = true;
    // A row is skipped when the row before it has the same pass and block, that is, differs only
    // in exponent. This works on neighbours, so the rows of one grid must stand together: three
    // exponents on one passed-over grid give one line.
    if (r > 0 && rows[r - 1].pass == rows[r].pass && rows[r - 1].block == rows[r].block) continue;
    out << "passed over: " << names[r] << ": " << passedOver[r] << '\n';
  }
  // Indexes without a test, so rows must not be empty and recommended must be below its size.
  const ValidationFigures& f = rows[recommended].figures;
  out << "recommended: "
      << (rows[recommended].method == "idw" ? "exponent " + ExponentText(f.exponent)
                                            : "method " + rows[recommended].method)
      << ", cell " << rows[recommended].cell
      << (rows[recommended].block != kStandardBlock ? ", block " + std::to_string(rows[recommended].block) : "")
      << " (lowest RMSE " << Fixed(f.rmse, 4)
      << (anyPassed ? " of the rows that estimate nearly all points and leave the fewest empty nodes" : "")
      << ")\n";
}

std::string ValidationReport(bool json, const std::vector<ValidationRow>& rows, size_t recommended,
                             const std::vector<std::string>& passedOver, const std::string& input) {
  if (json) {
    std::string text = "{\n  \"input\": " + JsonString(input) + ",\n  \"rows\": [\n";
    for (size_t r = 0; r < rows.size(); ++r) {
      const ValidationFigures& f = rows[r].figures;
      const bool idw = rows[r].method == "idw";
      text += "    {\"cell\": " + JsonNumber(rows[r].spacing) +
              ", \"block\": " + (idw ? std::to_string(rows[r].block) : std::string("null")) +
              ", \"exponent\": " + (idw ? ExactText(f.exponent) : std::string("null")) +
              (idw ? std::string() : ", \"method\": " + JsonString(rows[r].method)) +
              ", \"estimated\": " + std::to_string(f.estimated) +
              ", \"not_estimated\": " + std::to_string(f.notEstimated) +
              ", \"mean_error\": " + JsonNumber(f.meanError) +
              ", \"mean_absolute_error\": " + JsonNumber(f.meanAbsoluteError) +
              ", \"rmse\": " + JsonNumber(f.rmse) + ", \"largest_error\": " + JsonNumber(f.largestError) +
              ", \"largest_error_point\": " + (f.estimated > 0 ? std::to_string(f.largestPoint) : "null") +
              ", \"r_squared\": " + JsonNumber(f.rSquared) +
              ", \"recommended\": " + (r == recommended ? "true" : "false") +
              ", \"estimated_share\": " + JsonNumber(Share(f.estimated, f.estimated + f.notEstimated)) +
              ", \"nodes\": " + std::to_string(rows[r].nodes) +
              ", \"empty_nodes\": " + std::to_string(rows[r].emptyNodes) +
              ", \"empty_share\": " + JsonNumber(Share(rows[r].emptyNodes, rows[r].nodes)) +
              ", \"passed_over\": " + (passedOver[r].empty() ? std::string("null") : JsonString(passedOver[r])) +
              "}" +
              (r + 1 < rows.size() ? "," : "") + "\n";
    }
    return text + "  ]\n}\n";
  }
  // These 17 names must keep the order in which the loop below appends its fields. There is no
  // method column: a row that is not idw shows only as an empty block and exponent.
  std::string text =
      "cell,block,exponent,estimated,not_estimated,mean_error,mean_absolute_error,rmse,largest_error,"
      "largest_error_point,r_squared,recommended,estimated_share,nodes,empty_nodes,empty_share,passed_over\n";
  for (size_t r = 0; r < rows.size(); ++r) {
    const ValidationFigures& f = rows[r].figures;
    const bool idw = rows[r].method == "idw";
    text += CsvNumber(rows[r].spacing) + "," + (idw ? std::to_string(rows[r].block) : std::string()) + "," +
            (idw ? ExactText(f.exponent) : std::string()) + "," +
            std::to_string(f.estimated) +
            "," + std::to_string(f.notEstimated) + "," + CsvNumber(f.meanError) + "," +
            CsvNumber(f.meanAbsoluteError) + "," + CsvNumber(f.rmse) + "," + CsvNumber(f.largestError) + "," +
            (f.estimated > 0 ? std::to_string(f.largestPoint) : "") + "," + CsvNumber(f.rSquared) + "," +
            (r == recommended ? "1" : "0") + "," +
            CsvNumber(Share(f.estimated, f.estimated + f.notEstimated)) + "," + std::to_string(rows[r].nodes) +
            "," + std::to_string(rows[r].emptyNodes) + "," + CsvNumber(Share(rows[r].emptyNodes, rows[r].nodes)) +
            "," + CsvField(passedOver[r]) + "\n";
  }
  return text;
}

}  // namespace dtm
