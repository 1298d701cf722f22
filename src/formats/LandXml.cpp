/*
 * Builds the whole document as one string in memory, from the root element down to the faces, and
 * leaves writing it to the caller. Names, descriptions and the other option texts pass through
 * Escaped, while mesh points and breakline vertices share Triple, so both get the same axis order
 * and number format. Points come before faces, which refer to them by position.
 */
#include "formats/LandXml.h"

#include <cstdint>
#include <string>

#include "base/Numbers.h"

namespace dtm {

namespace {

// Text for an XML attribute or element: the five characters XML reserves,
// and control characters, which no XML 1.0 file may hold, as spaces.
std::string Escaped(const std::string& text) {
  std::string out;
  // Unsigned, because a signed char would make UTF-8 bytes from 0x80 up negative, hence below
  // 0x20, and turn them into spaces.
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Tab and newline pass unchanged; a carriage return becomes a space.
      default: out += (c < 0x20 && c != '\t' && c != '\n') ? ' ' : static_cast<char>(c);
    }
  }
  return out;
}

// The arguments come as x, y, z but y is written first: 1.5, 2.5, 3.5 gives "2.5 1.5 3.5".
void Triple(std::string& out, double x, double y, double z) {
  out += ExactText(y);
  out += ' ';
  out += ExactText(x);
  out += ' ';
  out += ExactText(z);
}

}  // namespace

std::string LandXmlText(const SurfaceMesh& mesh, std::span<const Breakline> breaklines, const LandXmlOptions& options) {
  std::string out;
  // Only an estimate to limit reallocation, leaving breaklines out: 1000 points and 2000 faces
  // reserve 97,024 bytes. The string still grows when needed.
  out.reserve(mesh.places.size() * 48 + mesh.triangles.size() * 24 + 1024);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<LandXML xmlns=\"http://www.landxml.org/schema/LandXML-1.2\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:schemaLocation=\"http://www.landxml.org/schema/LandXML-1.2 "
         "http://www.landxml.org/schema/LandXML-1.2/LandXML-1.2.xsd\" version=\"1.2\" date=\"" +
         Escaped(options.date) + "\" time=\"" + Escaped(options.time) + "\">\n";
  // No option changes these units, so coordinates are declared as metres whatever crsWkt says.
  out += "  <Units>\n    <Metric areaUnit=\"squareMeter\" linearUnit=\"meter\" volumeUnit=\"cubicMeter\" "
         "temperatureUnit=\"celsius\" pressureUnit=\"milliBars\" angularUnit=\"decimal degrees\" "
         "directionUnit=\"decimal degrees\"/>\n  </Units>\n";
  if (!options.crsWkt.empty()) out += "  <CoordinateSystem ogcWktCode=\"" + Escaped(options.crsWkt) + "\"/>\n";
  out += "  <Application name=\"dtmgrid\"/>\n";
  out += "  <Surfaces>\n    <Surface name=\"" + Escaped(options.surfaceName) + "\"" +
         (options.description.empty() ? std::string() : " desc=\"" + Escaped(options.description) + "\"") + ">\n";
  if (!breaklines.empty()) {
    out += "      <SourceData>\n        <Breaklines>\n";
    for (const Breakline& line : breaklines) {
      out += "          <Breakline brkType=\"standard\" name=\"" + Escaped(line.name) + "\">\n            <PntList3D>";
      for (size_t i = 0; i < line.vertices.size(); ++i) {
        // The space goes between triples only, so the list has no trailing blank.
        if (i > 0) out += ' ';
        Triple(out, line.vertices[i].x, line.vertices[i].y, line.vertices[i].z);
      }
      out += "</PntList3D>\n          </Breakline>\n";
    }
    out += "        </Breaklines>\n      </SourceData>\n";
  }
  out += "      <Definition surfType=\"TIN\">\n        <Pnts>\n";
  for (size_t i = 0; i < mesh.places.size(); ++i) {
    out += "          <P id=\"" + std::to_string(i + 1) + "\">";
    Triple(out, mesh.places[i].x, mesh.places[i].y, mesh.places[i].z);
    out += "</P>\n";
  }
  out += "        </Pnts>\n        <Faces>\n";
  // Triangles hold zero-based indices into mesh.places; adding 1 matches the ids above, so {0, 1,
  // 2} becomes "1 2 3". Corner order is kept, and with it the winding.
  for (const auto& t : mesh.triangles) {
    out += "          <F>" + std::to_string(t[0] + 1) + ' ' + std::to_string(t[1] + 1) + ' ' +
           std::to_string(t[2] + 1) + "</F>\n";
  }
  out += "        </Faces>\n      </Definition>\n    </Surface>\n  </Surfaces>\n</LandXML>\n";
  return out;
}

}  // namespace dtm
