/*
 * Prepares what GDAL's DXF writer is given and reworks what it wrote. Before the drawing is
 * created, the linear unit of the coordinate system picks the header values, which are set in a
 * copy of GDAL's template. While lines are written, the pen and label functions supply style
 * strings, and label positions are measured along each line's length. After the file is closed,
 * the label entities are rewritten in a second pass over its text, which replaces the file by a
 * rename.
 */
#include "gis/ContourDxf.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/Failure.h"
#include "base/SafeFile.h"

namespace dtm {

// An empty or unreadable system gives the struct's defaults, unitless and metric, as does a linear
// unit other than the three compared here.
DxfUnits DxfUnitsOf(const std::string& crsWkt) {
  OGRSpatialReference srs;
  if (crsWkt.empty() || srs.importFromWkt(crsWkt.c_str()) != OGRERR_NONE) return {};
  if (!srs.IsProjected() && !srs.IsLocal()) return {};  // degrees are no drawing unit
  const double toMetre = srs.GetLinearUnits(nullptr);
  if (std::abs(toMetre - 1) < 1e-12) return {6, 1};
  if (std::abs(toMetre - 0.3048) < 1e-12) return {2, 0};
  // The US survey foot is about 6e-7 m longer than the international one, so the tolerance of
  // 1e-12 keeps the two apart.
  if (std::abs(toMetre - 1200.0 / 3937.0) < 1e-12) return {21, 0};
  return {};
}

void WriteDxfHeader(const std::string& path, const DxfUnits& units) {
  const char* found = CPLFindFile("GDAL", "header.dxf");
  if (!found) throw Failure("cannot find GDAL's DXF header template header.dxf (GDAL_DATA)");
  const std::string text = ReadWholeFile(found);
  // Group code and value pairs, a line each: "  9", "$INSUNITS", " 70",
  // "     1".
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto set = [&](const char* variable, int value) {
    // `i` stands on the group code before a variable's name, so the name is at i + 1, the value's
    // group code at i + 2 and the value at i + 3. The bound keeps that last access inside the
    // list.
    for (size_t i = 0; i + 3 < lines.size(); ++i) {
      std::string name = lines[i + 1];
      if (!name.empty() && name.back() == '\r') name.pop_back();
      if (name == variable) {
        lines[i + 3] = CPLSPrintf("%6d", value);
        return;
      }
    }
    // Reached only when the scan found no such name. It throws before the output file is begun,
    // since both variables are set first.
    throw Failure(std::string("GDAL's DXF header template ") + found + " has no " + variable);
  };
  set("$INSUNITS", units.insUnits);
  set("$MEASUREMENT", units.measurement);
  std::string out;
  for (const std::string& line : lines) out += line + '\n';
  ReplacementFile file(path);
  file.Write(out.data(), out.size());
  file.Commit(false);
}

std::string DxfPen(bool index) {
  // Lineweights in millimetres (w in ground units of GDAL's writer, who
  // writes a hundred times them as the DXF lineweight): 0.50 and 0.18,
  // two of the weights CAD offers.
  return index ? "PEN(c:#8C3C00,w:0.5g)" : "PEN(c:#C8823C,w:0.18g)";
}

std::vector<DxfLabel> DxfLabelsAlong(const ContourPath& line, double spacing, double textLength) {
  std::vector<DxfLabel> labels;
  // The negated comparison turns away a spacing of zero, below zero or NaN, with which the loop
  // below would not end or would make no sense.
  if (line.size() < 2 || !(spacing > 0)) return labels;
  std::vector<double> along(line.size(), 0.0);
  for (size_t i = 1; i < line.size(); ++i)
    along[i] = along[i - 1] + std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
  const double length = along.back();
  if (!(length > textLength)) return labels;
  std::vector<double> at;
  if (length < spacing) {
    at.push_back(length / 2);
  } else {
    for (double s = spacing / 2; s < length; s += spacing) at.push_back(s);
  }
  // The positions ascend, so the segment found for one label is where the search for the next
  // begins, and the line is walked once for all its labels.
  size_t segment = 1;
  for (double s : at) {
    while (segment + 1 < line.size() && along[segment] < s) ++segment;
    const ContourVertex &a = line[segment - 1], &b = line[segment];
    const double piece = along[segment] - along[segment - 1];
    // Repeated vertices make a piece of no length; the label then sits on its first vertex instead
    // of dividing by zero.
    const double t = piece > 0 ? (s - along[segment - 1]) / piece : 0;
    double angle = std::atan2(b.y - a.y, b.x - a.x) * 180 / M_PI;
    // Brings the direction into the range above -90 up to 90: 135 becomes -45, -135 becomes 45,
    // and -90 becomes 90.
    if (angle > 90) angle -= 180;
    if (angle <= -90) angle += 180;
    labels.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), angle});
  }
  return labels;
}

