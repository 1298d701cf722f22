/*
 * Builds the text of a volume report in memory, as CSV or JSON, from one finished VolumeResult.
 * The file name's extension picks the kind, and Csv and Json then walk the same result, each
 * writing the volume part only if it was measured and the control part only if points were checked
 * against the surface. Floating-point numbers pass through Exact, and names and reasons through
 * the quoting of their format.
 */
#include "library/gis/VolumeReport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "base/Failure.h"

namespace dtm::library {

namespace {

using dtmgrid::gis::ControlResidual;
using dtmgrid::gis::VolumeFigures;
using dtmgrid::gis::VolumeResult;

// The shortest text that reads back as the same double.
std::string Exact(double value) {
  // The longest such text has 24 characters, as in -1.7976931348623157e+308, so 32 are enough.
  // to_chars writes no terminating zero, hence the string is built up to the returned end.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// Only text with a comma, a quote or a line break is quoted, and quotes inside are doubled: a"b
// becomes "a""b".
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned, so that the bytes of UTF-8 letters, 0x80 and up, pass unchanged; as negative
  // values they would fall into the control-character branch.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The order of the fields must match the header line in Csv. The name comes separately so that the
// total row can carry its own label.
std::string CsvRow(const VolumeFigures& f, const std::string& name) {
  return CsvField(name) + "," + Exact(f.cut) + "," + Exact(f.fill) + "," + Exact(f.net) + "," + Exact(f.cutArea) +
         "," + Exact(f.fillArea) + "," + Exact(f.area) + "," + Exact(f.uncoveredArea) + "," +
         std::to_string(f.nodes) + "," + std::to_string(f.uncoveredNodes) + "," + Exact(f.polygonArea) + "\n";
}

// Writes members only, without braces or a trailing comma, so the caller can put a name in front
// of them.
std::string JsonFigures(const VolumeFigures& f, const std::string& indent) {
  return indent + "\"cut\": " + Exact(f.cut) + ", \"fill\": " + Exact(f.fill) + ", \"net\": " + Exact(f.net) +
         ",\n" + indent + "\"cut_area\": " + Exact(f.cutArea) + ", \"fill_area\": " + Exact(f.fillArea) +
         ", \"area\": " + Exact(f.area) + ", \"uncovered_area\": " + Exact(f.uncoveredArea) + ",\n" + indent +
         "\"nodes\": " + std::to_string(f.nodes) + ", \"uncovered_nodes\": " + std::to_string(f.uncoveredNodes) +
         ", \"polygon_area\": " + Exact(f.polygonArea);
}

std::string Csv(const VolumeResult& r) {
  std::string text;
  if (r.measured) {
    text += "polygon,cut,fill,net,cut_area,fill_area,area,uncovered_area,nodes,uncovered_nodes,polygon_area\n";
    for (const VolumeFigures& f : r.polygons) text += CsvRow(f, f.name);
    text += CsvRow(r.total, "total");
  }
  if (r.controlled) {
    // A blank line parts the two tables, but a report of control points alone does not start with
    // one.
    if (!text.empty()) text += "\n";
    text += "point,easting,northing,elevation,surface,residual,checked\n";
    // Each row has seven fields. An unchecked point leaves surface and residual empty and gives
    // its reason in the last, as in ",,no: reason".
    for (const ControlResidual& p : r.control.points)
      text += std::to_string(p.id) + "," + Exact(p.x) + "," + Exact(p.y) + "," + Exact(p.z) + "," +
              (p.checked ? Exact(p.surface) + "," + Exact(p.residual) + ",yes" : ",," + CsvField("no: " + p.why)) +
              "\n";
    const auto& c = r.control;
    text += "\nfigure,value\nchecked," + std::to_string(c.checked) + "\nnot checked," +
            std::to_string(c.notChecked) + "\n";
    // Without a checked point there is nothing to average, so the statistics are left out and only
    // the counts remain.
    if (c.checked > 0)
      text += "mean," + Exact(c.mean) + "\nrmse," + Exact(c.rmse) + "\nstandard deviation," +
              Exact(c.standardDeviation) + "\nlargest," + Exact(c.largest) + "\nlargest point," +
              std::to_string(c.largestId) + "\naccuracy 95%," + Exact(c.accuracy95) + "\n";
  }
  return text;
}

std::string Json(const VolumeResult& r) {
  // The unit is written in every report, even when empty. Both later sections can thus begin with
  // a comma, whichever of them follow.
  std::string text = "{\n  \"unit\": " + JsonText(r.unit);
  if (r.measured) {
    text += ",\n  \"grid\": {\"rows\": " + std::to_string(r.rows) + ", \"columns\": " + std::to_string(r.columns) +
            ", \"dx\": " + Exact(r.dx) + ", \"dy\": " + Exact(r.dy) + ", \"of\": " +
            JsonText(r.onTop ? "top" : "base") + "},\n";
    text += "  \"empty_nodes\": {\"base\": " +
            (r.baseEmptyKnown ? std::to_string(r.baseEmptyNodes) : std::string("null")) +
            ", \"top\": " + (r.topEmptyKnown ? std::to_string(r.topEmptyNodes) : std::string("null")) + "},\n";
    text += "  \"total\": {\n" + JsonFigures(r.total, "    ") + "\n  },\n  \"polygons\": [";
    // The comma goes before each entry but the first, so none trails after the last, which JSON
    // forbids.
    for (size_t i = 0; i < r.polygons.size(); ++i)
      text += std::string(i ? "," : "") + "\n    {\"name\": " + JsonText(r.polygons[i].name) + ",\n" +
              JsonFigures(r.polygons[i], "     ") + "}";
    text += r.polygons.empty() ? "]" : "\n  ]";
  }
  if (r.controlled) {
    const auto& c = r.control;
    text += ",\n  \"control\": {\n    \"checked\": " + std::to_string(c.checked) +
            ", \"not_checked\": " + std::to_string(c.notChecked);
    if (c.checked > 0)
      text += ",\n    \"mean\": " + Exact(c.mean) + ", \"rmse\": " + Exact(c.rmse) +
              ", \"standard_deviation\": " + Exact(c.standardDeviation) + ", \"largest\": " + Exact(c.largest) +
              ", \"largest_point\": " + std::to_string(c.largestId) + ", \"accuracy_95\": " + Exact(c.accuracy95);
    text += ",\n    \"points\": [";
    for (size_t i = 0; i < c.points.size(); ++i) {
      const ControlResidual& p = c.points[i];
      text += std::string(i ? "," : "") + "\n      {\"point\": " + std::to_string(p.id) + ", \"easting\": " +
              Exact(p.x) + ", \"northing\": " + Exact(p.y) + ", \"elevation\": " + Exact(p.z) + ", ";
      // A reader tells the two cases apart by the keys: an unchecked point has "not_checked" with
      // its reason instead of "surface" and "residual".
      text += p.checked ? "\"surface\": " + Exact(p.surface) + ", \"residual\": " + Exact(p.residual) + "}"
                        : "\"not_checked\": " + JsonText(p.why) + "}";
    }
    text += c.points.empty() ? "]\n  }" : "\n    ]\n  }";
  }
  return text + "\n}\n";
}

}  // namespace

VolumeReportKind VolumeReportKindOf(const std::string& path) {
  // Only the last extension counts: a.json.csv is CSV. A file named just .csv has no extension for
  // the library and is refused.
  std::string extension = std::filesystem::path(path).extension().string();
  // Goes through unsigned char because tolower is undefined for negative values other than EOF.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".csv") return VolumeReportKind::Csv;
  if (extension == ".json") return VolumeReportKind::Json;
  throw Failure("the report " + path + " must be named .csv or .json, the kinds a volume report is written in");
}

std::string VolumeReportText(const VolumeResult& result, VolumeReportKind kind) {
  return kind == VolumeReportKind::Csv ? Csv(result) : Json(result);
}

}  // namespace dtm::library