std::string DxfLabelStyle(const std::string& text, double height, double angle) {
  // Anchor 5: the text's centre on the point.
  return CPLSPrintf("LABEL(f:\"Arial\",t:\"%s\",a:%.6g,s:%.6gg,p:5,c:#8C3C00)", text.c_str(), angle, height);
}

void DxfLabelsAsText(const std::string& path, const std::string& shown) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read the contour file " + shown + " back to write its labels as text");
  const std::string rewritten = path + ".text";
  std::ofstream out(rewritten, std::ios::binary | std::ios::trunc);
  if (!out) throw Failure("cannot write the labels of the contour file " + shown);
  // A DXF file is pairs of lines: a group code, then its value.
  using Pair = std::pair<std::string, std::string>;
  // Group codes are padded with blanks, so "  8" and "8" must compare equal. Values keep their
  // blanks and lose only a carriage return.
  auto code = [](const std::string& line) {
    size_t a = line.find_first_not_of(' '), b = line.find_last_not_of(" \r");
    return a == std::string::npos ? std::string() : line.substr(a, b - a + 1);
  };
  auto value = [](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  };
  const char* eol = "\n";
  auto put = [&](const char* group, const std::string& text) { out << group << eol << text << eol; };
  std::string first, second;
  // The layer that decides whether it is rewritten comes somewhere inside the entity, so its pairs
  // are held back until the next one starts.
  std::vector<Pair> entity;  // an MTEXT being gathered
  auto flush = [&] {
    if (entity.empty()) return;
    // Gives the first pair with the code. The pointer leads into `entity` and is good only until
    // that is cleared.
    auto find = [&](const char* wanted) -> const std::string* {
      for (const Pair& p : entity)
        if (code(p.first) == wanted) return &p.second;
      return nullptr;
    };
    const std::string* layer = find("8");
    if (!layer || value(*layer) != kDxfLabelLayer) {
      for (const Pair& p : entity) out << p.first << eol << p.second << eol;
      entity.clear();
      return;
    }
    put("  0", "TEXT");
    if (const std::string* v = find("5")) put("  5", value(*v));
    if (const std::string* v = find("330")) put("330", value(*v));
    put("100", "AcDbEntity");
    put("  8", value(*layer));
    if (const std::string* v = find("62")) put(" 62", value(*v));
    put("100", "AcDbText");
    const std::string x = find("10") ? value(*find("10")) : "0", y = find("20") ? value(*find("20")) : "0",
                      z = find("30") ? value(*find("30")) : "0";
    put(" 10", x);
    put(" 20", y);
    put(" 30", z);
    put(" 40", find("40") ? value(*find("40")) : "1");
    put("  1", find("1") ? value(*find("1")) : "");
    if (const std::string* v = find("50")) put(" 50", value(*v));
    if (const std::string* v = find("7")) put("  7", value(*v));
    // Centred on the point, across and up: the alignment point is it.
    put(" 72", "     1");
    // With a centred alignment, DXF readers place the text by this second point rather than by the
    // first, so both carry the same coordinates.
    put(" 11", x);
    put(" 21", y);
    put(" 31", z);
    put("100", "AcDbText");
    put(" 73", "     2");
    entity.clear();
  };
  bool inMtext = false;
  while (std::getline(in, first) && std::getline(in, second)) {
    if (!first.empty() && first.back() == '\r') eol = "\r\n";
    // Group code 0 starts a new entity or section mark, which is also the only sign that the one
    // before has ended.
    if (code(first) == "0") {
      flush();
      inMtext = value(second) == "MTEXT";
    }
    if (inMtext) {
      entity.emplace_back(value(first), value(second));
    } else {
      out << value(first) << eol << value(second) << eol;
    }
  }
  // Writes an entity still held when the file ends without another group code 0.
  flush();
  // Closing pushes out the buffered rest, so the stream is tested only afterwards and before the
  // rename replaces the good file.
  out.close();
  if (!out || in.bad()) throw Failure("cannot write the labels of the contour file " + shown);
  if (std::rename(rewritten.c_str(), path.c_str()) != 0)
    throw Failure("cannot write the labels of the contour file " + shown);
}

}  // namespace dtm
